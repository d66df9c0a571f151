// The MIME message wrapper over GMime.
#include "mail/mime_message.hpp"

#include "mail/header_words.hpp"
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

void clean_up_mail_libraries() {
    g_mime_shutdown();
}

namespace {

// A header's value as it stands in the message, folding included; nullopt without the header.
// The library's own decoding of encoded words loses the text after a padded word, so subjects
// and file names are decoded from here.
std::optional<std::string_view> raw_header(GMimeObject* object, const char* name) {
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    GMimeHeader* header = headers ? g_mime_header_list_get_header(headers, name) : nullptr;
    const char* raw = header ? g_mime_header_get_raw_value(header) : nullptr;
    if (!raw)
        return std::nullopt;
    return std::string_view(raw);
}

std::optional<std::string> optional_text(const char* text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

bool has_type(GMimeObject* object, const char* type, const char* subtype) {
    GMimeContentType* content_type = g_mime_object_get_content_type(object);
    return content_type && g_mime_content_type_is_type(content_type, type, subtype);
}

bool has_type(GMimePart* part, const char* type, const char* subtype) {
    return has_type(GMIME_OBJECT(part), type, subtype);
}

std::optional<std::string> disposition_filename(GMimePart* part) {
    auto raw = raw_header(GMIME_OBJECT(part), "Content-Disposition");
    return raw ? header_parameter(*raw, "filename") : std::nullopt;
}

std::optional<std::string> content_type_name(GMimePart* part) {
    auto raw = raw_header(GMIME_OBJECT(part), "Content-Type");
    return raw ? header_parameter(*raw, "name") : std::nullopt;
}

bool is_attachment(GMimePart* part) {
    GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
    if (disposition && g_mime_content_disposition_is_attachment(disposition))
        return true;
    if (disposition_filename(part) || content_type_name(part))
        return true;
    return !has_type(part, "text", "plain") && !has_type(part, "text", "html");
}

std::string contents_of(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    if (!content)
        return {};
    GObjectPtr<GMimeStream> decoded(g_mime_stream_mem_new());
    g_mime_data_wrapper_write_to_stream(content, decoded.get());
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(decoded.get()));
    return {reinterpret_cast<const char*>(array->data), array->len};
}

// The body as it stands in the message, transfer encoding not undone.
std::string encoded_contents_of(GMimePart* part) {
    GMimeDataWrapper* content = g_mime_part_get_content(part);
    GMimeStream* raw = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!raw || g_mime_stream_reset(raw) != 0)
        return {};
    GObjectPtr<GMimeStream> copy(g_mime_stream_mem_new());
    if (g_mime_stream_write_to_stream(raw, copy.get()) < 0)
        return {};
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(copy.get()));
    return {reinterpret_cast<const char*>(array->data), array->len};
}

// A header field's first line: a name of printable characters other than the colon, then a
// colon ("From:", "Content-Type:"). Base64 text holds no colon, so its lines never look so.
bool begins_with_header_line(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    for (char c : text.substr(0, colon))
        if (c < '!' || c > '~')
            return false;
    return true;
}

// The bytes of a message attached in a transfer encoding: decoded, unless the body said to be
// Base64 is a message written as it is.
std::string attached_message_bytes(GMimePart* part) {
    if (g_mime_part_get_content_encoding(part) == GMIME_CONTENT_ENCODING_BASE64) {
        std::string raw = encoded_contents_of(part);
        std::size_t start = raw.find_first_not_of("\r\n");
        if (start != std::string::npos && begins_with_header_line(std::string_view(raw).substr(start)))
            return raw.substr(start);
    }
    return contents_of(part);
}

// The bytes one message was parsed from, and what the parser made of them.
struct Source {
    // The stream holds the bytes; the parser keeps it so that parts can be read back from it.
    GObjectPtr<GMimeStream> stream;
    GObjectPtr<GMimeMessage> message;

    GByteArray* byte_array() const {
        return g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream.get()));
    }
};

