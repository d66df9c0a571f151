// A full disk while a statement is stored, as a per-process file size limit stands for one:
// Windows has no such limit.
#include "broker_order.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace fs = std::filesystem;

TEST(BrokerOrderStatement, AStoreThatCannotBeWrittenKeepsTheOlderFile) {
    OrderFixture f;
    const fs::path target = f.out.path() / kDate / utf8_to_path("Сбербанк_" + kAccount + ".txt");
    write_bytes(target, "старое содержимое");
    f.broker.file = [](const std::string&, const std::string&) { return TestResponse::text(200, std::string(4096, 'x')); };
    // A full disk, as the process sees it: no file may grow past 64 bytes while the order runs.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 64;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto order = f.order();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(order.result);
    EXPECT_TRUE(order.result.error().starts_with("не удалось сохранить: ")) << order.result.error();
    EXPECT_EQ(read_file_whole(target).value_or(""), "старое содержимое");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}
