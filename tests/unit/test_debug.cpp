// Diagnostic log: quoting, message formatting and the appended lines.
#include <ctime>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "debug.h"
#include "text.h"
#include "storetest.h"

namespace fs = std::filesystem;

namespace {

// The text and its expected form are std::string so that a case can hold a NUL byte:
// std::string("x\0y\x1b", 4) carries all four bytes, where a plain literal would stop at the x.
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
        // Filled while the table is built, so every dbgFormat call has run before the loop sets
        // its first trace.
        std::string got;
        std::string want;
    };
    // A format that does not fit its arguments still gives text, with the mistake marked in place:
    // a missing argument, an extra one, a wrong kind or a lone % at the end. Text that lands in
    // such a marker is escaped like any other, so a wrong format cannot let a line break through.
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
        {"%s keeps other scripts and backslashes", dbgFormat("[%s]", {"سلام C:\\x 😀"}), "[سلام C:\\x 😀]"},
        {"%s escapes line breaks and controls", dbgFormat("[%s]", {std::string("a\nb\r\x1b[2J\0z", 10)}),
         "[a\\nb\\r\\x1b[2J\\x00z]"},
        {"%s escapes invisible and invalid characters", dbgFormat("[%s]", {"\u2028\u0085\xff"}),
         "[\\u2028\\u0085\\xff]"},
        {"%v of an error escapes as well", dbgFormat("FAILED %v", {Error{"bad \"x\"\n[00:00:00] forged"}}),
         "FAILED bad \"x\"\\n[00:00:00] forged"},
        {"a misplaced text escapes too", dbgFormat("n=%d", {"1\n2"}), "n=%!d(string=1\\n2)"},
        {"an extra text escapes too", dbgFormat("a", {"\r"}), "a%!(EXTRA \\r)"},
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
    // Built from appData() and not from debugLogPath(), so that FirstLineCreatesFolderAndFile can
    // hold the two against each other.
    fs::path logPath() const { return appData() / "tesmar-debug.log"; }

    // Splits on \n alone and drops it: a stray \r would stay in its line, and a last line without
    // its \n would look the same as one with it. Tests that care about those bytes read the file
    // itself.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(readFile(logPath()));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Gives "[HH:MM:SS] " in local time, which is 1 + 8 + 2 = 11 characters. The tests cut a line
    // at 11 to reach its message, so a change of the stamp's width must be made there too.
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
    // The clock is read on both sides of the call because the second may change during it. With
    // 12:00:00 before and 12:00:01 after, both stamps are accepted.
    std::time_t before = std::time(nullptr);
    dbg("search: begin reqID=%s query=%q", "r1", "two\nlines \"quoted\"");
    std::time_t after = std::time(nullptr);

    EXPECT_EQ(debugLogPath(), logPath().string());
    // The mask can only be read by setting it, so the next line puts it back at once. With a mask
    // of 077 the folder is expected to be 0700, with 022 it is 0755.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(modeOf(appData()), 0755u & ~mask);
    std::string text = readFile(logPath());
    ASSERT_FALSE(text.empty());
    std::set<std::string> stamps;
    for (std::time_t t = before; t <= after; ++t) stamps.insert(stamp(t));
    std::string expectedMessage = "search: begin reqID=r1 query=\"two\\nlines \\\"quoted\\\"\"\n";
    // An exact size rules out a second line or a missing newline. It is an assertion because
    // substr(11) below throws on a text shorter than that.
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
    // The dot does not match a line break or \r, so a full match also means that none is left
    // inside the message, which is group 1.
    std::regex shape(R"(\[\d\d:\d\d:\d\d\] (.*))");
    // Holds iterators into the matched string and not copies, so the string must outlive it; the
    // elements of got do.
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
    // Must return normally, since an exception from here would fail the test.
    dbg("source probe: FAILED %v", Error{"timeout"});
    EXPECT_TRUE(fs::is_directory(logPath()));
    // Removes a folder only when it is empty and throws otherwise, so this also shows that the
    // failed call left nothing inside.
    fs::remove(logPath());
    dbg("source probe: status %d", 500);
    // Just the second line: the failure did not stop later writes, and the dropped line was not
    // kept back and written after all.
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("source probe: status 500"), std::string::npos);
}