std::optional<Source> parse_source(std::string_view bytes) {
    // Larger than any literal the IMAP client accepts; GLib sizes byte arrays in guint.
    if (bytes.size() > std::numeric_limits<guint>::max()) return std::nullopt;
    GByteArray* array = g_byte_array_sized_new(static_cast<guint>(bytes.size()));
    g_byte_array_append(array, reinterpret_cast<const guint8*>(bytes.data()),
                        static_cast<guint>(bytes.size()));
    Source source;
    source.stream.reset(g_mime_stream_mem_new_with_byte_array(array)); // takes the array
    GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(source.stream.get()));
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    g_mime_parser_set_persist_stream(parser.get(), TRUE);
    source.message.reset(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!source.message)
        return std::nullopt;
    return source;
}

// A leaf part of the message or of a message attached to it.
struct Leaf {
    GMimePart* part;     // owned by the message it belongs to
    GByteArray* bytes;   // the bytes that message was parsed from
    std::size_t message; // 0 for the message itself, then the attached messages in order
};

} // namespace

struct MimeMessage::Impl {
    // [0] is the message itself; attached messages sent in Base64 or quoted-printable follow,
    // each parsed from its own decoded bytes.
    std::vector<Source> sources;
    std::vector<Leaf> leaves;
    std::size_t message_count = 0;

    void add_message(GMimeMessage* message, GByteArray* bytes, std::size_t depth_left);
    void add_parts(GMimeObject* object, GByteArray* bytes, std::size_t message,
                   std::vector<GMimeObject*>& attached);
    std::optional<std::string> first_body(const char* subtype, std::size_t message) const;
};

// A message's own leaf parts come first, then those of the messages attached to it, each of them
// read the same way.
void MimeMessage::Impl::add_message(GMimeMessage* message, GByteArray* bytes, std::size_t depth_left) {
    const std::size_t index = message_count++;
    std::vector<GMimeObject*> attached;
    add_parts(g_mime_message_get_mime_part(message), bytes, index, attached);
    if (depth_left == 0)
        return;
    for (GMimeObject* object : attached) {
        if (GMIME_IS_MESSAGE_PART(object)) {
            // Sent as 7bit or 8bit: the library parsed it in place, within the same bytes.
            if (GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object)))
                add_message(inner, bytes, depth_left - 1);
            continue;
        }
        // Sent in Base64, as some mailers do though the standard forbids it: the library keeps it
        // as an opaque part, so its decoded bytes are parsed as a message of their own. One PHP
        // mail library declares Base64 and then writes the message as it is; decoding that would
        // give bytes that are no message, so a body that begins with a header line is taken as
        // it stands.
        auto source = parse_source(attached_message_bytes(GMIME_PART(object)));
        if (!source)
            continue;
        GMimeMessage* inner = source->message.get();
        GByteArray* inner_bytes = source->byte_array();
        sources.push_back(std::move(*source));
        add_message(inner, inner_bytes, depth_left - 1);
    }
}

void MimeMessage::Impl::add_parts(GMimeObject* object, GByteArray* bytes, std::size_t message,
                                  std::vector<GMimeObject*>& attached) {
    if (!object)
        return;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        const int count = g_mime_multipart_get_count(multipart);
        for (int i = 0; i < count; ++i)
            add_parts(g_mime_multipart_get_part(multipart, i), bytes, message, attached);
    } else if (GMIME_IS_MESSAGE_PART(object) ||
               (GMIME_IS_PART(object) && has_type(object, "message", "rfc822"))) {
        attached.push_back(object);
    } else if (GMIME_IS_PART(object)) {
        leaves.push_back({GMIME_PART(object), bytes, message});
    }
}

std::optional<std::string> MimeMessage::Impl::first_body(const char* subtype, std::size_t message) const {
    for (const Leaf& leaf : leaves) {
        GMimePart* part = leaf.part;
        if (leaf.message != message || !has_type(part, "text", subtype) || is_attachment(part) ||
            !GMIME_IS_TEXT_PART(part))
            continue;
        // Converted from the part's character set to UTF-8 by the library.
        std::unique_ptr<char, decltype(&g_free)> text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)),
                                                      g_free);
        return text ? decode_utf8_lossy(text.get()) : std::string();
    }
    return std::nullopt;
}

