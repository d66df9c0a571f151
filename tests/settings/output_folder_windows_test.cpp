// The output folder rule with Windows paths: drives, roots of a drive and network shares.
#include "platform/platform.hpp"
#include "settings/settings.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(OutputFolderRule, WindowsForms) {
    const fs::path app = utf8_to_path("C:\\App");
    struct Case {
        std::string_view setting;
        std::string_view folder;
    };
    const Case cases[] = {
        {"", "C:\\App\\выписки"},
        {"  ", "C:\\App\\выписки"},
        {"D:\\Выписки", "D:\\Выписки"},
        {" out ", "C:\\App\\out"},
        {"a\\b", "C:\\App\\a\\b"},
        {"\\data", "C:\\data"},                 // the root of the application folder's drive
        {"D:x", "D:x"},                             // a drive without its root replaces the folder
        {"C:x", "C:x"},                             // also on the application folder's own drive
        {"\\\\server\\share\\Выписки", "\\\\server\\share\\Выписки"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        EXPECT_EQ(path_to_utf8(output_dir_from_setting(c.setting, app)), c.folder);
    }
}
