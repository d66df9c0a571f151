// The strict readers of the settings and state files. A file the program wrote must read back
// as what was written, so every value a reader accepts survives writing and reading again.
#include "settings/settings.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    (void)parse_json_strict(input);
    if (auto mail = parse_mail_settings(input)) {
        auto again = parse_mail_settings(serialize_mail_settings(*mail));
        FUZZ_CHECK(again && *again == *mail);
    }
    if (auto checkpoint = parse_checkpoint(input)) {
        auto again = parse_checkpoint(serialize_checkpoint(*checkpoint));
        FUZZ_CHECK(again && again->last_uid == checkpoint->last_uid);
    }
    if (auto settings = Settings::deserialize(input)) {
        auto again = Settings::deserialize(serialize_sber_settings(*settings));
        FUZZ_CHECK(again.has_value());
        // Older single-login keys are read, never written back.
        Settings expected = *settings;
        expected.client_id.clear();
        expected.client_secret.clear();
        expected.selected_accounts.clear();
        expected.last_downloaded.clear();
        expected.access_token.clear();
        expected.refresh_token.clear();
        FUZZ_CHECK(*again == expected);
        (void)settings->active_profile_mut();
    }
    return 0;
}
