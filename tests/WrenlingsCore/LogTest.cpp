#include "WrenlingsCore/Log.h"

#include <gtest/gtest.h>

#include <vector>

using namespace wrenlings;

namespace {

TEST(Log, EscapesControlCharacters) {
    struct Case {
        std::string_view input;
        const char* expected;
    } const cases[] = {
        {"plain text", "plain text"},
        {"two\nlines", "two\\nlines"},
        {"cr\rtab\t", "cr\\rtab\\t"},
        {"esc\x1b[31m", "esc\\x1b[31m"},
        {std::string_view("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"next\xc2\x85line", "next\\u0085line"},
        {"sep\xe2\x80\xa8", "sep\\u2028"},
        {"caf\xc3\xa9 \xe2\x98\x95", "caf\xc3\xa9 \xe2\x98\x95"},
        {"cut\xc2", "cut\xc2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escapeControlCharacters(c.input), c.expected) << c.expected;
}

TEST(Log, LoggerPassesLevelCategoryAndEscapedLine) {
    struct Entry {
        LogLevel level;
        std::string category;
        std::string message;
    };
    std::vector<Entry> entries;
    const Logger logger("packs", [&](LogLevel level, std::string_view category, std::string_view message) {
        entries.push_back({level, std::string(category), std::string(message)});
    });
    logger.notice("loaded 3 packs");
    logger.error("bad\nline");
    logger.function(LogLevel::fault)("gone");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, LogLevel::defaultLevel);
    EXPECT_EQ(entries[1].message, "bad\\nline");
    EXPECT_EQ(entries[2].level, LogLevel::fault);
    EXPECT_EQ(entries[2].category, "packs");
    EXPECT_EQ(Logger::priority(LogLevel::defaultLevel), 5);
    EXPECT_EQ(Logger::priority(LogLevel::error), 3);
    EXPECT_EQ(Logger::priority(LogLevel::fault), 2);
}

TEST(Log, SystemSinkNeverWritesToStandardOutput) {
    ::testing::internal::CaptureStdout();
    Logger("app").error("to the journal or standard error");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

} // namespace
