#pragma once
// Download links in mails: finding and ranking them, following them through forwarding web
// pages, and handing the downloaded file to statement filing. Internal to the mail module and
// its tests.

#include "platform/http_client.hpp"
#include "statements/statements.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// At most this many links of one message are followed, each with at most this many requests
// (the link itself and up to three forwards of intermediate web pages).
inline constexpr std::size_t kMaxLinksPerMessage = 8;
inline constexpr std::size_t kMaxRequestsPerLink = 4;
// Priority of a link that carries none of the keywords.
inline constexpr unsigned kNoKeywordPriority = 1000;
inline constexpr std::string_view kFallbackDownloadName = "выписка_1c.txt";

// What following a message's links left: the paths filed from the first link that yielded a
// statement (none when no link did), and the message error afterwards.
struct LinkOutcome {
    std::vector<std::filesystem::path> files;
    std::optional<std::string> error;
};

// The run's client for links: 120 seconds per request, user agent "quarrow/0.1", a bounded
// number of HTTP redirects (http and https only), and a body bound of 64 MiB, the largest
// message the IMAP client takes, so a hostile link cannot exhaust memory.
inline constexpr std::uint64_t kMaxDownloadBytes = 64ull * 1024 * 1024;
HttpClientOptions link_client_options(std::uint64_t max_download_bytes = kMaxDownloadBytes);

// Follows the links in the given order until one files a statement. Every failed link replaces
// the message error; web pages without a forward and downloads that hold no statement only
// leave a note.
LinkOutcome follow_links(const std::vector<std::string>& links, const std::filesystem::path& out_dir,
                         std::optional<std::string_view> bank_hint, const LineSink& notes,
                         const HttpClient& http, std::optional<std::string> message_error);

// Web links in a body text, in order of appearance, duplicates kept; pictures, style sheets,
// unsubscribe and tracking links and links to public portals are left out.
std::vector<std::string> extract_links(std::string_view text);
// The links of one message in the order they are tried: those of its bodies in the order given
// (the plain-text body's, then the HTML body's, then those of attached messages), ranked by
// link_priority (stable), a link equal to the one before it dropped, at most kMaxLinksPerMessage.
std::vector<std::string> links_to_follow(const std::vector<std::string>& bodies);
// 0 ("statement-orders") to 5 ("vypiska"), or kNoKeywordPriority; smaller is followed first.
unsigned link_priority(std::string_view link);
// Up to 90 bytes unchanged; longer texts are cut on a character boundary and end with "…".
std::string shorten_for_log(std::string_view link);
// The absolute address a web page forwards to by script or meta refresh, if it names one.
std::optional<std::string> find_page_redirect(std::string_view page);
// The name a download is filed under: from Content-Disposition, else the address's last segment,
// else kFallbackDownloadName.
std::string download_file_name(std::optional<std::string_view> content_disposition, std::string_view address);
// %XX sequences to bytes ('+' stays); nullopt when the result is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text);
