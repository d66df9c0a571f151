// Statement filing on arbitrary received bytes, ZIP archives included:
// "bytes" or "bytes\n--name--\nfile name". Whatever the bytes, every filed path lies in a date
// folder of the output folder and nothing is written elsewhere.
#include "statements/statements.hpp"
#include "support/fuzz_support.hpp"

namespace {
constexpr std::string_view kNameSeparator = "\n--name--\n";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    init_fuzz_process();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = as_text(data, size);
    std::string_view name = "statement.txt";
    if (auto at = input.rfind(kNameSeparator); at != std::string_view::npos) {
        name = input.substr(at + kNameSeparator.size());
        input = input.substr(0, at);
    }
    const auto out = scratch_folder() / "out";
    std::vector<std::string> notes;
    auto filed = process_statement_file(input, name, out, std::nullopt,
                                        [&](std::string line) { notes.push_back(std::move(line)); });
    if (filed)
        check_filed_under(*filed, out);
    for (const auto& note : notes)
        FUZZ_CHECK(note.starts_with("  "));
    clear_scratch_folder();
    return 0;
}
