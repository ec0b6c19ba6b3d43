// The update check against a fake update site on 127.0.0.1: page first, catalogue second, its messages, its
// limits, and the version comparison.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridgetest.h"
#include "musictest.h"
#include "update.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The deadline is fixed when this is called, not when the check starts, so each check needs its
// own in(...); one kept in a variable would be partly used up by the second check.
SteadyTime in(std::chrono::milliseconds d) {
    return std::chrono::steady_clock::now() + d;
}

// The wanted id stands second, behind a higher version. A lookup that took the first entry or the
// highest number would give 9.9 instead of 2.3.
const char* kCatalogue =
    R"({"apps":[{"id":"other","version":"9.9"},{"id":"tesmar-song-manager","version":"2.3"}]})";

// Serves the two addresses the check asks for from responses that a test can swap while the site
// runs. By default the page carries no mark and the catalogue lists 2.3, so a test sets only the
// part it is about.
class UpdateTest : public MusicTest {
  protected:
    std::string page = "<html>no mark</html>";
    std::mutex mutex;  // guards the two responses while the site answers
    FakeResponse pageResponse;
    FakeResponse catalogueResponse = FakeResponse::json(kCatalogue);
    // Last, so that it stops answering before what it answers with is gone.
    FakeServer site{[](const FakeRequest&) { return FakeResponse::text(404, "not found"); }};

    // The base goes first, so the deployment and limits set here are the ones in force when the
    // test body starts.
    void SetUp() override {
        MusicTest::SetUp();
        setDeployment({service.baseUrl(), kTestCDN, kTestToken, site.baseUrl()});
        // The second limit is the time that page and catalogue spend together; a test below cuts
        // it to 600 ms.
        setUpdateLimits(20s, 12s);
        pageResponse = FakeResponse::text(200, page, "text/html");
        site.setHandler([this](const FakeRequest& r) {
            // The response is copied out under the lock and the lock ends with the return. A
            // response with a delay therefore does not hold up setPage or setCatalogue while it is
            // being served.
            std::lock_guard<std::mutex> lock(mutex);
            // The whole target is compared, query included. A request with another id or parameter
            // order gets the 404 below, and the check would then go on to the catalogue.
            if (r.target == "/app?id=tesmar-song-manager") return pageResponse;
            if (r.target == "/api/content") return catalogueResponse;
            return FakeResponse::text(404, "not found");
        });
    }
    // The limits live outside the fixture, so a test that shortened them would otherwise pass them
    // on to whatever runs next in the same process.
    void TearDown() override {
        setUpdateLimits(20s, 12s);
        MusicTest::TearDown();
    }
    void setPage(FakeResponse r) {
        std::lock_guard<std::mutex> lock(mutex);
        pageResponse = std::move(r);
    }
    // A bare string becomes a 200 page of HTML. Other statuses and delays go through the overload
    // above.
    void setPage(const std::string& html) { setPage(FakeResponse::text(200, html, "text/html")); }
    void setCatalogue(FakeResponse r) {
        std::lock_guard<std::mutex> lock(mutex);
        catalogueResponse = std::move(r);
    }
    // Holds the requests of the whole test, not of the last check. A test that runs several checks
    // has to skip the earlier ones by count.
    std::vector<std::string> paths() {
        std::vector<std::string> out;
        for (const FakeRequest& r : site.requests()) out.push_back(r.target);
        return out;
    }
    // The url expected in UpdateInfo. It depends on the site's base alone, so it is the same
    // whether the check succeeds or fails.
    std::string appPage() const { return site.baseUrl() + "/app?id=tesmar-song-manager"; }
};

