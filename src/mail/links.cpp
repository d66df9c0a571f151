// Links in mails: finding, ranking and following them.
#include "mail/links.hpp"

#include "mail/imap_session.hpp"
#include "mail/mail_text.hpp"
#include "settings/settings.hpp"

#include <algorithm>
#include <array>

namespace {

// Endings (before any query or fragment) of links that are page decoration, never a statement.
constexpr std::array<std::string_view, 9> kIgnoredEndings = {".png",  ".jpg", ".jpeg", ".gif", ".svg",
                                                             ".webp", ".css", ".js",   ".ico"};

// Public portals a bank never serves statements from. The complete domains match themselves and
// their subdomains; a bare name with its dot matches that name under any zone.
constexpr std::array<std::string_view, 10> kBlockedLinkHosts = {
    "mail.ru", "yandex.ru", "google.com", "youtube.com", "vk.",
    "ok.",     "facebook.", "instagram.", "twitter.",    "telegram.",
};

// A mailing service whose unsubscribe pages live under "/unsub" on its own domain.
constexpr std::string_view kMailingServicePrefix = "unisender.com/";

constexpr std::array<std::string_view, 6> kPriorityKeywords = {"statement-orders", "statements", "statement",
                                                               "download",         "1c",         "vypiska"};

constexpr std::array<std::string_view, 4> kForwardPatterns = {"location.href=\"", "location.href='",
                                                              "URL=", "url="};

constexpr std::size_t kNoteWidth = 90;

constexpr std::chrono::seconds kLinkRequestTimeout{120};
constexpr std::uint32_t kMaxHttpRedirects = 10;
constexpr std::string_view kLinkUserAgent = "quarrow/0.1";

std::string replace_amp_entities(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.substr(i, 5) == "&amp;") {
            result += '&';
            i += 5;
        } else {
            result += text[i++];
        }
    }
    return result;
}

bool ends_link(char c) {
    return c == '"' || c == '\'' || c == ')' || c == '<' || c == '>' || c == ']' || c == '|' || c == '}';
}

bool is_blocked_host(std::string_view host) {
    return std::ranges::any_of(kBlockedLinkHosts, [&](std::string_view blocked) {
        return host.starts_with(blocked) || is_domain_or_subdomain(host, blocked);
    });
}

// Judged on the lower-cased link.
bool is_unwanted_link(std::string_view lower) {
    std::string_view path = lower.substr(0, lower.find_first_of("?#"));
    if (std::ranges::any_of(kIgnoredEndings, [&](std::string_view ending) { return path.ends_with(ending); }))
        return true;
    if (lower.contains("unsubscribe") || lower.contains("list-manage") || lower.contains("tracking"))
        return true;
    if (lower.contains(kMailingServicePrefix) && lower.contains("/unsub"))
        return true;
    std::size_t scheme_end = lower.find("://");
    std::string_view host = scheme_end == std::string_view::npos ? lower : lower.substr(scheme_end + 3);
    host = host.substr(0, host.find_first_of("/?#"));
    return is_blocked_host(host);
}

} // namespace

std::vector<std::string> extract_links(std::string_view text) {
    std::vector<std::string> links;
    std::size_t pos = 0;
    while ((pos = text.find("http", pos)) != std::string_view::npos) {
        std::string_view rest = text.substr(pos);
        if (!rest.starts_with("http://") && !rest.starts_with("https://")) {
            pos += 4;
            continue;
        }
        std::size_t end = pos;
        while (end < text.size() && !ends_link(text[end]) && white_space_length_at(text, end) == 0)
            ++end;
        std::string_view candidate = text.substr(pos, end - pos);
        while (!candidate.empty() && std::string_view(",.:;").contains(candidate.back()))
            candidate.remove_suffix(1);
        std::string link = replace_amp_entities(candidate);
        if (!is_unwanted_link(ascii_lower(link)))
            links.push_back(std::move(link));
        pos = end;
    }
    return links;
}

unsigned link_priority(std::string_view link) {
    std::string lower = ascii_lower(link);
    for (std::size_t i = 0; i < kPriorityKeywords.size(); ++i)
        if (lower.contains(kPriorityKeywords[i]))
            return static_cast<unsigned>(i);
    return kNoKeywordPriority;
}

std::vector<std::string> links_to_follow(const std::vector<std::string>& bodies) {
    std::vector<std::string> links;
    for (const auto& body : bodies) {
        auto found = extract_links(body);
        std::ranges::move(found, std::back_inserter(links));
    }
    std::ranges::stable_sort(links, {}, [](const std::string& link) { return link_priority(link); });
    auto repeats = std::ranges::unique(links);
    links.erase(repeats.begin(), repeats.end());
    if (links.size() > kMaxLinksPerMessage)
        links.resize(kMaxLinksPerMessage);
    return links;
}

