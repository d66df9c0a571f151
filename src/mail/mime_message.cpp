// The MIME message wrapper over GMime.
#include "mail/mime_message.hpp"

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

struct MimeMessage::Impl {
    // The stream holds the bytes; the parser keeps it so that parts can be read back from it.
    GObjectPtr<GMimeStream> stream;
    GObjectPtr<GMimeMessage> message;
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
    GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(m_impl->stream.get()));
    return {reinterpret_cast<const char*>(array->data), array->len};
}