TEST(VersionPattern, FindsTheFirstSpanMarkedAsVersion) {
    // Each row pairs markup with the version expected, where empty means no match. A mark is a
    // span whose quoted class holds the word version in any case, followed by an optional v and
    // dotted digits. "versions" is another word and does not count. Reading stops at the first
    // character that does not fit: "4.10.2b" gives 4.10.2, and "7." gives 7 because a dot counts
    // only with a digit behind it. A marked span without a number does not end the search, so 5.1
    // is found in the span after it.
    const std::pair<std::string, std::string> cases[] = {
        {R"(<span class="app-version">v2.3</span>)", "2.3"},
        {R"(<SPAN CLASS='Version'> V 3.0.1 </SPAN>)", "3.0.1"},
        {R"(<span class="versions">2.9</span>)", ""},
        {R"(<span class="version-x">2.9</span>)", "2.9"},  // "-" ends a word
        {R"(<span id="v" class = "big version" data-x='1'>
              v 4.10.2b</span>)",
         "4.10.2"},
        {R"(<div class="version">1.0</div>)", ""},
        {R"(<span class=version>1.0</span>)", ""},  // unquoted
        {R"(<span class="version">v</span><span class="version">5.1</span>)", "5.1"},
        {R"(<span class="version">7.</span>)", "7"},
        {R"(<span title="x" class="a version b">1.2.3.4.5</span><span class="version">9</span>)",
         "1.2.3.4.5"},
        {"", ""},
    };
    for (const auto& [html, version] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(versionInPage(html), version);
    }
}

// No time is measured here. A matcher that backtracks would show itself as a test that does not
// come to an end.
TEST(VersionPattern, HostileMarkupOfTwoMiBEndsWithoutAMatch) {
    // Shapes that make backtracking engines take quadratic or exponential time.
    std::string spans;
    while (spans.size() < (2u << 20)) spans += "<span class=\"version ";
    // The tag name is followed by blanks alone and never by ">", so a matcher has 2 MiB of places
    // to try before it can give up.
    std::string unclosed = "<span" + std::string(2u << 20, ' ');
    std::string digits = "<span class='version'>" + std::string(2u << 20, '9');
    std::string dots;
    while (dots.size() < (2u << 20)) dots += "1.";
    for (const std::string* page : {&spans, &unclosed}) EXPECT_EQ(versionInPage(*page), "");
    // The number comes back whole: there is no cap on its length, and the closing tag is not
    // needed for a match.
    EXPECT_EQ(versionInPage(digits), std::string(2u << 20, '9'));
    // The text ends in "1." and that last dot has no digit behind it, so it is left out as in the
    // "7." row; hence one byte less.
    EXPECT_EQ(versionInPage("<span class='version'>" + dots).size(), dots.size() - 1);
}

TEST(CompareVersions, ComparesPartByPartAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // Parts compare as numbers, so 10 is above 9, and missing parts count as 0, which makes 2.2
    // equal to 2.2.0. A part that is not wholly a number also counts as 0: "2.3-beta" reads as 2.0
    // and "v2.3" as 0.3, both below 2.2. Blanks around a part are ignored, the ideographic space
    // included. Signs are read, so "+2.-1" is below 2.0. Numbers too large for a signed 64-bit
    // value are held at its bounds, so twenty nines equal 9223372036854775807.
    const Case cases[] = {
        {"2.10", "2.9", 1},
        {"2.2", "2.2.0", 0},
        {"2.2.1", "2.2", 1},
        {"3", "2.2", 1},
        {"2.3-beta", "2.2", -1},
        {"v2.3", "2.2", -1},
        {" 2 . 3 ", "2.3", 0},
        {"", "0", 0},
        {"2.2", "2.3", -1},
        {"+2.-1", "2.0", -1},
        {"99999999999999999999", "9223372036854775807", 0},
        {"-99999999999999999999", "-9223372036854775808", 0},
        {"99999999999999999999", "9223372036854775806", 1},
        {"1..2", "1.0.2", 0},
        {"1.x", "1", 0},
        {"\xE3\x80\x80"
         "2",
         "2", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected);
        // Swapping the sides must flip the sign. The result is compared exactly, so it has to be
        // -1, 0 or 1 and not just some negative or positive number.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected);
    }
}

