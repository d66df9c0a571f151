/*
 * Checks the IMAP client from connecting to parsing, against servers whose answers are fixed in
 * advance. Most session tests script one reply per command over a TLS connection, then compare the
 * response text, the literals or the exact error; the tag test uses an in-memory stream instead. A
 * reply is a function that writes to the peer, which lets large answers be sent in pieces. How the
 * server ends the connection is part of a case, because a closed, dropped or silent connection
 * gives different errors. The last tests call the quoting, encoding and decoding functions
 * directly.
 */
#include "platform/socket.hpp"
#include "mail/imap_session.hpp"
#include "scripted_imap.hpp"

#include <gtest/gtest.h>
#include <optional>

namespace {

using namespace std::chrono_literals;

constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 LITERAL+] ready\r\n";
// U+FFFD in UTF-8, the character that stands in for invalid bytes.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Sends a literal of the given size (every byte 'x', the last one 'z') in pieces, so the
// server side never holds a second copy of a large one.
ImapReply send_literal(std::size_t size) {
    return [size](TlsPeer& peer) {
        const std::string piece(1 << 20, 'x');
        std::size_t left = size;
        while (left > 1) {
            const std::size_t now = std::min(left - 1, piece.size());
            peer.send(std::string_view(piece).substr(0, now));
            left -= now;
        }
        if (left == 1) peer.send("z");
    };
}

// Joins several parts into one reply to a single command, so small text lines and a large literal
// can alternate.
ImapReply in_order(std::vector<ImapReply> parts) {
    return [parts = std::move(parts)](TlsPeer& peer) {
        for (const auto& part : parts) part(peer);
    };
}

// An untagged line of exactly this many bytes, CRLF included.
std::string untagged_line(std::size_t size) {
    return "* " + std::string(size - 4, 'x') + "\r\n";
}

// Answers every command with "<tag> OK" and remembers the tags it saw.
class AlwaysOkStream final : public ByteStream {
public:
    // Keeps a reference to the caller's vector, which must outlive the session that owns this
    // stream.
    explicit AlwaysOkStream(std::vector<std::string>& tags) : m_tags(tags) {}
    // Hands out at most what is pending and returns 0 when nothing is left, without ever waiting.
    std::expected<std::size_t, std::string> read_some(std::span<char> buffer) override {
        const std::size_t n = std::min(buffer.size(), m_pending.size());
        m_pending.copy(buffer.data(), n);
        m_pending.erase(0, n);
        return n;
    }
    // Takes everything up to the first space as the tag, so one call must hold one whole command.
    // The reply is queued at once, ready for the next read.
    std::expected<void, std::string> write_all(std::string_view bytes) override {
        auto tag = std::string(bytes.substr(0, bytes.find(' ')));
        m_tags.push_back(tag);
        m_pending += tag + " OK done\r\n";
        return {};
    }

private:
    std::vector<std::string>& m_tags;
    // Starts with the greeting, because the session reads one before it sends a command.
    std::string m_pending = "* OK ready\r\n";
};

} // namespace

// The greeting must be the untagged word OK in upper case. PREAUTH is refused too, although in
// IMAP it means the connection is already logged in. The error quotes the line without its
// trailing blanks.
TEST(ImapSession, AcceptsOnlyAnUpperCaseOkGreeting) {
    struct Case {
        const char* greeting;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n", std::nullopt},
        {"* ok ready\r\n", "сервер не готов к работе: * ok ready"},
        {"* PREAUTH [CAPABILITY IMAP4rev1] logged in as anna\r\n",
         "сервер не готов к работе: * PREAUTH [CAPABILITY IMAP4rev1] logged in as anna"},
        {"* BYE too many connections  \r\n", "сервер не готов к работе: * BYE too many connections"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.greeting);
        // The script is empty because connect() should settle on the greeting alone.
        ScriptedImap server(c.greeting, {});
        auto session = server.connect();
        if (!c.error) {
            EXPECT_TRUE(session) << session.error();
        } else {
            ASSERT_FALSE(session);
            EXPECT_EQ(session.error(), *c.error);
        }
    }
}

