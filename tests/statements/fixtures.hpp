#pragma once
// Statements and ZIP archives made by the tests themselves.

#include "statements/statements.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "1CClientBankExchange" followed by the lines, each ended with CR LF.
std::string statement_text(const std::vector<std::string_view>& lines);
// The same text in Windows-1251, converted by the system through GLib (independently of our decoder).
std::string to_windows_1251(std::string_view utf8);

// An archive from libarchive's own writer, as archivers write them.
struct WriterEntry {
    std::string name; // a trailing "/" makes a directory
    std::string content;
};
enum class WriterMethod { Store, Deflate };
std::string write_zip(const std::vector<WriterEntry>& entries, WriterMethod method = WriterMethod::Deflate,
                      std::string_view passphrase = {});

// A minimal archive writer for methods libarchive cannot write: the data is compressed here
// with the method's own library; unknown methods store the content as it is.
enum class ZipMethod : std::uint16_t { Store = 0, Deflate = 8, Deflate64 = 9, Bzip2 = 12, Zstandard = 93 };
struct RawEntry {
    std::string name;
    std::string content;
    ZipMethod method = ZipMethod::Store;
    std::optional<std::uint32_t> declared_size = std::nullopt; // a lie in the headers; none: the true size
};
std::string write_raw_zip(const std::vector<RawEntry>& entries);

// One Zstandard entry of that many zero bytes: a compressed bomb of a few kilobytes.
std::string zstandard_zeros_zip(std::string name, std::size_t size);

// What process_statement_file returned, with the notes it gave.
struct Filing {
    std::expected<std::vector<std::filesystem::path>, std::string> result;
    std::vector<std::string> notes;
};
Filing file_received(std::string_view bytes, std::string_view name, const std::filesystem::path& out,
                     std::optional<std::string_view> hint = std::nullopt);