TEST_F(UpdateTest, TheAppPageDecidesAndTheCatalogueIsNotAsked) {
    setPage(R"(<html><body><span class="app-version">v2.3</span></body></html>)");
    UpdateInfo info = checkForUpdate(in(20s));
    EXPECT_TRUE(info.updateNeeded);
    EXPECT_EQ(info.currentVersion, "2.2");
    EXPECT_EQ(info.latestVersion, "2.3");
    EXPECT_EQ(info.url, appPage());
    EXPECT_EQ(info.error, "");
    // One request is the proof: had the catalogue been asked, "/api/content" would stand behind
    // the page.
    EXPECT_EQ(paths(), std::vector<std::string>{"/app?id=tesmar-song-manager"});
    EXPECT_EQ(logLines().back(), "checkForUpdate: current=2.2 latest=2.3 updateNeeded=true");

    FakeRequest r = site.requests().front();
    EXPECT_EQ(r.header("user-agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) TesmarSongManager");
    EXPECT_EQ(r.header("accept"), "text/html,application/json,*/*");
}

TEST_F(UpdateTest, WithoutAMarkOnThePageTheCatalogueDecides) {
    struct Case {
        std::string name;
        FakeResponse page;
        std::string catalogue;
        std::string latest;
        bool needed;
    };
    // A page with an error status is not searched for a mark: the 404 page says 9.0, yet the
    // catalogue's 2.2 is the answer. In the catalogue the first entry with the id counts, so 2.4
    // is taken before 9.9, blanks around a version are dropped, and member names match in any
    // case. A listed version below the running 2.2, such as 2.1, is reported but needs no update.
    const Case cases[] = {
        {"page without mark", FakeResponse::text(200, R"(<span class="versions">2.9</span>)"), kCatalogue,
         "2.3", true},
        {"page 404", FakeResponse::text(404, R"(<span class="version">9.0</span>)"),
         R"({"apps":[{"id":"tesmar-song-manager","version":" 2.2 "}]})", "2.2", false},
        {"page 500", FakeResponse::text(500, ""),
         R"({"apps":[{"id":"tesmar-song-manager","version":"2.1"}]})", "2.1", false},
        {"listed twice", FakeResponse::text(200, ""),
         R"({"apps":[{"id":"tesmar-song-manager","version":"2.4"},{"id":"tesmar-song-manager","version":"9.9"}]})",
         "2.4", true},
        {"names in other case, members unknown", FakeResponse::text(200, ""),
         R"({"APPS":[{"ID":"tesmar-song-manager","Version":"3","x":{"y":[1]}}],"more":true})", "3", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setPage(c.page);
        setCatalogue(FakeResponse::json(c.catalogue));
        // The site's record grows from case to case, so only what comes after this count belongs
        // to the current check.
        std::size_t before = site.requestCount();
        UpdateInfo info = checkForUpdate(in(20s));
        EXPECT_EQ(info.error, "");
        EXPECT_EQ(info.latestVersion, c.latest);
        EXPECT_EQ(info.updateNeeded, c.needed);
        auto all = paths();
        // Exactly one request to each address, in this order. The page that answers 500 is not
        // tried again.
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
                  (std::vector<std::string>{"/app?id=tesmar-song-manager", "/api/content"}));
    }
}

// The fixture's page has no mark, so every check here reaches the catalogue.
TEST_F(UpdateTest, CatalogueFailuresEndInTheirMessages) {
    // The entry looked for comes last, behind more than 3 MiB. A reader without the 2 MiB limit
    // would find 3.0 and report no error; the cut leaves unfinished JSON instead.
    std::string big = R"({"apps":[)";
    while (big.size() < (3u << 20)) big += R"({"id":"x","version":"1"},)";
    big += R"({"id":"tesmar-song-manager","version":"3.0"}]})";
    struct Case {
        std::string name;
        FakeResponse catalogue;
        std::string error;  // whole, or its start when it ends with "*"
    };
    // The catalogue is read as a whole before the entry is looked up, so the stray 7 fails it even
    // though a good entry stands in front. The first entry with the id decides: its blank version
    // is an error although the second one lists 3.0. Ids, unlike member names, must match in case.
    const Case cases[] = {
        {"status 500", FakeResponse::text(500, "x"),
         "update check: GET " + site.baseUrl() + "/api/content: HTTP 500"},
        {"status 404", FakeResponse::text(404, "x"),
         "update check: GET " + site.baseUrl() + "/api/content: HTTP 404"},
        {"not json", FakeResponse::text(200, "<html>"), "update check: bad catalogue: json: *"},
        {"apps not a list", FakeResponse::json(R"({"apps":{"id":"x"}})"), "update check: bad catalogue: *"},
        {"version a number", FakeResponse::json(R"({"apps":[{"id":"tesmar-song-manager","version":2.3}]})"),
         "update check: bad catalogue: *"},
        {"a later entry malformed",
         FakeResponse::json(R"({"apps":[{"id":"tesmar-song-manager","version":"2"},7]})"),
         "update check: bad catalogue: *"},
        {"cut at 2 MiB", FakeResponse::json(big), "update check: bad catalogue: *"},
        {"deeply nested", FakeResponse::json(std::string(1u << 20, '[')), "update check: bad catalogue: *"},
        {"empty version first",
         FakeResponse::json(
             R"({"apps":[{"id":"tesmar-song-manager","version":"  "},{"id":"tesmar-song-manager","version":"3.0"}]})"),
         R"(update check: no version listed for "tesmar-song-manager")"},
        {"not listed", FakeResponse::json(R"({"apps":[{"id":"Tesmar-Song-Manager","version":"3.0"}]})"),
         R"(update check: "tesmar-song-manager" not found in catalogue)"},
        {"no apps", FakeResponse::json("{}"),
         R"(update check: "tesmar-song-manager" not found in catalogue)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCatalogue(c.catalogue);
        UpdateInfo info = checkForUpdate(in(20s));
        if (c.error.back() == '*') {
            EXPECT_THAT(info.error, StartsWith(c.error.substr(0, c.error.size() - 1)));
        } else {
            EXPECT_EQ(info.error, c.error);
        }
        EXPECT_FALSE(info.updateNeeded);
        // A failed check still fills in the running version and the page address; only the latest
        // version stays empty, and no update is announced.
        EXPECT_EQ(info.latestVersion, "");
        EXPECT_EQ(info.currentVersion, "2.2");
        EXPECT_EQ(info.url, appPage());
        EXPECT_EQ(logLines().back(), "checkForUpdate: " + info.error);
    }
}

TEST_F(UpdateTest, AnUnreachableSiteAndASlowSiteEndInAnError) {
    // The server lives just long enough to give a port number. After the block nothing listens
    // there, so the connection fails at once instead of waiting for a limit.
    int closedPort;
    {
        FakeServer gone([](const FakeRequest&) { return FakeResponse::text(200, ""); });
        closedPort = gone.port();
    }
    const std::string goneBase = "http://127.0.0.1:" + std::to_string(closedPort);
    setDeployment({service.baseUrl(), kTestCDN, kTestToken, goneBase});
    UpdateInfo info = checkForUpdate(in(20s));
    // The page request failed first, but that only sends the check on to the catalogue. The error
    // that is reported names the catalogue's address.
    EXPECT_THAT(info.error, StartsWith("update check: GET " + goneBase + "/api/content: "));
    EXPECT_EQ(info.url, goneBase + "/app?id=tesmar-song-manager");

    // Page and catalogue each slower than what is left of the site's share: both together run out.
    setDeployment({service.baseUrl(), kTestCDN, kTestToken, site.baseUrl()});
    setUpdateLimits(20s, 600ms);
    FakeResponse slowPage = FakeResponse::text(200, "<p>no mark</p>", "text/html");
    // Either delay alone would fit into the 600 ms. The page uses 400 of them, which leaves about
    // 200 for a catalogue that needs 400.
    slowPage.delay = 400ms;
    FakeResponse slowCatalogue = FakeResponse::json(kCatalogue);
    slowCatalogue.delay = 400ms;
    setPage(slowPage);
    setCatalogue(slowCatalogue);
    auto start = std::chrono::steady_clock::now();
    info = checkForUpdate(in(20s));
    EXPECT_THAT(info.error, StartsWith("update check: GET " + site.baseUrl() + "/api/content: "));
    EXPECT_EQ(info.latestVersion, "");
    EXPECT_FALSE(info.updateNeeded);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

    // The check's own limit binds too.
    setUpdateLimits(20s, 12s);
    // The page still takes 400 ms, so the caller's 300 ms run out first although the site's share
    // is back at 12 s. Only the start of the message is compared, since which request it names
    // does not matter here.
    info = checkForUpdate(in(300ms));
    EXPECT_THAT(info.error, StartsWith("update check: "));
}

TEST_F(UpdateTest, RequestsGoDirectOnAConnectionOfTheirOwn) {
    // The proxy answers with a mark of its own, so a request that went through it would show up as
    // version 66.
    FakeServer proxy(
        [](const FakeRequest&) { return FakeResponse::text(200, R"(<span class="version">66</span>)"); });
    ScopedEnv p("HTTP_PROXY", proxy.baseUrl());
    // A name the proxy would be used for, which curl itself answers with loopback.
    setDeployment(
        {service.baseUrl(), kTestCDN, kTestToken, "http://site.localhost:" + std::to_string(site.port())});
    // Two rounds, so that a connection kept from one check to the next would show as well.
    for (int i = 0; i < 2; ++i) {
        UpdateInfo info = checkForUpdate(in(20s));
        EXPECT_EQ(info.latestVersion, "2.3");
    }
    EXPECT_EQ(proxy.requestCount(), 0u);
    EXPECT_EQ(site.requestCount(), 4u);
    // Two checks of two requests each. With any connection used again this count would be below
    // the four requests.
    EXPECT_EQ(site.connectionCount(), 4u);
}

TEST_F(UpdateTest, RedirectsAreFollowedAndTheBodyIsCutAtTwoMiB) {
    // Takes the place of the fixture's handler. It compares the path without the query, so the
    // request for id=x further down is redirected as well.
    site.setHandler([this](const FakeRequest& r) {
        if (r.path == "/app") return FakeResponse::redirect("/pages/app");
        if (r.path == "/pages/app") {
            // The mark sits beyond the first 2 MiB, so it is never seen.
            return FakeResponse::text(200,
                                      std::string(2u << 20, ' ') + R"(<span class="version">8.0</span>)");
        }
        return FakeResponse::json(kCatalogue);
    });
    UpdateInfo info = checkForUpdate(in(20s));
    EXPECT_EQ(info.latestVersion, "2.3");
    // A longer body is cut to exactly 2 MiB and still counts as success. That is why an oversized
    // catalogue shows up only as bad JSON.
    auto got = updateHTTPGet(in(20s), site.baseUrl() + "/app?id=x");
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->size(), 2u << 20);
    auto bad = updateHTTPGet(in(20s), "not an address");
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().message.empty());
}