std::optional<MimeMessage> MimeMessage::parse(std::string_view bytes, std::size_t attached_depth) {
    auto source = parse_source(bytes);
    if (!source)
        return std::nullopt;
    auto impl = std::make_unique<Impl>();
    GMimeMessage* message = source->message.get();
    GByteArray* array = source->byte_array();
    impl->sources.push_back(std::move(*source));
    impl->add_message(message, array, attached_depth);
    return MimeMessage(std::move(impl));
}

MimeMessage::MimeMessage(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
MimeMessage::MimeMessage(MimeMessage&&) noexcept = default;
MimeMessage& MimeMessage::operator=(MimeMessage&&) noexcept = default;
MimeMessage::~MimeMessage() = default;

std::optional<std::string> MimeMessage::from_address() const {
    return first_mailbox_address(g_mime_message_get_from(m_impl->sources.front().message.get()));
}

std::optional<std::string> MimeMessage::date_rfc3339() const {
    GDateTime* date = g_mime_message_get_date(m_impl->sources.front().message.get());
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
    auto raw = raw_header(GMIME_OBJECT(m_impl->sources.front().message.get()), "Subject");
    if (!raw)
        return std::nullopt;
    return decode_header_text(*raw);
}

std::string_view MimeMessage::bytes() const {
    GByteArray* array = m_impl->sources.front().byte_array();
    return {reinterpret_cast<const char*>(array->data), array->len};
}

std::vector<MimeAttachment> MimeMessage::attachments() const {
    std::vector<MimeAttachment> found;
    for (std::size_t index = 0; index < m_impl->leaves.size(); ++index) {
        GMimePart* part = m_impl->leaves[index].part;
        if (!is_attachment(part))
            continue;
        MimeAttachment attachment;
        attachment.disposition_filename = disposition_filename(part);
        attachment.content_type_name = content_type_name(part);
        attachment.transfer_encoding =
            optional_text(g_mime_object_get_header(GMIME_OBJECT(part), "Content-Transfer-Encoding"));
        attachment.plain_text = has_type(part, "text", "*") && !has_type(part, "text", "html");
        attachment.part = index;
        found.push_back(std::move(attachment));
    }
    return found;
}

std::optional<std::string_view> MimeMessage::raw_body(const MimeAttachment& attachment) const {
    const Leaf& leaf = m_impl->leaves.at(attachment.part);
    // The parser keeps each body as a window on the bytes it parsed.
    GMimeDataWrapper* content = g_mime_part_get_content(leaf.part);
    GMimeStream* body = content ? g_mime_data_wrapper_get_stream(content) : nullptr;
    if (!body || !GMIME_IS_STREAM_MEM(body) ||
        g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(body)) != leaf.bytes || body->bound_start < 0 ||
        body->bound_end < 0)
        return std::nullopt;
    const auto start = static_cast<std::size_t>(body->bound_start);
    const auto end = static_cast<std::size_t>(body->bound_end);
    if (start >= end || end > leaf.bytes->len)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(leaf.bytes->data) + start, end - start);
}

std::string MimeMessage::decoded_contents(const MimeAttachment& attachment) const {
    return contents_of(m_impl->leaves.at(attachment.part).part);
}

std::string MimeMessage::decoded_prefix(const MimeAttachment& attachment, std::size_t size) const {
    GMimeDataWrapper* content = g_mime_part_get_content(m_impl->leaves.at(attachment.part).part);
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
    return m_impl->first_body("plain", 0);
}

std::optional<std::string> MimeMessage::first_html_body() const {
    return m_impl->first_body("html", 0);
}

std::vector<std::string> MimeMessage::link_bodies() const {
    std::vector<std::string> bodies;
    for (std::size_t message = 0; message < m_impl->message_count; ++message)
        for (const char* subtype : {"plain", "html"})
            if (auto body = m_impl->first_body(subtype, message))
                bodies.push_back(std::move(*body));
    return bodies;
}
