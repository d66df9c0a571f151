// Desktop facilities on Windows: the shell's handler for web addresses, Explorer for folders and
// the system's folder dialog.
#include "platform/desktop.hpp"
#include "platform/platform.hpp"
#include "platform/windows_text.hpp"

#include <windows.h>
#include <shellapi.h>
#include <shobjidl.h>


namespace fs = std::filesystem;

namespace {

// Explorer reads its command line by rules of its own, in which a comma outside quotes parts
// options; the folder is always quoted. A folder name holds no quote, and a trailing separator
// (other than a drive's root) is dropped so that no backslash stands before the closing quote.
std::wstring explorer_argument(const fs::path& folder) {
    std::wstring text = folder.native();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) text.pop_back();
    return L"\"" + text + L"\"";
}

// Explorer of the Windows folder, by its full path: a bare name would be looked for in the
// program's own folder first.
std::wstring explorer_program() {
    wchar_t folder[MAX_PATH] = {};
    UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"explorer.exe";
    return (fs::path(folder) / L"explorer.exe").native();
}

template <class T> struct ComRelease {
    void operator()(T* object) const { object->Release(); }
};
template <class T> using ComPtr = std::unique_ptr<T, ComRelease<T>>;

// COM for this thread while the dialog is open: the window's thread, where the dialog must run
// single-threaded. A thread that already has COM keeps it as it is.
class ComScope {
public:
    ComScope() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComScope() {
        if (SUCCEEDED(m_result)) CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT m_result;
};

// The dialog starts in the folder, or in the nearest of its parents that exists, as a folder
// not made yet cannot be shown.
ComPtr<IShellItem> existing_folder_item(fs::path folder) {
    std::error_code ec;
    folder = fs::absolute(folder, ec);
    while (!folder.empty()) {
        IShellItem* item = nullptr;
        if (fs::is_directory(folder, ec) &&
            SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item))))
            return ComPtr<IShellItem>(item);
        if (!folder.has_relative_path()) break;
        folder = folder.parent_path();
    }
    return nullptr;
}

std::string hresult_text(HRESULT result) { return windows_error_text(static_cast<unsigned long>(result)); }

} // namespace

std::expected<void, std::string> open_url(std::string_view url) {
    // The shell starts whatever handles a name (a program, a document, another scheme); addresses
    // of the web alone go to it, so an address from a server can only open the browser, and only
    // in the form curl's parser wrote out again.
    auto address = web_address_for_browser(url);
    if (!address) return std::unexpected("не удалось открыть адрес: " + address.error());
    // The shell opens the default browser for the address; values up to 32 are errors.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", utf8_to_wide(*address).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return std::unexpected("не удалось открыть адрес: " + windows_error_text(GetLastError()));
    return {};
}

std::expected<void, std::string> open_in_file_manager(const fs::path& folder) {
    std::error_code ec;
    auto absolute = folder.is_absolute() ? folder : fs::absolute(folder, ec);
    if (ec) absolute = folder;
    std::wstring program = explorer_program();
    std::wstring line = L"\"" + program + L"\" " + explorer_argument(absolute);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return std::unexpected("не удалось открыть папку " + path_to_utf8(absolute) + ": " +
                               windows_error_text(GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

std::expected<std::optional<fs::path>, std::string> choose_folder(std::string_view title,
                                                                  const fs::path& start_folder) {
    const std::string failure = "не удалось открыть выбор папки: ";
    ComScope com;
    IFileOpenDialog* raw_dialog = nullptr;
    HRESULT result =
        CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&raw_dialog));
    if (FAILED(result)) return std::unexpected(failure + hresult_text(result));
    ComPtr<IFileOpenDialog> dialog(raw_dialog);

    FILEOPENDIALOGOPTIONS options = 0;
    (void)dialog->GetOptions(&options);
    (void)dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    (void)dialog->SetTitle(utf8_to_wide(title).c_str());
    if (auto start = existing_folder_item(start_folder)) (void)dialog->SetFolder(start.get());

    // Modal to the window of this thread that is active: the program's own window.
    result = dialog->Show(GetActiveWindow());
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<fs::path>();
    if (FAILED(result)) return std::unexpected(failure + hresult_text(result));
    IShellItem* raw_item = nullptr;
    result = dialog->GetResult(&raw_item);
    if (FAILED(result)) return std::unexpected(failure + hresult_text(result));
    ComPtr<IShellItem> item(raw_item);
    wchar_t* picked = nullptr;
    result = item->GetDisplayName(SIGDN_FILESYSPATH, &picked);
    if (FAILED(result)) return std::unexpected(failure + hresult_text(result));
    fs::path folder(picked);
    CoTaskMemFree(picked);
    return std::optional<fs::path>(std::move(folder));
}