TEST_F(DebugLog, ConcurrentWritersNeverInterleave) {
    constexpr int writers = 4, perWriter = 200;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        // w is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([w] {
            for (int i = 0; i < perWriter; ++i) {
                dbg("search: begin reqID=%s query=%q", "w" + std::to_string(w) + "-" + std::to_string(i),
                    std::string(100, static_cast<char>('a' + w)));
            }
        });
    }
    // Joined before the file is read, so that all 4 * 200 = 800 lines are there. Destroying a
    // thread that was not joined would end the program.
    for (auto& t : threads) t.join();

    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(writers * perWriter));
    // Tied to the number of writers: one digit for the writer and the letters a to d for four of
    // them. More writers need a wider letter range, and more than ten a longer number.
    std::regex shape(R"(\[\d\d:\d\d:\d\d\] search: begin reqID=w(\d)-(\d+) query="([a-d])+")");
    // The number each writer's next line must carry. As it goes up by one per line, a lost,
    // repeated or swapped line shows even when the total is right.
    std::vector<int> nextOf(writers, 0);
    for (const std::string& line : got) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int w = std::stoi(m[1]);
        // Each writer's own lines appear in the order it wrote them.
        EXPECT_EQ(std::stoi(m[2]), nextOf[w]++);
        // A line ends with 100 letters and the closing quote, so the letters start 101 from the
        // end. The pattern alone would accept a mix of writers' letters; this does not.
        EXPECT_EQ(line.substr(line.size() - 101, 100), std::string(100, static_cast<char>('a' + w)));
    }
}

// Request ids come from the page, and errors quote what servers sent: none of them may break a line or
// slip terminal escapes into the file.
TEST_F(DebugLog, HostileValuesGiveExactlyOneLinePerEvent) {
    struct Case {
        std::string reqID;
        std::string shown;  // as the line must show it
    };
    const std::vector<Case> cases = {
        {"r1\n[12:00:00] search: OK reqID=forged tracks=50 payloadBytes=1",
         "r1\\n[12:00:00] search: OK reqID=forged tracks=50 payloadBytes=1"},
        {"r2\r\n", "r2\\r\\n"},
        {"r3\x1b[2J\x1b]0;owned\x07", "r3\\x1b[2J\\x1b]0;owned\\a"},
        {std::string("r4\0tail", 7), "r4\\x00tail"},
        {"r5\xc2\x9b" "31m", "r5\\u009b31m"},  // the one-byte CSI of C1
        {"r6\u2028r6", "r6\\u2028r6"},
        {"r7\xff\xfe", "r7\\xff\\xfe"},
        {"r8\v\f\b\x7f", "r8\\v\\f\\b\\x7f"},
    };
    for (const Case& c : cases) {
        dbg("search: begin reqID=%s query=%q", c.reqID, "q\n");
        dbg("search: FAILED reqID=%s: %v", c.reqID, Error{"status 500: " + c.reqID});
    }

    const std::string text = readFile(logPath());
    // \n is not in the list because it ends every line; one that slipped in from a value would
    // raise the line count checked below.
    for (char bad : {'\0', '\r', '\x1b', '\x07', '\x7f'}) {
        EXPECT_EQ(text.find(bad), std::string::npos) << "raw byte " << int(bad) << " in the log";
    }
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 2 * cases.size()) << text;
    std::regex shape(R"(\[\d\d:\d\d:\d\d\] (.*))");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].shown);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(got[2 * i], m, shape)) << got[2 * i];
        EXPECT_EQ(m[1], "search: begin reqID=" + cases[i].shown + " query=\"q\\n\"");
        ASSERT_TRUE(std::regex_match(got[2 * i + 1], m, shape)) << got[2 * i + 1];
        EXPECT_EQ(m[1], "search: FAILED reqID=" + cases[i].shown + ": status 500: " + cases[i].shown);
    }
}

