// Filing statements into the output folder: <date>/<bank>_<account>.<ext>, ZIP archives opened.
#include "platform/platform.hpp"
#include "settings/settings.hpp"
#include "statements/statements.hpp"
#include "statements/unicode_text.hpp"
#include "statements/zip_reader.hpp"

#include <algorithm>
#include <system_error>

namespace {

constexpr std::string_view kNoBank = "Банк";
constexpr std::string_view kNoAccount = "без_счета";
constexpr std::string_view kEmptyPart = "выписка_1c";
constexpr std::string_view kDefaultExtension = "txt";
constexpr std::size_t kAccountDigits = 20;
constexpr std::size_t kMaxExtensionBytes = 5;

void note(const LineSink& notes, std::string line) {
    if (notes) notes(std::move(line));
}

bool is_ascii_digits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string_view last_component(std::string_view name) {
    std::size_t slash = name.find_last_of("/\\");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// DD.MM.YYYY becomes YYYY-MM-DD (digits only, so the folder name cannot hold a separator or a
// dot-dot); any other start date files under today.
std::string date_folder(const std::optional<std::string>& period_start) {
    if (period_start) {
        std::string_view date = trim_unicode(*period_start);
        std::size_t first = date.find('.');
        std::size_t second = first == std::string_view::npos ? first : date.find('.', first + 1);
        if (second != std::string_view::npos && date.find('.', second + 1) == std::string_view::npos) {
            auto day = date.substr(0, first);
            auto month = date.substr(first + 1, second - first - 1);
            auto year = date.substr(second + 1);
            if (day.size() == 2 && month.size() == 2 && year.size() == 4 && is_ascii_digits(day) &&
                is_ascii_digits(month) && is_ascii_digits(year))
                return std::string(year) + "-" + std::string(month) + "-" + std::string(day);
        }
    }
    return today_ymd();
}

// The first run of 20 ASCII digits in the name, folders included; a longer run gives its first 20.
std::optional<std::string> account_from_name(std::string_view name) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        run = name[i] >= '0' && name[i] <= '9' ? run + 1 : 0;
        if (run == kAccountDigits) return std::string(name.substr(i + 1 - kAccountDigits, kAccountDigits));
    }
    return std::nullopt;
}

// Extensions that Windows runs, or opens as active content, when the user double-clicks a filed
// statement in the folder the window shows. A statement received under such a name is filed as
// .txt, so that "Выписка.bat" beginning with "1CClientBankExchange" cannot become a batch file
// that cmd runs line by line. The list is the one Outlook blocks by default, from Microsoft's
// "Blocked attachments in Outlook" (support.microsoft.com/en-us/office/blocked-attachments-in-
// outlook-434752e1-02d3-4e90-9124-8b81e49a8519, with the Python, PowerShell and other types
// added there in 2019), plus the web page and SVG types a browser runs scripts in: htm, html,
// xht, xhtml, svg, mht, mhtml. Its entries longer than kMaxExtensionBytes (appref-ms, gadget,
// settingcontent-ms, …) are left out: such extensions become txt anyway. Lower case and sorted,
// for binary search.
constexpr std::string_view kActiveContentExtensions[] = {
    "ade",   "adp",  "app", "asp",   "aspx",  "asx", "bas",  "bat",  "cdxml", "cer", "chm",  "cmd",  "cnt",
    "com",   "cpl",  "crt", "csh",   "der",   "exe", "fxp",  "grp",  "hlp",   "hpj", "hta",  "htc",  "htm",
    "html",  "inf",  "ins", "isp",   "its",   "jar", "jnlp", "js",   "jse",   "ksh", "lnk",  "mad",  "maf",
    "mag",   "mam",  "maq", "mar",   "mas",   "mat", "mau",  "mav",  "maw",   "mcf", "mda",  "mdb",  "mde",
    "mdt",   "mdw",  "mdz", "mht",   "mhtml", "msc", "msh",  "msh1", "msh2",  "msi", "msp",  "mst",  "msu",
    "ops",   "osd",  "pcd", "pif",   "pl",    "plg", "prf",  "prg",  "ps1",   "ps2", "psc1", "psc2", "psd1",
    "psdm1", "pssc", "pst", "py",    "pyc",   "pyo", "pyw",  "pyz",  "pyzw",  "reg", "scf",  "scr",  "sct",
    "shb",   "shs",  "svg", "theme", "tmp",   "udl", "url",  "vb",   "vbe",   "vbp", "vbs",  "vhd",  "vhdx",
    "vsw",   "ws",   "wsb", "wsc",   "wsf",   "wsh", "xbap", "xht",  "xhtml", "xll", "xnk",
};
static_assert(std::ranges::is_sorted(kActiveContentExtensions));
static_assert(std::ranges::all_of(kActiveContentExtensions, [](std::string_view extension) {
    return !extension.empty() && extension.size() <= kMaxExtensionBytes;
}));