// Walks through the three stages in order: no TCP connection, a certificate for another host, and
// a clean close before the greeting. Each has its own error text, and the first two name the host.
TEST(ImapSession, ConnectNamesTheStepThatFailed) {
    const auto refused_port = closed_loopback_port();
    auto refused = ImapSession::connect("127.0.0.1", refused_port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "нет соединения с 127.0.0.1:" + std::to_string(refused_port) + ": " + connection_refused_text());

    TlsTestServer wrong_host([](TlsPeer&) {}, {.certificate = "wrong-host"});
    auto unverified = ImapSession::connect("localhost", wrong_host.port());
    ASSERT_FALSE(unverified);
    EXPECT_EQ(unverified.error(), "TLS-соединение с localhost: certificate verify failed: hostname mismatch");

    TlsTestServer silent_close([](TlsPeer& peer) { peer.close_clean(); });
    auto closed = ImapSession::connect("localhost", silent_close.port());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), "сервер закрыл соединение");
}

// A completion succeeds by its status word alone; " ok" further on must not turn a refusal
// into success.
TEST(ImapSession, CompletesByTheStatusWordAfterTheTag) {
    struct Case {
        const char* completion;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"A0001 OK NOOP completed.\r\n", std::nullopt},
        {"A0001 ok done\r\n", std::nullopt},
        {"A0001 OK\r\n", std::nullopt},
        {"A0001 NO [AUTHENTICATIONFAILED] Invalid credentials\r\n",
         "A0001 NO [AUTHENTICATIONFAILED] Invalid credentials"},
        {"A0001 NO Login failed, try the web form ok\r\n", "A0001 NO Login failed, try the web form ok"},
        {"A0001 no [ALERT] OK to retry later \r\n", "A0001 no [ALERT] OK to retry later"},
        {"A0001 BAD Error in IMAP command: Unknown command.\r\n",
         "A0001 BAD Error in IMAP command: Unknown command."},
        {"A0001 OKAY\r\n", "A0001 OKAY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.completion);
        // The untagged line in front shows that a successful response keeps everything received,
        // line ends included, and that a refusal reports the tagged line only.
        ScriptedImap server(kGreeting, {say(std::string("* 3 EXISTS\r\n") + c.completion)});
        auto session = server.connect();
        ASSERT_TRUE(session) << session.error();
        auto response = session->command("NOOP");
        if (!c.error) {
            ASSERT_TRUE(response) << response.error();
            EXPECT_EQ(response->text, std::string("* 3 EXISTS\r\n") + c.completion);
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error(), *c.error);
        }
    }
}

