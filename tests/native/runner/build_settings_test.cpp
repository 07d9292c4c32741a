// The runner built with its installer address and usage host pointed at a
// local fixture: the installer really runs through bash and curl, and the
// usage request goes to the configured host and checks its certificate.
#include <gtest/gtest.h>

#include "fixture_server.h"
#include "runner/setup_run.h"
#include "runner/usage.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::ScopedEnv;

class LocalHostsBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_ = new test::TestTls();
    server_ = new test::FixtureServer("usage-api.mjs", {tls_->cert(), tls_->key(), LOCAL_FIXTURE_HOST, LOCAL_FIXTURE_PORT});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tls_;
  }
  ScopedEnv no_https_proxy_{"https_proxy", std::nullopt};
  ScopedEnv no_https_proxy_upper_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv no_all_proxy_{"all_proxy", std::nullopt};
  ScopedEnv no_all_proxy_upper_{"ALL_PROXY", std::nullopt};

  static test::TestTls* tls_;
  static test::FixtureServer* server_;
};

test::TestTls* LocalHostsBuild::tls_ = nullptr;
test::FixtureServer* LocalHostsBuild::server_ = nullptr;

TEST_F(LocalHostsBuild, InstallClaudeFetchesAndRunsTheInstallerScript) {
  // Only curl, the installer's own fetcher, is told to trust the test CA.
  ScopedEnv trust("CURL_CA_BUNDLE", tls_->ca());
  auto sink = std::make_shared<test::RecordingSink>();
  EXPECT_EQ(install_claude(Channel(1, sink)).value(), "installed");
  std::vector<std::string> messages;
  for (const Json& event : sink->events()) {
    if (event["type"] == "progress") messages.push_back(event["message"]);
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"Done", "Installing Claude Code from the local fixture", "installer note"}));
  EXPECT_EQ(sink->texts().back(), R"({"success":true,"type":"done"})");
}

TEST_F(LocalHostsBuild, InstallClaudeFailsWhenTheInstallerHostIsNotTrusted) {
  ScopedEnv trust("CURL_CA_BUNDLE", std::nullopt);
  auto sink = std::make_shared<test::RecordingSink>();
  EXPECT_EQ(install_claude(Channel(1, sink)).error(), "Installation failed");
  EXPECT_EQ(sink->texts().back(), R"({"success":false,"type":"done"})");
}

TEST_F(LocalHostsBuild, GetUsageAsksTheConfiguredHostAndChecksItsCertificate) {
  test::ScratchDir home;
  ScopedEnv home_env("HOME", home.path().string());
  test::write_file(home.path() / ".claude/.credentials.json", R"({"claudeAiOauth":{"accessToken":"t"}})");
  const Result<Json> usage = get_usage();
  ASSERT_FALSE(usage.ok());
  // A TLS answer from the fixture's address, refused for its untrusted issuer.
  EXPECT_TRUE(usage.error().starts_with("API request failed: SSL certificate problem")) << usage.error();
}

}  // namespace
}  // namespace velmo::runner
