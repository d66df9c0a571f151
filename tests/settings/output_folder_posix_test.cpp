// The output folder rule with POSIX paths: absolute paths start at the root.
#include "settings/settings.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(OutputFolderRule, PosixForms) {
    const fs::path app = "/opt/app";
    struct Case {
        std::string_view setting;
        fs::path folder;
    };
    const Case cases[] = {{"", "/opt/app/выписки"},      {" \t ", "/opt/app/выписки"},
                          {"/srv/Выписки", "/srv/Выписки"}, {"  out  ", "/opt/app/out"},
                          {"a/b", "/opt/app/a/b"},        {" /data ", "/data"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(output_dir_from_setting(c.setting, app), c.folder);
    }
}