TEST(ImapSession, KeepsLiteralsApartFromTheText) {
    struct Case {
        const char* what;
        std::string reply;
        std::vector<std::string> literals;
        std::string text;
    };
    // The text keeps the announcement and leaves out the bytes it announces. "Hello", CRLF and
    // "world" make the 12 of the first case; the fake tagged line makes 15 with its CRLF and must
    // not complete the command. In the {1} case the rest of the line, " {3}", looks like a new
    // announcement but stays text, or the client would swallow three bytes of the tagged line.
    const Case cases[] = {
        {"twelve bytes in a FETCH",
         "* 1 FETCH (BODY[] {12}\r\nHello\r\nworld)\r\nA0001 OK done\r\n",
         {"Hello\r\nworld"},
         "* 1 FETCH (BODY[] {12}\r\n)\r\nA0001 OK done\r\n"},
        {"zero bytes",
         "* 2 FETCH (BODY[] {0}\r\n)\r\nA0001 OK\r\n",
         {""},
         "* 2 FETCH (BODY[] {0}\r\n)\r\nA0001 OK\r\n"},
        {"a tagged line inside the literal",
         "* 3 FETCH (BODY[] {15}\r\nA0001 OK fake\r\n)\r\nA0001 OK real\r\n",
         {"A0001 OK fake\r\n"},
         "* 3 FETCH (BODY[] {15}\r\n)\r\nA0001 OK real\r\n"},
        {"blanks after the announcement",
         "* 4 FETCH (X {3}  \r\nabc)\r\nA0001 OK\r\n",
         {"abc"},
         "* 4 FETCH (X {3}  \r\n)\r\nA0001 OK\r\n"},
        {"non-synchronising marker and letters",
         "* 5 FETCH (X {5+}\r\n* 6 {abc}\r\nA0001 OK\r\n",
         {},
         "* 5 FETCH (X {5+}\r\n* 6 {abc}\r\nA0001 OK\r\n"},
        {"the line after a literal is not tested again",
         "* 7 FETCH (X {1}\r\nx {3}\r\nA0001 OK\r\n",
         {"x"},
         "* 7 FETCH (X {1}\r\n {3}\r\nA0001 OK\r\n"},
        {"invalid UTF-8 replaced in the text only",
         "* 8 FETCH (X {2}\r\n\xff\xfe \xff)\r\nA0001 OK\r\n",
         {"\xff\xfe"},
         "* 8 FETCH (X {2}\r\n " + std::string(kReplacement) + ")\r\nA0001 OK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedImap server(kGreeting, {say(c.reply)});
        auto session = server.connect();
        ASSERT_TRUE(session) << session.error();
        auto response = session->command("FETCH 1 BODY.PEEK[]");
        ASSERT_TRUE(response) << response.error();
        // Literals are compared byte for byte, since mail content may be in any encoding; only the
        // text has invalid UTF-8 replaced.
        EXPECT_EQ(response->literals, c.literals);
        EXPECT_EQ(response->text, c.text);
    }
}

// The announced 67108864 is 64 MiB and equals kMaxLiteralSize, so the limit itself is still
// allowed.
TEST(ImapSession, ReadsALiteralOfExactlyTheLargestSize) {
    ScriptedImap server(kGreeting,
                        {in_order({say("* 1 FETCH (BODY[] {67108864}\r\n"), send_literal(kMaxLiteralSize),
                                   say(")\r\nA0001 OK Fetch completed.\r\n")})});
    auto session = server.connect();
    ASSERT_TRUE(session) << session.error();
    auto response = session->command("FETCH 1 BODY.PEEK[]");
    ASSERT_TRUE(response) << response.error();
    ASSERT_EQ(response->literals.size(), 1u);
    EXPECT_EQ(response->literals[0].size(), kMaxLiteralSize);
    // "x" at the front and "z" at the back show that no line end slipped in and the final byte was
    // not lost.
    EXPECT_EQ(response->literals[0].front(), 'x');
    EXPECT_EQ(response->literals[0].back(), 'z');
    EXPECT_EQ(response->text, "* 1 FETCH (BODY[] {67108864}\r\n)\r\nA0001 OK Fetch completed.\r\n");
}

// The server announces and then sends nothing: a client that tried to read the literal would
// run into its read time-out and report a read error instead.
TEST(ImapSession, RefusesOversizedLiteralsBeforeReadingThem) {
    struct Case {
        const char* what;
        ImapReply reply;
        const char* error;
    };
    // The second size is ten times 2 to the 64th, so it fits no 64-bit integer, and the error must
    // quote the digits as sent. In the third case each literal is allowed alone, but 67108864 +
    // 67108864 + 1 gives 134217729, and the error names this sum instead of the last literal's 1.
    const Case cases[] = {
        {"one byte over the largest literal", say("* 1 FETCH (BODY[] {67108865}\r\n"),
         "слишком большой ответ сервера: 67108865 байт"},
        {"a size beyond 64 bits", say("* 1 FETCH (BODY[] {184467440737095516160}\r\n"),
         "слишком большой ответ сервера: 184467440737095516160 байт"},
        {"the literals of one answer together one byte over",
         in_order({say("* 1 FETCH (BODY[] {67108864}\r\n"), send_literal(kMaxLiteralSize),
                   say(")\r\n* 1 FETCH (BODY[] {67108864}\r\n"), send_literal(kMaxLiteralSize),
                   say(")\r\n* 1 FETCH (BODY[] {1}\r\n")}),
         "слишком большой ответ сервера: 134217729 байт"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The server holds the connection open, so an error about a closed connection cannot take
        // the place of the refusal.
        ScriptedImap server(kGreeting, {c.reply}, PeerEnd::WaitForClose);
        auto session = server.connect();
        ASSERT_TRUE(session) << session.error();
        auto response = session->command("FETCH 1 BODY.PEEK[]");
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), c.error);
    }
}

