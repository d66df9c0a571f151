#pragma once
// Reading a ZIP archive held in memory, entry by entry, through libarchive. The error texts are
// the reader's own; filing wraps them in its messages.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct archive;

// Real statements are a few megabytes; this bounds what one hostile entry can make us hold.
inline constexpr std::size_t kMaxZipEntrySize = std::size_t{256} * 1024 * 1024;

struct ZipEntry {
    std::string name; // as stored, with its folders
    bool is_directory = false;
};

struct ZipReadError {
    enum class Kind {
        EntryUnopenable, // encrypted, unsupported method, damaged header
        ContentUnreadable, // damaged data, bad checksum
        TooLarge,        // decompresses beyond the size limit
    };
    Kind kind;
    std::string text;
};

class ZipReader {
public:
    // The bytes must outlive the reader; nothing is copied.
    [[nodiscard]] static std::expected<ZipReader, std::string> open(std::string_view bytes);

    // The next entry in archive order; nullopt after the last one.
    [[nodiscard]] std::expected<std::optional<ZipEntry>, ZipReadError> next_entry();
    // The whole decompressed content of the entry last returned, refused beyond max_size bytes
    // (by its declared size first, then while decompressing, since that size can lie).
    [[nodiscard]] std::expected<std::string, ZipReadError> read_content(std::size_t max_size = kMaxZipEntrySize);

private:
    struct Closer {
        void operator()(archive* handle) const;
    };
    explicit ZipReader(std::unique_ptr<archive, Closer> handle) : m_archive(std::move(handle)) {}

    std::unique_ptr<archive, Closer> m_archive; // none for an archive without entries
    std::optional<std::size_t> m_declared_size;
};