TEST_F(DebugLog, RotatesBeforePassingTheLimit) {
    const fs::path older = appData() / "tesmar-debug.log.1";
    fs::create_directories(appData());
    writeFile(older, "[00:00:00] from the run before last\n");
    const std::string line = "[00:00:00] an earlier line\n";
    // Grows by 27 bytes at a time and stops with 200 to 226 bytes left below the limit. The status
    // line of 36 bytes fits in that, the query of 300 characters does not.
    std::string full;
    while (full.size() + line.size() <= kDebugLogLimit - 200) full += line;
    writeFile(logPath(), full);

    // Room left for this line: appended.
    dbg("source probe: status %d", 502);
    // Kept to compare with the rotated file, which must hold these bytes exactly, the line just
    // appended included.
    const std::string before = readFile(logPath());
    ASSERT_GT(before.size(), full.size());
    EXPECT_EQ(before.substr(0, full.size()), full);
    EXPECT_EQ(readFile(older), "[00:00:00] from the run before last\n");

    // This one would pass the limit: the whole log moves to ".1", replacing the older one, and a fresh log
    // begins with the line.
    const std::string query(300, 'q');
    dbg("search: begin reqID=%s query=%q", "r9", query);
    EXPECT_EQ(readFile(older), before);
    const std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(11), "search: begin reqID=r9 query=\"" + query + "\"");
    EXPECT_LE(fs::file_size(older), kDebugLogLimit);
}

// No single line can take the log past its cap: a message longer than a line may be is cut with a marker,
// and a long value is cut where it is put in, its whole length said.
TEST_F(DebugLog, LongLinesAndValuesAreCutAndTheLogStaysUnderItsCap) {
    struct Case {
        const char* name;
        // A function and not a result, so that each case writes only after the loop has cleared
        // the folder.
        std::function<void()> write;
        std::string begins;  // the message's start
        std::string ends;    // its end
    };
    const std::string bigQuery(kDebugLogLimit, 'q');
    // Less than half of what one value may take, so no single value is cut and only the line's own
    // limit can be what shortens it.
    const std::string wide(kDebugArgLimit / 2 - 1, 'x');
    auto manyValues = [&] {
        dbg("%s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s %s",
            wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide,
            wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide, wide);
    };
    const Case cases[] = {
        {"a query longer than the whole log", [&] { dbg("search: begin reqID=%s query=%q", "r1", bigQuery); },
         "search: begin reqID=r1 query=\"" + std::string(kDebugArgLimit, 'q') + "\"",
         "\"\u2026(" + std::to_string(kDebugLogLimit) + " bytes)"},
        // Cut between characters, never inside one (each "é" is two bytes, the limit falls in the middle of one).
        {"a value of two-byte characters",
         [&] {
             std::string accents;
             // With the "x" in front, the two-byte characters end at odd offsets, so an even limit
             // splits one. If the limit were 10, x and four of them would fill 9 bytes and the
             // fifth would lie across it.
             for (std::size_t i = 0; i < kDebugArgLimit; ++i) accents += "\u00e9";
             dbg("checkForUpdate: %v", Error{"x" + accents});
         },
         "checkForUpdate: x", "\u00e9\u2026(" + std::to_string(2 * kDebugArgLimit + 1) + " bytes)"},
        // Many values that fit one by one still make a line longer than allowed.
        {"many values", manyValues, wide + " " + wide, std::string(kDebugCutMarker)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(appData());
        c.write();
        const std::vector<std::string> got = lines();
        ASSERT_EQ(got.size(), 1u);
        // The 1 is the newline that lines() dropped; the limit counts it.
        EXPECT_LE(got[0].size() + 1, kDebugLineLimit);
        const std::string message = got[0].substr(11);
        EXPECT_EQ(message.substr(0, c.begins.size()), c.begins);
        // Without this a short message would make the subtraction below wrap around to a huge
        // offset, and substr would throw.
        ASSERT_GE(message.size(), c.ends.size());
        EXPECT_EQ(message.substr(message.size() - c.ends.size()), c.ends);
        // Catches a cut inside a character, for the value limit and the line limit alike.
        EXPECT_TRUE(isValidUtf8(message));
    }

    // The longest lines, more than the log holds: it moves aside before it passes its cap, and neither file is
    // over.
    fs::remove_all(appData());
    // Counts each call as one line of full length and goes on to one and a half times the log's
    // limit, so the log has to move aside on the way.
    for (std::size_t written = 0; written < kDebugLogLimit + kDebugLogLimit / 2; written += kDebugLineLimit) manyValues();
    // Asserted first because file_size throws when the file does not exist. The folder was cleared
    // above, so the ".1" file comes from this loop.
    ASSERT_TRUE(fs::exists(appData() / "tesmar-debug.log.1"));
    EXPECT_LE(fs::file_size(logPath()), kDebugLogLimit);
    EXPECT_LE(fs::file_size(appData() / "tesmar-debug.log.1"), kDebugLogLimit);
}

}  // namespace