TEST(ImapSession, BoundsTheResponseText) {
    // Two of these lines fill the bound exactly, which lets the cases below move a byte or two
    // around it.
    const std::string half = untagged_line(kMaxResponseTextSize / 2);
    struct Case {
        const char* what;
        std::string reply;
        PeerEnd end;
        bool completes;
    };
    // The bound is tested after an untagged line, not after the tagged one that ends the response.
    // In the first case the text stands exactly at the bound and the 10 bytes of "A0001 OK" with
    // CRLF may pass it. In the third it stands 2 below, and a tagged line of 20 bytes ends 18
    // over. The last case has no line end at all, so the client has to count while still inside a
    // line.
    const Case cases[] = {
        {"exactly the bound after an untagged line", half + half + "A0001 OK\r\n", PeerEnd::CloseClean, true},
        {"one byte over after an untagged line",
         half + untagged_line(kMaxResponseTextSize / 2 + 1) + "A0001 OK\r\n", PeerEnd::CloseClean, false},
        {"the tagged line takes it over",
         half + untagged_line(kMaxResponseTextSize / 2 - 2) + "A0001 OK completed\r\n", PeerEnd::CloseClean,
         true},
        {"one line that never ends", std::string(kMaxResponseTextSize + 1, 'x'), PeerEnd::WaitForClose,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedImap server(kGreeting, {say(c.reply)}, c.end);
        auto session = server.connect();
        ASSERT_TRUE(session) << session.error();
        auto response = session->command("SEARCH ALL");
        if (c.completes) {
            ASSERT_TRUE(response) << response.error();
            // A completed response must come back whole, including the part beyond the bound.
            EXPECT_EQ(response->text, c.reply);
        } else {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error(), "ответ IMAP слишком длинный");
        }
    }
}

TEST(ImapSession, ReportsWhereTheServerStopped) {
    struct Case {
        const char* what;
        const char* reply;
        PeerEnd end;
        std::string error;
    };
    // Three ways to stop, each tried between lines and inside a literal. A clean close ends TLS
    // properly and has its own text, while a dropped connection surfaces as an unexpected end of
    // file. Inside the literal 12 bytes are announced and only the 5 of "Hello" arrive, so the
    // error has to say that a literal was cut short.
    const Case cases[] = {
        {"closed between lines", "* 1 EXISTS\r\n", PeerEnd::CloseClean, "сервер закрыл соединение"},
        {"dropped between lines", "* 1 EXISTS\r\n", PeerEnd::CloseAbrupt,
         "ошибка чтения IMAP: unexpected eof while reading"},
        {"silent between lines", "* 1 EXISTS\r\n", PeerEnd::WaitForClose,
         "ошибка чтения IMAP: " + socket_timeout_text()},
        {"closed inside a literal", "* 1 FETCH (BODY[] {12}\r\nHello", PeerEnd::CloseClean,
         "ошибка чтения литерала: сервер закрыл соединение"},
        {"dropped inside a literal", "* 1 FETCH (BODY[] {12}\r\nHello", PeerEnd::CloseAbrupt,
         "ошибка чтения литерала: unexpected eof while reading"},
        {"silent inside a literal", "* 1 FETCH (BODY[] {12}\r\nHello", PeerEnd::WaitForClose,
         "ошибка чтения литерала: " + socket_timeout_text()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedImap server(kGreeting, {say(c.reply)}, c.end);
        // The time-out covers the handshake too, which on a loaded machine under the sanitizers
        // has taken longer than 200 ms.
        auto session = server.connect(2s);
        ASSERT_TRUE(session) << session.error();
        auto response = session->command("FETCH 1 BODY.PEEK[]");
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error(), c.error);
    }
}

