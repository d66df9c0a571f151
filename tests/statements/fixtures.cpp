#include "statements/fixtures.hpp"
#include "statements/archive_names.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <memory>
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
    // GLib's converter: the C library's iconv on Linux, the system's code pages on Windows.
    GIConv converter = g_iconv_open("CP1251", "UTF-8");
    if (converter == reinterpret_cast<GIConv>(-1)) throw std::runtime_error("g_iconv_open");
    std::string input(utf8), output(utf8.size(), '\0');
    char* in = input.data();
    char* out = output.data();
    std::size_t in_left = input.size(), out_left = output.size();
    std::size_t result = g_iconv(converter, &in, &in_left, &out, &out_left);
    g_iconv_close(converter);
    if (result == static_cast<std::size_t>(-1)) throw std::runtime_error("g_iconv");
    output.resize(output.size() - out_left);
    return output;
}

Filing file_received(std::string_view bytes, std::string_view name, const std::filesystem::path& out,
                     std::optional<std::string_view> hint) {
    Filing filing;
    filing.result = process_statement_file(bytes, name, out, hint,
                                           [&](std::string line) { filing.notes.push_back(std::move(line)); });
    return filing;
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
    // Names in UTF-8 with the archive's UTF-8 flag, whatever the system's own character set.
    check(writer, archive_write_set_options(writer, "zip:hdrcharset=UTF-8"));
    check(writer, archive_write_set_options(
                      writer, method == WriterMethod::Store ? "zip:compression=store" : "zip:compression=deflate"));
    if (!passphrase.empty()) {
        check(writer, archive_write_set_options(writer, "zip:encryption=traditional"));
        check(writer, archive_write_set_passphrase(writer, std::string(passphrase).c_str()));
    }
    check(writer, archive_write_open2(writer, &out, nullptr, append_output, nullptr, nullptr));
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        set_entry_name_utf8(entry, item.name.c_str());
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

namespace {

// One entry as it goes into the archive: its data already compressed.
struct ZipRecord {
    std::string name;
    std::uint32_t method;
    std::string data;
    std::uint32_t crc;
    std::uint32_t size;
};

std::string write_records(const std::vector<ZipRecord>& records) {
    std::string out, directory;
    for (const auto& record : records) {
        auto offset = static_cast<std::uint32_t>(out.size());
        // Local header: version needed 6.3, flag 0x800 (UTF-8 name), no extra field.
        put32(out, 0x04034b50);
        put16(out, 63);
        put16(out, 0x800);
        put16(out, record.method);
        put32(out, 0x00210000); // 1980-01-01 00:00
        put32(out, record.crc);
        put32(out, static_cast<std::uint32_t>(record.data.size()));
        put32(out, record.size);
        put16(out, static_cast<std::uint32_t>(record.name.size()));
        put16(out, 0);
        out += record.name;
        out += record.data;
        // Central directory record: made on Unix, a regular file 0644.
        put32(directory, 0x02014b50);
        put16(directory, 0x033F);
        put16(directory, 63);
        put16(directory, 0x800);
        put16(directory, record.method);
        put32(directory, 0x00210000);
        put32(directory, record.crc);
        put32(directory, static_cast<std::uint32_t>(record.data.size()));
        put32(directory, record.size);
        put16(directory, static_cast<std::uint32_t>(record.name.size()));
        for (int i = 0; i < 4; ++i) put16(directory, 0); // extra, comment, disk, internal attributes
        put32(directory, 0100644u << 16);
        put32(directory, offset);
        directory += record.name;
    }
    auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(records.size()));
    put16(out, static_cast<std::uint32_t>(records.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    return out;
}

} // namespace

std::string write_raw_zip(const std::vector<RawEntry>& entries) {
    std::vector<ZipRecord> records;
    for (const auto& entry : entries) {
        auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size())));
        records.push_back({entry.name, static_cast<std::uint32_t>(entry.method), compress(entry), crc,
                           entry.declared_size.value_or(static_cast<std::uint32_t>(entry.content.size()))});
    }
    return write_records(records);
}

std::string zstandard_zeros_zip(std::string name, std::size_t size) {
    // Compressed from one small block of zeros, so the test never holds the whole content.
    const std::string zeros(1 << 20, '\0');
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
    ZSTD_CCtx_setPledgedSrcSize(context.get(), size);
    std::string data;
    std::string buffer(ZSTD_CStreamOutSize(), '\0');
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t left = size;;) {
        std::size_t piece = std::min(left, zeros.size());
        left -= piece;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uInt>(piece));
        ZSTD_inBuffer in{zeros.data(), piece, 0};
        auto mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
        for (;;) {
            ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
            std::size_t remaining = ZSTD_compressStream2(context.get(), &out, &in, mode);
            if (ZSTD_isError(remaining)) throw std::runtime_error("ZSTD_compressStream2");
            data.append(buffer.data(), out.pos);
            if (mode == ZSTD_e_end ? remaining == 0 : in.pos == in.size) break;
        }
        if (left == 0) break;
    }
    return write_records({{std::move(name), static_cast<std::uint32_t>(ZipMethod::Zstandard), std::move(data),
                           static_cast<std::uint32_t>(crc), static_cast<std::uint32_t>(size)}});
}
