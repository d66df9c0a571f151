// Files, folders, environment and the executable's path on POSIX systems.
#include "platform/platform.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>


namespace {

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now so the caller sees a failure of close (delayed write errors on some file systems).
    int release_and_close() {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

mode_t mode_for(FileAccess access) { return access == FileAccess::OwnerOnly ? 0600 : 0666; }

} // namespace

std::string path_to_utf8(const std::filesystem::path& path) { return path.string(); }
std::filesystem::path utf8_to_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::filesystem::path> executable_path() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

std::string os_error_text(int error_number) {
    char buffer[256] = {};
    // GNU strerror_r returns the text, which may or may not live in our buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return text ? std::string(text) : "error " + std::to_string(error_number);
}

std::expected<std::string, std::string> read_file_whole(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
    std::string bytes;
    if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::expected<void, std::string> write_file_whole(const std::filesystem::path& path, std::string_view bytes,
                                                  FileAccess access) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode_for(access)));
    if (fd.get() < 0) return std::unexpected(os_error_text(errno));
    if (access == FileAccess::OwnerOnly && ::fchmod(fd.get(), 0600) != 0)
        return std::unexpected(os_error_text(errno));
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    if (fd.release_and_close() != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path,
                                                         std::string_view bytes, FileAccess access) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    std::string suffix = ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(random() % 1000000000u);
    // The temporary is named after the target so a leftover is recognisable, but its name is cut
    // (at a character boundary) to stay within the file system's limit, which a target of nearly
    // that length would otherwise push it over.
    std::string name = path.filename().string();
    if (name.size() + suffix.size() > NAME_MAX) {
        std::size_t keep = NAME_MAX > suffix.size() ? NAME_MAX - suffix.size() : 0;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
        name.resize(keep);
    }
    auto temporary = path.parent_path() / (name + suffix);
    if (auto created = create_file_whole(temporary, bytes, access); !created) return created;
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error_number = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(os_error_text(error_number));
    }
    return {};
}

std::expected<void, std::string> create_file_whole(const std::filesystem::path& path, std::string_view bytes,
                                                   FileAccess access) {
    // Created with its final mode (the umask can only take bits away), so that nobody else can
    // open an owner-only file at any moment.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_for(access)));
    if (fd.get() < 0) return std::unexpected(os_error_text(errno));
    auto fail = [&](int error_number) -> std::expected<void, std::string> {
        ::unlink(path.c_str());
        return std::unexpected(os_error_text(error_number));
    };
    if (auto written = write_all(fd.get(), bytes); !written) {
        ::unlink(path.c_str());
        return written;
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.release_and_close() != 0) return fail(errno);
    return {};
}

std::expected<void, std::string> owner_only_protection_in(const std::filesystem::path& folder) {
    // File systems of Windows' making, on which Linux shows every file with the modes of the
    // mount's options and refuses or ignores chmod; a share's modes may or may not be kept, and
    // are not told apart here.
    constexpr long kMsdosMagic = 0x4d44;
    constexpr long kExfatMagic = 0x2011BAB0;
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) return {};
    if (info.f_type == kMsdosMagic) return std::unexpected(std::string("файловая система FAT не хранит прав доступа"));
    if (info.f_type == kExfatMagic)
        return std::unexpected(std::string("файловая система exFAT не хранит прав доступа"));
    return {};
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    return write_all(fd.get(), bytes).has_value();
}

std::optional<std::string> env_var(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string_view os_name() { return "linux"; }

std::string_view arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