TEST_F(UpdateTest, BindingDeliversUpdateInfoOnceAndReturnsAtOnce) {
    BridgeHarness bridge;
    Deliveries& deliveries = bridge.deliveries;
    setPage(R"(<span class="app-version">2.2</span>)");
    // The answer is itself a JSON string, hence the inner quotes. It says only that the check has
    // started; the result is delivered later under the id "u1".
    EXPECT_EQ(bridge.call("mCheckUpdate", {"u1"}), "\"ok\"");
    // Compared as text, so the order of the members is fixed too, and there is no error member
    // when the check succeeds.
    EXPECT_EQ(deliveries.wait("u1"),
              R"({"updateNeeded":false,"currentVersion":"2.2","latestVersion":"2.2","url":")" + appPage() +
                  R"("})");
    EXPECT_EQ(logLines().back(), "checkForUpdate: current=2.2 latest=2.2 updateNeeded=false");

    setPage(FakeResponse::text(404, ""));
    setCatalogue(FakeResponse::text(503, ""));
    {
        // The delay keeps the second check open long enough to see, two lines on, that the call
        // returned before anything was delivered.
        std::lock_guard<std::mutex> lock(mutex);
        catalogueResponse.delay = 300ms;
    }
    EXPECT_EQ(bridge.call("mCheckUpdate", {"u2"}), "\"ok\"");
    EXPECT_EQ(deliveries.count("u2"), 0u);
    EXPECT_EQ(deliveries.wait("u2"),
              R"({"updateNeeded":false,"currentVersion":"2.2","latestVersion":"","url":")" + appPage() +
                  R"(","error":"update check: GET )" + site.baseUrl() + R"(/api/content: HTTP 503"})");
    // Counted only after both checks are done, so a late second delivery for the first id would be
    // noticed.
    EXPECT_EQ(deliveries.count("u1"), 1u);
    EXPECT_EQ(deliveries.count("u2"), 1u);
}

}  // namespace