// Windows drops trailing blanks from a file name, so "bat " would be created as "bat".
bool is_active_content(std::string_view lower_extension) {
    while (lower_extension.ends_with(' '))
        lower_extension.remove_suffix(1);
    return std::ranges::binary_search(kActiveContentExtensions, lower_extension);
}

std::string extension_of(std::string_view name) {
    std::string_view component = last_component(name);
    std::size_t dot = component.rfind('.');
    if (dot == std::string_view::npos) return std::string(kDefaultExtension);
    std::string_view extension = component.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtensionBytes) return std::string(kDefaultExtension);
    std::string lower = to_lower_unicode(extension);
    if (is_active_content(lower))
        return std::string(kDefaultExtension);
    // A received name can carry control characters; they have no place in a file name.
    return replace_forbidden_chars(lower);
}

bool is_decimal(std::string_view text) {
    return !text.empty() && is_ascii_digits(text);
}

// "<bank>_<account>.<ext>" as file_statement names it (the temporary's name may be cut short
// only when the statement's own name is close to the file system's limit).
bool is_statement_name(std::string_view name) {
    std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && name.size() - dot - 1 >= 1 &&
           name.size() - dot - 1 <= kMaxExtensionBytes &&
           name.substr(0, dot).find('_') != std::string_view::npos;
}

// "<statement name>.tmp-<pid>-<n>": what replace_file_atomically writes before its rename.
bool is_filing_temporary(std::string_view name) {
    constexpr std::string_view kMarker = ".tmp-";
    std::size_t marker = name.rfind(kMarker);
    if (marker == std::string_view::npos || !is_statement_name(name.substr(0, marker)))
        return false;
    std::string_view numbers = name.substr(marker + kMarker.size());
    std::size_t dash = numbers.find('-');
    return dash != std::string_view::npos && is_decimal(numbers.substr(0, dash)) &&
           is_decimal(numbers.substr(dash + 1));
}

// An unreadable file counts as different and is replaced. The size is compared first, so a
// large stranger at the path is not read in whole.
bool same_content(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (error || size != bytes.size()) return false;
    auto existing = read_file_whole(path);
    return existing && *existing == bytes;
}

std::string note_line(const StatementInfo& info, const std::string& path) {
    std::string bank = info.bank                ? *info.bank
                       : info.sender            ? "не определён (Отправитель: " + *info.sender + ")"
                                                : std::string("не определён");
    std::string period = "—";
    if (info.period_start && info.period_end)
        period = *info.period_start == *info.period_end ? *info.period_start
                                                         : *info.period_start + "…" + *info.period_end;
    std::string line = "  банк: " + bank + " | счёт: " + info.account.value_or("—") + " | период: " + period +
                       " | операций: " + std::to_string(info.operation_count);
    if (info.owner) {
        line += " | владелец: " + *info.owner;
        if (info.owner_inn) line += " (ИНН " + *info.owner_inn + ")";
    }
    return line + " → " + path;
}

std::expected<std::filesystem::path, std::string>
file_statement(std::string_view bytes, const StatementInfo& info, std::string_view file_name,
               const std::filesystem::path& out_dir, std::optional<std::string_view> bank_hint,
               const LineSink& notes) {
    std::string bank = info.bank ? *info.bank : std::string(bank_hint.value_or(kNoBank));
    std::optional<std::string> account = info.account ? info.account : account_from_name(file_name);
    std::string name = sanitize_file_part(bank) + "_" + sanitize_file_part(account.value_or(std::string(kNoAccount))) +
                       "." + extension_of(file_name);

    auto folder = out_dir / utf8_to_path(date_folder(info.period_start));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected("не удалось создать папку " + path_to_utf8(folder) + ": " + error.message());

    auto path = folder / utf8_to_path(name);
    std::string shown = path_to_utf8(path);
    if (same_content(path, bytes)) {
        note(notes, "  уже есть: " + shown);
        return path;
    }
    remove_stale_temporaries(folder);
    // Written beside and renamed over, so a failed write never leaves half a statement where a
    // whole one was.
    if (auto written = replace_file_atomically(path, bytes); !written) {
        // Another run filing the same statement at the same moment (the window's timer and a
        // scheduled run) can hold the file open for longer than Windows lets us wait for it. When
        // it holds exactly these bytes now, the statement is filed.
        if (same_content(path, bytes)) {
            note(notes, "  уже есть: " + shown);
            return path;
        }
        return std::unexpected("не удалось сохранить " + shown + ": " + written.error());
    }
    note(notes, note_line(info, shown));
    return path;
}

