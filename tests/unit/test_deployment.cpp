// Deployment values: the build's values and an installation's deployment.json over them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "deployment.h"
#include "testutil.h"

using ::testing::HasSubstr;

namespace {

class DeploymentTest : public ::testing::Test {
  protected:
    TempDir dir;
    // A copy, so it keeps the build's values while the tests load others.
    Deployment builtIn;

    void SetUp() override {
        // The values belong to the process and outlast a test. Loading a path that does not exist
        // is relied on to bring back the build's values, whatever an earlier test had set.
        loadDeployment((dir / "absent.json").string());
        builtIn = deployment();
    }
    // Loads `text` as the file and answers what was reported on standard error.
    std::string loadText(const std::string& text) {
        // Each call overwrites the same file, so a second load in one test also shows whether
        // values of the first linger.
        writeFile(dir / "deployment.json", text);
        ::testing::internal::CaptureStderr();
        loadDeployment((dir / "deployment.json").string());
        return ::testing::internal::GetCapturedStderr();
    }
};

TEST_F(DeploymentTest, BuiltInValuesHaveTheirForms) {
    EXPECT_THAT(builtIn.vasl_api_base, ::testing::StartsWith("http"));
    // The API base has no slash at its end and the CDN base has one. Values from a file are
    // brought to the same forms, as the next test checks.
    EXPECT_NE(builtIn.vasl_api_base.back(), '/');
    EXPECT_EQ(builtIn.vasl_cdn_base.back(), '/');
    EXPECT_FALSE(builtIn.vasl_default_token.empty());
    EXPECT_FALSE(builtIn.update_site_base.empty());
}

TEST_F(DeploymentTest, FileMembersOverrideOneByOne) {
    // Member names match in any letter case here, and an unknown member is passed over without a
    // report.
    EXPECT_EQ(
        loadText(R"({"vasl_api_base":"https://api.example/","Vasl_Default_Token":"tok.en.x","other":1})"),
        "");
    EXPECT_EQ(deployment().vasl_api_base, "https://api.example");
    EXPECT_EQ(deployment().vasl_default_token, "tok.en.x");
    EXPECT_EQ(deployment().vasl_cdn_base, builtIn.vasl_cdn_base);
    EXPECT_EQ(deployment().update_site_base, builtIn.update_site_base);

    // null and "" both count as not given. The token falls back to the build's value and not to
    // "tok.en.x" from the load before, so every load starts from the build's values.
    EXPECT_EQ(
        loadText(R"({"vasl_cdn_base":"https://cdn.example/files","update_site_base":"https://up.example",
                           "vasl_api_base":null,"vasl_default_token":""})"),
        "");
    EXPECT_EQ(deployment().vasl_cdn_base, "https://cdn.example/files/");
    EXPECT_EQ(deployment().update_site_base, "https://up.example");
    EXPECT_EQ(deployment().vasl_api_base, builtIn.vasl_api_base);
    EXPECT_EQ(deployment().vasl_default_token, builtIn.vasl_default_token);
}

TEST_F(DeploymentTest, PlainHttpIsAcceptedOnlyForLoopback) {
    EXPECT_EQ(
        loadText(R"({"vasl_api_base":"http://127.0.0.1:9000","vasl_cdn_base":"http://localhost:9000/f/"})"),
        "");
    EXPECT_EQ(deployment().vasl_api_base, "http://127.0.0.1:9000");
    EXPECT_EQ(deployment().vasl_cdn_base, "http://localhost:9000/f/");

    // A refused address costs only its own member: both bad ones are reported by name, while the
    // update site beside them is still taken.
    std::string reported =
        loadText(R"({"vasl_api_base":"http://api.example","vasl_cdn_base":"ftp://cdn.example/",
                                        "update_site_base":"https://up.example"})");
    EXPECT_THAT(reported, HasSubstr("vasl_api_base"));
    EXPECT_THAT(reported, HasSubstr("vasl_cdn_base"));
    EXPECT_EQ(deployment().vasl_api_base, builtIn.vasl_api_base);
    EXPECT_EQ(deployment().vasl_cdn_base, builtIn.vasl_cdn_base);
    EXPECT_EQ(deployment().update_site_base, "https://up.example");
}

TEST_F(DeploymentTest, UnreadableOrMalformedFilesAreReportedAndIgnoredWhole) {
    // In the third text the token is valid, but the number given for the API base discards the
    // whole file, so "t" must not appear. An empty file counts as malformed too.
    for (const char* text : {"{not json", "[1]", R"({"vasl_api_base":7,"vasl_default_token":"t"})", ""}) {
        SCOPED_TRACE(text);
        std::string reported = loadText(text);
        EXPECT_THAT(reported, HasSubstr("deployment.json"));
        EXPECT_EQ(deployment().vasl_default_token, builtIn.vasl_default_token);
        EXPECT_EQ(deployment().vasl_api_base, builtIn.vasl_api_base);
    }
    // A folder exists but cannot be read as a file, which unlike the absent path in SetUp must be
    // reported.
    std::filesystem::create_directory(dir / "folder.json");
    ::testing::internal::CaptureStderr();
    loadDeployment((dir / "folder.json").string());
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("folder.json"));
    EXPECT_EQ(deployment().vasl_api_base, builtIn.vasl_api_base);
}

TEST_F(DeploymentTest, AReferenceHandedOutStaysValidWhenTheValuesChange) {
    // A reference on purpose: a copy would pass even if setDeployment wrote over the object that
    // callers still hold.
    const Deployment& before = deployment();
    // The values go in by position, in the order in which Deployment declares its members.
    setDeployment({"https://a.example", "https://b.example/", "t", "https://c.example"});
    EXPECT_EQ(before.vasl_api_base, builtIn.vasl_api_base);
    // Holders of an old reference keep the old values; only a new call to deployment() gives the
    // new ones.
    EXPECT_EQ(deployment().vasl_api_base, "https://a.example");
}

}  // namespace
