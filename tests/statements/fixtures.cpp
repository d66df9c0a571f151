#include "statements/fixtures.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

std::string statement_text(const std::vector<std::string_view>& lines) {
    std::string text = "1CClientBankExchange\r\n";
    for (auto line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::string to_windows_1251(std::string_view utf8) {
    iconv_t converter = iconv_open("CP1251", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open");
    std::string input(utf8), output(utf8.size(), '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t in_left = input.size(), out_left = output.size();
    std::size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("iconv");
    output.resize(output.size() - out_left);
    return output;
}

namespace {

la_ssize_t append_output(archive*, void* target, const void* buffer, std::size_t length) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
}

void check(archive* writer, int status) {
    if (status < ARCHIVE_WARN) throw std::runtime_error(archive_error_string(writer));
}

void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

std::string raw_deflate(std::string_view data) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out;
    char buffer[1 << 16];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    int status = Z_OK;
    std::size_t left = data.size();
    while (status != Z_STREAM_END) {
        // zlib counts input in 32-bit units; feed large inputs in slices.
        if (stream.avail_in == 0 && left > 0) {
            stream.avail_in = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
            left -= stream.avail_in;
        }
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) throw std::runtime_error("deflate");
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    deflateEnd(&stream);
    return out;
}

std::string compress(const RawEntry& entry) {
    switch (entry.method) {
    case ZipMethod::Deflate:
        return raw_deflate(entry.content);
    case ZipMethod::Bzip2: {
        std::string out(entry.content.size() + entry.content.size() / 100 + 600, '\0');
        auto size = static_cast<unsigned int>(out.size());
        if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(entry.content.data()),
                                     static_cast<unsigned int>(entry.content.size()), 9, 0, 0) != BZ_OK)
            throw std::runtime_error("BZ2_bzBuffToBuffCompress");
        out.resize(size);
        return out;
    }
    case ZipMethod::Zstandard: {
        std::string out(ZSTD_compressBound(entry.content.size()), '\0');
        std::size_t size = ZSTD_compress(out.data(), out.size(), entry.content.data(), entry.content.size(), 3);
        if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
        out.resize(size);
        return out;
    }
    case ZipMethod::Store:
    case ZipMethod::Deflate64:
        break;
    }
    return entry.content;
}

} // namespace

std::string write_zip(const std::vector<WriterEntry>& entries, WriterMethod method, std::string_view passphrase) {
    std::string out;
    archive* writer = archive_write_new();
    check(writer, archive_write_set_format_zip(writer));
    check(writer, archive_write_set_options(
                      writer, method == WriterMethod::Store ? "zip:compression=store" : "zip:compression=deflate"));
    if (!passphrase.empty()) {
        check(writer, archive_write_set_options(writer, "zip:encryption=traditional"));
        check(writer, archive_write_set_passphrase(writer, std::string(passphrase).c_str()));
    }
    check(writer, archive_write_open2(writer, &out, nullptr, append_output, nullptr, nullptr));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, item.name.c_str());
        bool directory = item.name.ends_with('/');
        archive_entry_set_filetype(entry, directory ? AE_IFDIR : AE_IFREG);
        archive_entry_set_perm(entry, directory ? 0755 : 0644);
        archive_entry_set_size(entry, directory ? 0 : static_cast<la_int64_t>(item.content.size()));
        check(writer, archive_write_header(writer, entry));
        if (!directory && archive_write_data(writer, item.content.data(), item.content.size()) < 0)
            throw std::runtime_error(archive_error_string(writer));
        archive_entry_free(entry);
    }
    check(writer, archive_write_close(writer));
    archive_write_free(writer);
    return out;
}

std::string write_raw_zip(const std::vector<RawEntry>& entries) {
    std::string out, directory;
    for (const auto& entry : entries) {
        std::string data = compress(entry);
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        auto method = static_cast<std::uint32_t>(entry.method);
        auto offset = static_cast<std::uint32_t>(out.size());
        // Local header: version needed 6.3, flag 0x800 (UTF-8 name), no extra field.
        put32(out, 0x04034b50);
        put16(out, 63);
        put16(out, 0x800);
        put16(out, method);
        put32(out, 0x00210000); // 1980-01-01 00:00
        put32(out, crc);
        put32(out, static_cast<std::uint32_t>(data.size()));
        put32(out, static_cast<std::uint32_t>(entry.content.size()));
        put16(out, static_cast<std::uint32_t>(entry.name.size()));
        put16(out, 0);
        out += entry.name;
        out += data;
        // Central directory record: made on Unix, a regular file 0644.
        put32(directory, 0x02014b50);
        put16(directory, 0x033F);
        put16(directory, 63);
        put16(directory, 0x800);
        put16(directory, method);
        put32(directory, 0x00210000);
        put32(directory, crc);
        put32(directory, static_cast<std::uint32_t>(data.size()));
        put32(directory, static_cast<std::uint32_t>(entry.content.size()));
        put16(directory, static_cast<std::uint32_t>(entry.name.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory += entry.name;
    }
    auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put16(out, static_cast<std::uint32_t>(entries.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}
