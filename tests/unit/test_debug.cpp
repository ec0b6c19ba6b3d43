// Diagnostic log: quoting, message formatting and the appended lines.
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "debug.h"
#include "storetest.h"

namespace fs = std::filesystem;

namespace {

struct QuoteCase {
    const char* name;
    std::string text;
    std::string quoted;
};

TEST(DbgQuote, EscapesLikeAStringLiteral) {
    const QuoteCase cases[] = {
        {"plain", "top songs", "\"top songs\""},
        {"empty", "", "\"\""},
        {"quotes and backslash", "say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"line breaks and tab", "a\nb\r\nc\td", "\"a\\nb\\r\\nc\\td\""},
        {"other named escapes", "\a\b\f\v", "\"\\a\\b\\f\\v\""},
        {"other controls", std::string("x\0y\x1b", 4) + "\x7f", "\"x\\x00y\\x1b\\x7f\""},
        {"Persian text kept", "سلام دنیا ۱۲۳", "\"سلام دنیا ۱۲۳\""},
        {"zero-width non-joiner inside Persian", "می\u200cخواهم", "\"می\\u200cخواهم\""},
        {"direction mark", "\u200fabc", "\"\\u200fabc\""},
        {"no-break space and line separator", "a\u00a0b\u2028c", "\"a\\u00a0b\\u2028c\""},
        {"C1 control", "\u0085", "\"\\u0085\""},
        {"other scripts and emoji kept", "Ünïcødé 日本 😀", "\"Ünïcødé 日本 😀\""},
        {"private use", "\ue000", "\"\\ue000\""},
        {"private use beyond the basic plane", "\U0010fffd", "\"\\U0010fffd\""},
        {"invalid byte", "ab\xff" "c", "\"ab\\xffc\""},
        {"cut multi-byte sequence", "\xd8", "\"\\xd8\""},
        {"cut sequence before a valid one", "\xd8" "س", "\"\\xd8س\""},
        {"overlong form", "\xc0\xaf", "\"\\xc0\\xaf\""},
        {"encoded surrogate", "\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\"\\xf4\\x90\\x80\\x80\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dbgQuote(c.text), c.quoted);
    }
}

TEST(DbgFormat, FillsEveryPlaceholder) {
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    };
    const Case cases[] = {
        {"search begin", dbgFormat("search: begin reqID=%s query=%q", {"r7", "say \"hi\"\nnow"}),
         "search: begin reqID=r7 query=\"say \\\"hi\\\"\\nnow\""},
        {"integers", dbgFormat("search: OK reqID=%s tracks=%d payloadBytes=%d", {"r1", 50, std::int64_t{-12}}),
         "search: OK reqID=r1 tracks=50 payloadBytes=-12"},
        {"booleans", dbgFormat("updateNeeded=%v %v", {true, false}), "updateNeeded=true false"},
        {"error", dbgFormat("source probe: FAILED %v", {Error{"dial tcp: refused"}}),
         "source probe: FAILED dial tcp: refused"},
        {"percent sign", dbgFormat("100%% of %d", {3}), "100% of 3"},
        {"%s keeps text unchanged", dbgFormat("[%s]", {"a\"b"}), "[a\"b]"},
        {"missing argument", dbgFormat("a=%s b=%d", {"x"}), "a=x b=%!d(MISSING)"},
        {"extra argument", dbgFormat("a=%s", {"x", 5}), "a=x%!(EXTRA 5)"},
        {"wrong kind", dbgFormat("n=%d", {"text"}), "n=%!d(string=text)"},
        {"dangling percent", dbgFormat("50%", {}), "50%!(NOVERB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

class DebugLog : public StoreHome {
protected:
    fs::path logPath() const { return appData() / "tesmar-debug.log"; }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(logPath()));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    static std::string stamp(std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char buf[16];
        std::strftime(buf, sizeof buf, "[%H:%M:%S] ", &local);
        return buf;
    }
};

TEST_F(DebugLog, FirstLineCreatesFolderAndFile) {
    ASSERT_FALSE(fs::exists(appData()));
    std::time_t before = std::time(nullptr);
    dbg("search: begin reqID=%s query=%q", "r1", "two\nlines \"quoted\"");
    std::time_t after = std::time(nullptr);

    EXPECT_EQ(debugLogPath(), logPath().string());
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(appData()), 0755u & ~mask);
    std::string text = readFile(logPath());
    ASSERT_FALSE(text.empty());
    std::set<std::string> stamps;
    for (std::time_t t = before; t <= after; ++t) stamps.insert(stamp(t));
    std::string expectedMessage = "search: begin reqID=r1 query=\"two\\nlines \\\"quoted\\\"\"\n";
    ASSERT_EQ(text.size(), 11 + expectedMessage.size()) << text;
    EXPECT_TRUE(stamps.count(text.substr(0, 11))) << text;
    EXPECT_EQ(text.substr(11), expectedMessage);
}

TEST_F(DebugLog, AppendsOneLinePerCallAndKeepsOlderLines) {
    writeFile(logPath(), "[01:02:03] from an earlier run\n");
    dbg("checkForUpdate: current=%s latest=%s updateNeeded=%v", "2.2", "2.3", true);
    dbg("source probe: status %d", 503);
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "[01:02:03] from an earlier run");
    std::regex shape(R"(\[\d\d:\d\d:\d\d\] (.*))");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(got[1], m, shape)) << got[1];
    EXPECT_EQ(m[1], "checkForUpdate: current=2.2 latest=2.3 updateNeeded=true");
    ASSERT_TRUE(std::regex_match(got[2], m, shape)) << got[2];
    EXPECT_EQ(m[1], "source probe: status 503");
    EXPECT_EQ(readFile(logPath()).find('\r'), std::string::npos);
}

TEST_F(DebugLog, LineThatCannotBeWrittenIsDroppedQuietly) {
    // A folder where the file should be cannot be opened for appending, even by root.
    fs::create_directories(logPath());
    dbg("source probe: FAILED %v", Error{"timeout"});
    EXPECT_TRUE(fs::is_directory(logPath()));
    fs::remove(logPath());
    dbg("source probe: status %d", 500);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("source probe: status 500"), std::string::npos);
}

TEST_F(DebugLog, ConcurrentWritersNeverInterleave) {
    constexpr int writers = 4, perWriter = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([w] {
            for (int i = 0; i < perWriter; ++i) {
                dbg("search: begin reqID=%s query=%q", "w" + std::to_string(w) + "-" + std::to_string(i),
                    std::string(100, static_cast<char>('a' + w)));
            }
        });
    }
    for (auto& t : threads) t.join();

    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(writers * perWriter));
    std::regex shape(R"(\[\d\d:\d\d:\d\d\] search: begin reqID=w(\d)-(\d+) query="([a-d])+")");
    std::vector<int> nextOf(writers, 0);
    for (const std::string& line : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int w = std::stoi(m[1]);
        // Each writer's own lines appear in the order it wrote them.
        EXPECT_EQ(std::stoi(m[2]), nextOf[w]++);
        EXPECT_EQ(line.substr(line.size() - 101, 100), std::string(100, static_cast<char>('a' + w)));
    }
}

}  // namespace