// The tagged line has no CRLF, yet the end of the stream completes it. The text shows it as
// received, with no line end added.
TEST(ImapSession, TakesTheBytesBeforeTheEndOfStreamAsTheLastLine) {
    ScriptedImap server(kGreeting, {say("* 1 EXISTS\r\nA0001 OK done")});
    auto session = server.connect();
    ASSERT_TRUE(session) << session.error();
    auto response = session->command("NOOP");
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->text, "* 1 EXISTS\r\nA0001 OK done");
}

TEST(ImapSession, QuotesLoginAndMailboxOnTheWire) {
    ScriptedImap server(kGreeting,
                        {say("A0001 OK Logged in\r\n"), say("A0002 OK [READ-WRITE] Select completed\r\n")});
    {
        auto session = server.connect();
        ASSERT_TRUE(session) << session.error();
        auto logged_in = session->login("us\\er", "pa\"ss\\word");
        EXPECT_TRUE(logged_in) << logged_in.error();
        // The name is first written in modified UTF-7 and then quoted, so the double quotes stay
        // printable ASCII and get a backslash each.
        auto selected = session->select("Входящие \"1\"");
        EXPECT_TRUE(selected) << selected.error();
    }
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"A0001 LOGIN \"us\\\\er\" \"pa\\\"ss\\\\word\"\r\n",
                                        "A0002 SELECT \"&BBIERQQ+BDQETwRJBDgENQ- \\\"1\\\"\"\r\n"}));
}

// A quoted string cannot hold a line break: sent as is, the rest of the text would reach the
// server as a command of its own.
TEST(ImapSession, RefusesLineBreaksInLoginAndMailbox) {
    ScriptedImap server(kGreeting, {say("A0001 OK NOOP completed\r\n")});
    {
        auto session = server.connect();
        ASSERT_TRUE(session) << session.error();
        auto logged_in = session->login("anna", "secret\r\nX1 DELETE INBOX");
        ASSERT_FALSE(logged_in);
        EXPECT_EQ(logged_in.error(), "логин или пароль содержит перевод строки или нулевой символ");
        // The length is given because a plain C string would end at the zero byte: "INBOX", the
        // zero and "x" make 7.
        auto selected = session->select(std::string("INBOX\0x", 7));
        ASSERT_FALSE(selected);
        EXPECT_EQ(selected.error(), "имя папки содержит перевод строки или нулевой символ");
        ASSERT_TRUE(session->command("NOOP"));
    }
    // NOOP carries the first tag, A0001, which shows that the refused calls neither sent anything
    // nor used up a number.
    EXPECT_EQ(server.commands(), std::vector<std::string>{"A0001 NOOP\r\n"});
}

