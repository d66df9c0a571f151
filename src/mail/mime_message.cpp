// The MIME message wrapper over GMime.
#include "mail/mime_message.hpp"

#include "mail/imap_session.hpp"
#include "mail/mail.hpp"

#include <cstdint>
#include <cstdlib>
#include <gmime/gmime.h>
#include <limits>

namespace {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Depth first, so that a group's first member stands for the group.
std::optional<std::string> first_mailbox_address(InternetAddressList* list) {
    if (!list) return std::nullopt;
    const int count = internet_address_list_length(list);
    for (int i = 0; i < count; ++i) {
        InternetAddress* address = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (addr && *addr) return std::string(addr);
        } else if (INTERNET_ADDRESS_IS_GROUP(address)) {
            if (auto member = first_mailbox_address(
                    internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address))))
                return member;
        }
    }
    return std::nullopt;
}

std::string two_digits(int value) {
    return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

} // namespace

void init_mail_libraries() {
    g_mime_init();
}

namespace {

std::optional<std::string> optional_text(const char* text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

void collect_leaf_part(GMimeObject*, GMimeObject* part, gpointer leaves) {
    // Only leaf parts; an attached message stays whole and is not looked into.
    if (GMIME_IS_PART(part))
        static_cast<std::vector<GMimePart*>*>(leaves)->push_back(GMIME_PART(part));
}

bool has_type(GMimePart* part, const char* type, const char* subtype) {
    GMimeContentType* content_type = g_mime_object_get_content_type(GMIME_OBJECT(part));
    return content_type && g_mime_content_type_is_type(content_type, type, subtype);
}

std::optional<std::string> disposition_filename(GMimePart* part) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
    if (!disposition)
        return std::nullopt;
    return optional_text(g_mime_content_disposition_get_parameter(disposition, "filename"));
}

std::optional<std::string> content_type_name(GMimePart* part) {
    GMimeContentType* content_type = g_mime_object_get_content_type(GMIME_OBJECT(part));
    if (!content_type)
        return std::nullopt;
    return optional_text(g_mime_content_type_get_parameter(content_type, "name"));
}

bool is_attachment(GMimePart* part) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
    if (disposition && g_mime_content_disposition_is_attachment(disposition))
        return true;
    if (disposition_filename(part) || content_type_name(part))
        return true;
    return !has_type(part, "text", "plain") && !has_type(part, "text", "html");
}

std::optional<std::string> first_body(const std::vector<GMimePart*>& parts, const char* subtype) {
    for (GMimePart* part : parts) {
        if (!has_type(part, "text", subtype) || is_attachment(part) || !GMIME_IS_TEXT_PART(part))
            continue;
        // Converted from the part's character set to UTF-8 by the library.
        std::unique_ptr<char, decltype(&g_free)> text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)),
                                                      g_free);
        return text ? decode_utf8_lossy(text.get()) : std::string();
    }
    return std::nullopt;
}

} // namespace

struct MimeMessage::Impl {
    // The stream holds the bytes; the parser keeps it so that parts can be read back from it.
    GObjectPtr<GMimeStream> stream;
    GObjectPtr<GMimeMessage> message;
    // The leaf parts in the order of the message; the message owns them.
    std::vector<GMimePart*> parts;

    GByteArray* byte_array() const {
        return g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    }
};

std::optional<MimeMessage> MimeMessage::parse(std::string_view bytes) {
    // Larger than any literal the IMAP client accepts; GLib sizes byte arrays in guint.
    if (bytes.size() > std::numeric_limits<guint>::max()) return std::nullopt;
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.data()),
                        static_cast<guint>(bytes.size()));
    auto impl = std::make_unique<Impl>();
    impl->stream.reset(g_mime_stream_mem_new_with_byte_array(array)); // takes the array
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(impl->stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    impl->message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!impl->message) return std::nullopt;
    g_mime_message_foreach(impl->message.get(), collect_leaf_part, &impl->parts);
    return MimeMessage(std::move(impl));
}

