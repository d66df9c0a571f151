// The readers of link texts: links in a mail body, forwards in a web page, download names,
// query parameters and the redirect address a user pastes. The input is all of these at once.
#include "mail/links.hpp"
#include "sber/sber.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    const bool utf8 = is_utf8(input);

    auto links = extract_links(input);
    for (const auto& link : links) {
        FUZZ_CHECK(link.starts_with("http://") || link.starts_with("https://"));
        (void)link_priority(link);
    }
    auto chosen = links_to_follow({std::string(input), std::string(input)});
    FUZZ_CHECK(chosen.size() <= kMaxLinksPerMessage);

    std::string short_text = shorten_for_log(input);
    FUZZ_CHECK(short_text.size() <= 90 + std::string_view("…").size());
    FUZZ_CHECK(!utf8 || is_utf8(short_text));

    if (auto forward = find_page_redirect(input))
        FUZZ_CHECK(forward->starts_with("http"));

    // The first line as the Content-Disposition header, the rest as the address.
    auto line_end = input.find('\n');
    std::string_view disposition = input.substr(0, line_end);
    std::string_view address = line_end == std::string_view::npos ? input : input.substr(line_end + 1);
    (void)download_file_name(disposition, address);
    (void)download_file_name(std::nullopt, input);
    if (auto decoded = percent_decode(input))
        FUZZ_CHECK(is_utf8(*decoded));

    for (std::string_view key : {"code", "state", "error"})
        (void)url_query_param(input, key);
    (void)parse_pasted_redirect(input, std::nullopt);
    (void)parse_pasted_redirect(input, "state-1");
    (void)redirect_port(input);
    return 0;
}
