// libarchive behind ZipReader. Entry names are asked for in UTF-8: the locale's character set,
// which libarchive's plain names are in, is UTF-8 on Linux (main sets it) but an ANSI code page on
// Windows, where Cyrillic names would not survive.
#include "statements/zip_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cstdint>

namespace {

std::string error_text(archive* handle) {
    const char* text = archive_error_string(handle);
    return text ? text : "неизвестная ошибка архива";
}

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// An archive without entries is its end record alone: no entry on any disk and an empty
// directory. libarchive's reader from the central directory does not recognise an archive whose
// end record stands at the very start of the bytes, as an empty one's does; that archive is
// empty, not damaged. As in libarchive, the last end record within reach of the end counts,
// whatever follows it (a comment, or the padding some writers add).
bool is_empty_archive(std::string_view bytes) {
    constexpr std::size_t kEndRecordSize = 22;
    constexpr std::size_t kMaxCommentSize = 0xFFFF;
    if (bytes.size() < kEndRecordSize) return false;
    const std::size_t lowest =
        bytes.size() > kEndRecordSize + kMaxCommentSize ? bytes.size() - kEndRecordSize - kMaxCommentSize : 0;
    for (std::size_t at = bytes.size() - kEndRecordSize;; --at) {
        if (bytes.substr(at, 4) == "PK\x05\x06")
            return little_endian(bytes, at + 4, 2) == 0 && little_endian(bytes, at + 6, 2) == 0 &&
                   little_endian(bytes, at + 8, 2) == 0 && little_endian(bytes, at + 10, 2) == 0 &&
                   little_endian(bytes, at + 12, 4) == 0 && little_endian(bytes, at + 16, 4) <= at;
        if (at == lowest) return false;
    }
}

} // namespace

void ZipReader::Closer::operator()(archive* handle) const { archive_read_free(handle); }

std::expected<ZipReader, std::string> ZipReader::open(std::string_view bytes) {
    std::unique_ptr<archive, Closer> handle(archive_read_new());
    if (!handle) return std::unexpected(std::string("нет памяти для чтения архива"));
    // The reader that starts from the central directory: an archive cut short (a download that
    // stopped early) has none and is refused at once, instead of being read entry by entry as far
    // as it goes.
    archive_read_support_format_zip_seekable(handle.get());
    if (archive_read_open_memory(handle.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        if (is_empty_archive(bytes)) return ZipReader(nullptr);
        return std::unexpected(error_text(handle.get()));
    }
    return ZipReader(std::move(handle));
}

std::expected<std::optional<ZipEntry>, ZipReadError> ZipReader::next_entry() {
    if (!m_archive) return std::optional<ZipEntry>{};
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(m_archive.get(), &entry);
    if (status == ARCHIVE_EOF) return std::optional<ZipEntry>{};
    // A warning (a name that does not convert cleanly, say) still gives a usable entry.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
        return std::unexpected(ZipReadError{ZipReadError::Kind::EntryUnopenable, error_text(m_archive.get())});
    // A name that has no UTF-8 form is taken in its bytes as they stand.
    const char* name = archive_entry_pathname_utf8(entry);
    if (!name) name = archive_entry_pathname(entry);
    ZipEntry result{name ? name : "", archive_entry_filetype(entry) == AE_IFDIR};
    if (result.name.ends_with('/') || result.name.ends_with('\\')) result.is_directory = true;
    m_declared_size.reset();
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
        m_declared_size = static_cast<std::size_t>(archive_entry_size(entry));
    return result;
}

std::expected<std::string, ZipReadError> ZipReader::read_content(std::size_t max_size) {
    // An honest size over the limit is refused at once; a lying one is caught while reading.
    if (m_declared_size && *m_declared_size > max_size)
        return std::unexpected(ZipReadError{ZipReadError::Kind::TooLarge, {}});
    std::string content;
    if (m_declared_size) content.reserve(*m_declared_size);
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(m_archive.get(), &block, &size, &offset);
        if (status == ARCHIVE_EOF) return content;
        // ARCHIVE_FAILED means this entry cannot be decoded at all (encryption, an unknown
        // method); fatal errors mean damaged data.
        if (status == ARCHIVE_FAILED)
            return std::unexpected(ZipReadError{ZipReadError::Kind::EntryUnopenable, error_text(m_archive.get())});
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return std::unexpected(ZipReadError{ZipReadError::Kind::ContentUnreadable, error_text(m_archive.get())});
        // A warning (bad CRC, wrong size) comes with the entry's last block; the limit is
        // checked on that block too, so an oversized entry is always reported as such.
        if (offset < 0 || static_cast<std::size_t>(offset) > max_size ||
            size > max_size - static_cast<std::size_t>(offset))
            return std::unexpected(ZipReadError{ZipReadError::Kind::TooLarge, {}});
        if (status == ARCHIVE_WARN)
            return std::unexpected(ZipReadError{ZipReadError::Kind::ContentUnreadable, error_text(m_archive.get())});
        // libarchive reports holes by offset; ZIP data has none, but a gap would read as zeros.
        if (static_cast<std::size_t>(offset) > content.size()) content.resize(static_cast<std::size_t>(offset));
        content.append(static_cast<const char*>(block), size);
    }
}