MimeMessage::MimeMessage(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MimeMessage::MimeMessage(MimeMessage&&) noexcept = default;
MimeMessage& MimeMessage::operator=(MimeMessage&&) noexcept = default;
MimeMessage::~MimeMessage() = default;

std::optional<std::string> MimeMessage::from_address() const {
    return first_mailbox_address(g_mime_message_get_from(m_impl->message.get()));
}

std::optional<std::string> MimeMessage::date_rfc3339() const {
    GDateTime* date = g_mime_message_get_date(m_impl->message.get());
    if (!date) return std::nullopt;
    const int year = g_date_time_get_year(date);
    std::string text = std::to_string(year);
    if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
    text += "-" + two_digits(g_date_time_get_month(date)) + "-" +
            two_digits(g_date_time_get_day_of_month(date)) + "T" + two_digits(g_date_time_get_hour(date)) +
            ":" + two_digits(g_date_time_get_minute(date)) + ":" + two_digits(g_date_time_get_second(date));
    const auto offset_minutes = g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE;
    const auto magnitude = static_cast<int>(std::llabs(offset_minutes));
    text += (offset_minutes < 0 ? "-" : "+") + two_digits(magnitude / 60) + ":" + two_digits(magnitude % 60);
    return text;
}

std::optional<std::string> MimeMessage::subject() const {
    const char* subject = g_mime_message_get_subject(m_impl->message.get());
    if (!subject) return std::nullopt;
    return std::string(subject);
}

std::string_view MimeMessage::bytes() const {
    GByteArray* array = m_impl->byte_array();
    return {reinterpret_cast<const char*>(array->data), array->len};
}

std::vector<MimeAttachment> MimeMessage::attachments() const {
    std::vector<MimeAttachment> found;
    for (std::size_t index = 0; index < m_impl->parts.size(); ++index) {
        GMimePart* part = m_impl->parts[index];
        if (!is_attachment(part))
            continue;
        MimeAttachment attachment;
        attachment.disposition_filename = disposition_filename(part);
        attachment.content_type_name = content_type_name(part);
        attachment.transfer_encoding =
            optional_text(g_mime_object_get_header(GMIME_OBJECT(part), "Content-Transfer-Encoding"));
        attachment.plain_text = has_type(part, "text", "*") && !has_type(part, "text", "html");
        // The parser keeps each body as a window on the message's own bytes.
        GMimeDataWrapper* content = g_mime_part_get_content(part);
        GMimeStream* body = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
        if (body && GMIME_IS_STREAM_MEM(body) &&
            g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(body)) == m_impl->byte_array() &&
            body->bound_start >= 0 && body->bound_end >= 0)
            attachment.raw_body = {static_cast<std::size_t>(body->bound_start),
                                   static_cast<std::size_t>(body->bound_end)};
        attachment.part = index;
        found.push_back(std::move(attachment));
    }
    return found;
}

std::string MimeMessage::decoded_contents(const MimeAttachment& attachment) const {
    GMimeDataWrapper* content = g_mime_part_get_content(m_impl->parts.at(attachment.part));
    if (!content)
        return {};
    GObjectPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, decoded.get());
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    return {reinterpret_cast<const char*>(array->data), array->len};
}

std::string MimeMessage::decoded_prefix(const MimeAttachment& attachment, std::size_t size) const {
    GMimeDataWrapper* content = g_mime_part_get_content(m_impl->parts.at(attachment.part));
    if (!content)
        return {};
    GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
    if (!raw || g_mime_stream_reset(raw) != 0)
        return {};
    GObjectPtr<GMimeStream> decoded(g_mime_stream_filter_new(raw));
    switch (GMimeContentEncoding encoding = g_mime_data_wrapper_get_encoding(content)) {
    case GMIME_CONTENT_ENCODING_BASE64:
    case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
    case GMIME_CONTENT_ENCODING_UUENCODE: {
        GObjectPtr<GMimeFilter> filter(g_mime_filter_basic_new(encoding, FALSE));
        g_mime_stream_filter_add(GMIME_STREAM_FILTER(decoded.get()), filter.get());
        break;
    }
    default:
        break; // 7bit, 8bit and binary bodies stand as they are
    }
    std::string prefix(size, '\0');
    std::size_t filled = 0;
    while (filled < size) {
        auto read = g_mime_stream_read(decoded.get(), prefix.data() + filled, size - filled);
        if (read <= 0)
            break;
        filled += static_cast<std::size_t>(read);
    }
    prefix.resize(filled);
    return prefix;
}

std::optional<std::string> MimeMessage::first_plain_body() const {
    return first_body(m_impl->parts, "plain");
}

std::optional<std::string> MimeMessage::first_html_body() const {
    return first_body(m_impl->parts, "html");
}