std::string shorten_for_log(std::string_view link) {
    if (link.size() <= kNoteWidth)
        return std::string(link);
    std::size_t cut = kNoteWidth;
    while (cut > 0 && (static_cast<unsigned char>(link[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(link.substr(0, cut)) + "…";
}

std::optional<std::string> find_page_redirect(std::string_view page) {
    for (std::string_view pattern : kForwardPatterns) {
        std::size_t found = page.find(pattern);
        if (found == std::string_view::npos)
            continue;
        std::size_t start = found + pattern.size();
        std::size_t end = start;
        for (; end < page.size(); ++end) {
            char c = page[end];
            if (c == '"' || c == '\'' || c == '>')
                break;
            // The ';' of an "&amp;" between query parameters belongs to the address; ending the
            // value there would cut the address at its second parameter.
            if (c == ';' && !(end - start >= 4 && page.substr(end - 4, 4) == "&amp"))
                break;
        }
        std::string value = replace_amp_entities(page.substr(start, end - start));
        if (value.starts_with("http"))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> percent_decode(std::string_view text) {
    std::string bytes = decode_hex_escapes(text, '%');
    if (!is_valid_utf8(bytes))
        return std::nullopt;
    return bytes;
}

std::string download_file_name(std::optional<std::string_view> content_disposition,
                               std::string_view address) {
    if (content_disposition) {
        std::string_view disposition = *content_disposition;
        if (std::size_t found = disposition.find("filename*="); found != std::string_view::npos) {
            std::string_view value = disposition.substr(found + 10);
            value = value.substr(0, value.find(';'));
            // charset'language'encoded-name: the name follows the second apostrophe.
            if (std::size_t first = value.find('\''); first != std::string_view::npos) {
                if (std::size_t second = value.find('\'', first + 1); second != std::string_view::npos)
                    value = value.substr(second + 1);
            }
            if (auto name = percent_decode(value))
                return *name;
        }
        if (std::size_t found = disposition.find("filename="); found != std::string_view::npos) {
            std::string_view value = disposition.substr(found + 9);
            value = trim_unicode(value.substr(0, value.find(';')));
            while (!value.empty() && value.front() == '"')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == '"')
                value.remove_suffix(1);
            if (!value.empty())
                return std::string(value);
        }
    }
    std::string_view path = address.substr(0, address.find_first_of("?#"));
    std::size_t slash = path.rfind('/');
    std::string_view segment = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (segment.contains('.')) {
        if (auto name = percent_decode(segment))
            return *name;
    }
    return std::string(kFallbackDownloadName);
}

namespace {

// A header that is not plain visible ASCII counts as missing, as the bodies' own texts do not.
std::optional<std::string> visible_header(const HttpResponse& response, std::string_view name) {
    auto value = response.header(name);
    if (!value)
        return std::nullopt;
    for (unsigned char c : *value)
        if (c != '\t' && (c < 0x20 || c > 0x7E))
            return std::nullopt;
    return value;
}

bool is_web_page(std::string_view content_type, std::string_view body) {
    return content_type.contains("html") || (!body.empty() && body.front() == '<');
}

// Follows one link through up to kMaxRequestsPerLink requests. True when it filed a statement.
bool follow_link(const std::string& link, const std::filesystem::path& out_dir,
                 std::optional<std::string_view> bank_hint, const LineSink& notes, const HttpClient& http,
                 LinkOutcome& outcome) {
    std::string address = link;
    for (std::size_t pages = 0;;) {
        auto response = http.send(http_get(address));
        if (!response) {
            outcome.error = "запрос не удался: " + response.error();
            return false;
        }
        if (response->status < 200 || response->status > 299) {
            outcome.error = "HTTP " + http_status_text(response->status);
            return false;
        }
        std::string content_type = visible_header(*response, "Content-Type").value_or("");
        if (is_web_page(content_type, response->body)) {
            ++pages;
            auto forward = find_page_redirect(decode_utf8_lossy(response->body));
            if (!forward) {
                notes("  ссылка не выписка: " + shorten_for_log(address));
                return false;
            }
            notes("  письмо-ссылка ведёт на " + shorten_for_log(*forward));
            address = std::move(*forward);
            if (pages < kMaxRequestsPerLink)
                continue;
            outcome.error = "слишком много перенаправлений";
            return false;
        }
        auto disposition = visible_header(*response, "Content-Disposition");
        std::string name = download_file_name(disposition, address);
        auto filed = process_statement_file(response->body, name, out_dir, bank_hint, notes);
        if (!filed) {
            outcome.error = std::move(filed.error());
            return false;
        }
        if (filed->empty()) {
            notes("  по ссылке не 1C-выписка: " + shorten_for_log(address));
            return false;
        }
        outcome.files = std::move(*filed);
        return true;
    }
}

} // namespace

HttpClientOptions link_client_options(std::uint64_t max_download_bytes) {
    HttpClientOptions options;
    options.timeout = kLinkRequestTimeout;
    options.user_agent = std::string(kLinkUserAgent);
    options.max_redirects = kMaxHttpRedirects;
    options.max_body_bytes = max_download_bytes;
    return options;
}

LinkOutcome follow_links(const std::vector<std::string>& links, const std::filesystem::path& out_dir,
                         std::optional<std::string_view> bank_hint, const LineSink& notes,
                         const HttpClient& http, std::optional<std::string> message_error) {
    LinkOutcome outcome{{}, std::move(message_error)};
    for (const auto& link : links)
        if (follow_link(link, out_dir, bank_hint, notes, http, outcome))
            break;
    return outcome;
}
