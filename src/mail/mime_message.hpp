#pragma once
// One mail message parsed by the MIME library, kept whole: its header fields, and the place to
// reach its parts and bodies. Internal to the mail module and its tests.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class MimeMessage {
public:
    // Copies the bytes once and parses them; nullopt when they form no message at all.
    [[nodiscard]] static std::optional<MimeMessage> parse(std::string_view bytes);

    MimeMessage(MimeMessage&&) noexcept;
    MimeMessage& operator=(MimeMessage&&) noexcept;
    ~MimeMessage();

    // The address of the first From mailbox (of a group, its first member); nullopt when none.
    std::optional<std::string> from_address() const;
    // The Date header as RFC 3339 text in the message's own offset, "2024-03-05T10:20:30+03:00";
    // nullopt when it is missing or cannot be read as a date.
    std::optional<std::string> date_rfc3339() const;
    // The Subject with its encoded words decoded to UTF-8; nullopt without a Subject header.
    std::optional<std::string> subject() const;
    // The bytes the message was parsed from; the parts' positions refer to them.
    std::string_view bytes() const;

private:
    struct Impl;
    explicit MimeMessage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
