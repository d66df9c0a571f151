// 1C statement recognition on arbitrary bytes: "bytes" or "bytes\n--name--\nfile name".
#include "settings/settings.hpp"
#include "statements/statements.hpp"
#include "support/fuzz_support.hpp"

namespace {

constexpr std::string_view kNameSeparator = "\n--name--\n";

// An absent field passes. A present one must hold text with no space around it: "" and " x" both
// fail, so a reader has to report a blank value as absent.
void check_text_field(const std::optional<std::string>& field) {
    if (!field)
        return;
    FUZZ_CHECK(!field->empty());
    FUZZ_CHECK(trim_unicode(*field) == *field);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    // Stays empty when the input has no separator, so the name readers below are also tried with
    // an empty name.
    std::string_view name;
    if (auto at = input.rfind(kNameSeparator); at != std::string_view::npos) {
        name = input.substr(at + kNameSeparator.size());
        input = input.substr(0, at);
    }
    auto info = parse_1c_statement(input, name);
    // Checked both ways: text with the signature must give a result, and text without it must give
    // none.
    FUZZ_CHECK(info.has_value() == input.starts_with("1CClientBankExchange"));
    if (info) {
        for (const auto* field : {&info->account, &info->sender, &info->bank, &info->period_start,
                                  &info->period_end, &info->owner, &info->owner_inn})
            check_text_field(*field);
        // An owner's INN without an account breaks the property; an account without an INN does
        // not.
        FUZZ_CHECK(!info->owner_inn || info->account);
    }
    if (auto bank = normalize_bank_name(name))
        FUZZ_CHECK(!bank->empty());
    std::string part = sanitize_file_part(name);
    FUZZ_CHECK(!part.empty() && part != "." && part != "..");
    FUZZ_CHECK(part.find_first_of("/\\") == std::string::npos);
    return 0;
}