std::string zip_error_text(const ZipReadError& error, std::string_view entry_name) {
    switch (error.kind) {
    case ZipReadError::Kind::EntryUnopenable:
        return "не удалось прочитать файл архива: " + error.text;
    case ZipReadError::Kind::ContentUnreadable:
        return error.text;
    case ZipReadError::Kind::TooLarge:
        return "не удалось прочитать файл архива: " + std::string(entry_name) + ": больше " +
               std::to_string(kMaxZipEntrySize / (1024 * 1024)) + " МиБ после распаковки";
    }
    return error.text;
}

std::expected<std::vector<std::filesystem::path>, std::string>
process_archive(std::string_view bytes, const std::filesystem::path& out_dir,
                std::optional<std::string_view> bank_hint, const LineSink& notes) {
    auto reader = ZipReader::open(bytes);
    if (!reader) return std::unexpected("не удалось открыть архив: " + reader.error());
    std::vector<std::filesystem::path> filed;
    for (;;) {
        auto entry = reader->next_entry();
        if (!entry) return std::unexpected(zip_error_text(entry.error(), {}));
        if (!*entry) return filed;
        if ((*entry)->is_directory) continue;
        const std::string& name = (*entry)->name;
        auto content = reader->read_content();
        if (!content) return std::unexpected(zip_error_text(content.error(), name));
        // A nested archive fails the prefix test like any other non-statement.
        auto info = parse_1c_statement(*content, name);
        if (!info) continue;
        auto path = file_statement(*content, *info, name, out_dir, bank_hint, notes);
        if (!path) return std::unexpected(path.error());
        filed.push_back(std::move(*path));
    }
}

} // namespace

std::expected<std::vector<std::filesystem::path>, std::string>
process_statement_file(std::string_view bytes, std::string_view file_name, const std::filesystem::path& out_dir,
                       std::optional<std::string_view> bank_hint, const LineSink& notes) {
    if (bytes.starts_with("PK")) return process_archive(bytes, out_dir, bank_hint, notes);
    auto info = parse_1c_statement(bytes, file_name);
    if (!info) return std::vector<std::filesystem::path>{};
    auto path = file_statement(bytes, *info, file_name, out_dir, bank_hint, notes);
    if (!path) return std::unexpected(path.error());
    return std::vector<std::filesystem::path>{std::move(*path)};
}

std::expected<std::filesystem::path, std::string>
save_statement(std::string_view bytes, std::string_view file_name, const std::filesystem::path& out_dir,
               std::optional<std::string_view> bank_hint, const LineSink& notes) {
    auto info = parse_1c_statement(bytes, file_name);
    // Callers hand over recognised statements only; anything else is refused, not filed blind.
    if (!info) return std::unexpected("не удалось сохранить " + std::string(file_name) + ": это не выписка 1С");
    return file_statement(bytes, *info, file_name, out_dir, bank_hint, notes);
}

void remove_stale_temporaries(const std::filesystem::path& folder, std::chrono::minutes max_age) {
    const auto cutoff = std::filesystem::file_time_type::clock::now() - max_age;
    std::error_code listing;
    for (std::filesystem::directory_iterator entry(folder, listing), end; !listing && entry != end;
         entry.increment(listing)) {
        // Whatever cannot be looked at or removed now is tried again by the next filing here.
        std::error_code error;
        if (!entry->is_regular_file(error) || !is_filing_temporary(path_to_utf8(entry->path().filename())))
            continue;
        auto written = entry->last_write_time(error);
        if (!error && written < cutoff)
            std::filesystem::remove(entry->path(), error);
    }
}

std::string replace_forbidden_chars(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8.
        bool c1_control = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                          static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1_control || std::string_view("\"*:<>?|").contains(text[i])) {
            result += '_';
            if (c1_control) ++i;
        } else {
            result += text[i];
        }
    }
    return result;
}

std::string sanitize_file_part(std::string_view text) {
    std::string replaced = replace_forbidden_chars(last_component(text));
    std::string_view part = trim_unicode(replaced);
    while (!part.empty() && part.front() == '.') part.remove_prefix(1);
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    std::string result = part.empty() ? std::string(kEmptyPart) : std::string(part);
    for (char& c : result)
        if (c == ' ') c = '_';
    return result;
}
