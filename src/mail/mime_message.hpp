#pragma once
// One mail message parsed by the MIME library, kept whole: its header fields, and the place to
// reach its parts and bodies, those of the messages attached to it included. Internal to the
// mail module and its tests.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Forwarded mail is read this many attached messages deep (a forward of a forward is 2); deeper
// ones are left unread, so one message cannot make us parse without end.
inline constexpr std::size_t kAttachedMessageDepth = 3;

// One attachment of a message: a leaf part that is not one of the message's text or HTML bodies
// (it is marked as an attachment, carries a file name, or is of another media type). An attached
// message is no attachment itself; its own attachments are.
struct MimeAttachment {
    // The Content-Disposition parameter "filename" and the Content-Type parameter "name", with
    // RFC 2231 and RFC 2047 encodings undone.
    std::optional<std::string> disposition_filename;
    std::optional<std::string> content_type_name;
    // The Content-Transfer-Encoding header as written; nullopt without one.
    std::optional<std::string> transfer_encoding;
    // A text part other than HTML.
    bool plain_text = false;
    std::size_t part = 0; // which leaf part, for raw_body and decoded_contents
};

class MimeMessage {
public:
    // Copies the bytes once and parses them, and the messages attached to them up to
    // `attached_depth` deep; nullopt when they form no message at all.
    [[nodiscard]] static std::optional<MimeMessage> parse(std::string_view bytes,
                                                          std::size_t attached_depth = kAttachedMessageDepth);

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
    // The bytes the message was parsed from.
    std::string_view bytes() const;

    // The message's own attachments in its order, then those of each attached message in the
    // order the messages stand (an attached message's own before those of messages attached to it).
    std::vector<MimeAttachment> attachments() const;
    // The attachment's body, still encoded, as it stands in the bytes it was parsed from: bytes()
    // or, for a message attached in Base64 or quoted-printable, that message's decoded bytes.
    // nullopt when the parser could not place it.
    std::optional<std::string_view> raw_body(const MimeAttachment& attachment) const;
    // The attachment's contents with the transfer encoding undone (no character set conversion).
    std::string decoded_contents(const MimeAttachment& attachment) const;
    // The first bytes of decoded_contents (fewer when the contents are shorter), decoded no further
    // than needed, so a large attachment can be judged by its start.
    std::string decoded_prefix(const MimeAttachment& attachment, std::size_t size) const;
    // The first text/plain and the first text/html part of the message itself that are not
    // attachments, as UTF-8 text.
    std::optional<std::string> first_plain_body() const;
    std::optional<std::string> first_html_body() const;
    // The texts links are taken from: the message's first plain-text and first HTML body, then
    // those of each attached message in the order of attachments().
    std::vector<std::string> link_bodies() const;

  private:
    struct Impl;
    explicit MimeMessage(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