// Tags are padded to four digits and grow a fifth after A9999 instead of starting over, so no tag
// repeats within the session. The in-memory stream keeps ten thousand commands quick.
TEST(ImapSession, NumbersTagsFromA0001PastA9999) {
    std::vector<std::string> tags;
    auto session = ImapSession::open(std::make_unique<AlwaysOkStream>(tags));
    ASSERT_TRUE(session) << session.error();
    for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(session->command("NOOP"));
    ASSERT_EQ(tags.size(), 10'000u);
    // Index n holds tag number n + 1, so index 9999 is the ten-thousandth command.
    EXPECT_EQ(tags[0], "A0001");
    EXPECT_EQ(tags[998], "A0999");
    EXPECT_EQ(tags[9998], "A9999");
    EXPECT_EQ(tags[9999], "A10000");
}

TEST(ImapQuote, EscapesOnlyBackslashAndDoubleQuote) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    // In the fifth case a backslash followed by a double quote becomes four characters, each of
    // the two gaining its own backslash. Cyrillic passes unchanged, because encoding a mailbox
    // name is a separate step.
    const Case cases[] = {
        {"", R"("")"},
        {"INBOX", R"("INBOX")"},
        {R"(pa"ss)", R"("pa\"ss")"},
        {R"(C:\mail)", R"("C:\\mail")"},
        {R"(\")", R"("\\\"")"},
        {"Входящие/2024 'x'", R"("Входящие/2024 'x'")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(imap_quote(c.text), c.quoted);
    }
}

TEST(EncodeMailboxName, WritesModifiedUtf7) {
    struct Case {
        const char* name;
        const char* wire;
    };
    // Printable ASCII stands for itself, except that "&" becomes "&-". Other characters go as
    // UTF-16 in base64 between "&" and "-", with "," in place of "/" and no padding. For "é" the
    // bytes 00 E9 split into the six-bit values 0, 14 and 36, which are A, O and k. An invalid
    // byte is encoded as U+FFFD, bytes FF FD, hence ",,0". That literal is split in two because
    // "b" would otherwise count as a hex digit of the escape.
    const Case cases[] = {
        {"INBOX", "INBOX"},
        {"Выписки банка", "&BBIESwQ,BDgEQQQ6BDg- &BDEEMAQ9BDoEMA-"},
        {"Банк & Co", "&BBEEMAQ9BDo- &- Co"},
        {"&&", "&-&-"},
        {"Отчёты/2024", "&BB4EQgRHBFEEQgRL-/2024"},
        // The example of RFC 3501, section 5.1.3.
        {"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        // Beyond U+FFFF: a surrogate pair; the blank is printable and ends the run.
        {"📥 Входящие", "&2D3c5Q- &BBIERQQ+BDQETwRJBDgENQ-"},
        {"AéB", "A&AOk-B"},
        {"a\tb\x7F", "a&AAk-b&AH8-"},
        {"bad\xFF" "byte", "bad&,,0-byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_mailbox_name(c.name), c.wire);
    }
}

TEST(NextSearchUid, ReadsTheNumbersOfSearchLines) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> numbers;
    };
    // Numbers keep the server's order and several SEARCH lines are joined. A word that is not a
    // plain 32-bit number is skipped without ending the line: 4294967296 is one too many, while
    // 4294967295 still fits. Signs and hex forms are skipped too. The keyword has to be SEARCH in
    // upper case and as a whole word on an untagged line, so the last case yields nothing.
    const Case cases[] = {
        {"* SEARCH 5 7 x 4294967296 9\r\nA0001 OK\r\n", {5, 7, 9}},
        {"* SEARCH 3 1 2\r\n", {3, 1, 2}},
        {"* SEARCH 1  2\t3 \r\n* 4 EXISTS\r\n* SEARCH 4294967295\n", {1, 2, 3, 4294967295u}},
        {"* SEARCH -1 +2 0x3 4\r\n", {4}},
        {"* SEARCH\r\nA0001 OK\r\n", {}},
        {"* search 1 2\r\n* SEARCHED 3\r\nA0001 OK SEARCH 4\r\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(next_search_uid(c.text), c.numbers);
    }
}

TEST(DecodeUtf8Lossy, ReplacesEachInvalidSequenceOnce) {
    const std::string r(kReplacement);
    struct Case {
        std::string bytes;
        std::string text;
    };
    // A sequence that is merely cut short, such as E2 82, becomes one replacement, and the "x"
    // after it survives. Bytes that can never form a character are replaced one by one: C0 cannot
    // start a sequence, A0 may not follow ED, and 90 may not follow F4, which gives two, three and
    // four replacements.
    const Case cases[] = {
        {"* OK Привет 😀", "* OK Привет 😀"},
        {"a\xff"
         "b",
         "a" + r + "b"},
        {"\xE2\x82", r}, // a cut-off sequence is one replacement
        {"\xE2\x82x", r + "x"},
        {"\xC0\xAF", r + r},                 // overlong form
        {"\xED\xA0\x80", r + r + r},         // surrogate
        {"\xF4\x90\x80\x80", r + r + r + r}, // beyond U+10FFFF
        {"\xD0", r},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(decode_utf8_lossy(c.bytes), c.text);
    }
}
