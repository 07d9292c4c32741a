// Sign-in state and the usage request against a local HTTPS fixture.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "fixture_server.h"
#include "runner/usage.h"
#include "runner_test_support.h"

namespace velmo::runner {
namespace {

using test::ScopedEnv;
namespace fs = std::filesystem;

constexpr const char* kToken = "sk-ant-oat01-test-token-Zq9";

class UsageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tls_ = new test::TestTls();
    server_ = new test::FixtureServer("usage-api.mjs", {tls_->cert(), tls_->key()});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete tls_;
  }

  // Ambient proxy settings must not send loopback requests elsewhere.
  ScopedEnv no_https_proxy_{"https_proxy", std::nullopt};
  ScopedEnv no_https_proxy_upper_{"HTTPS_PROXY", std::nullopt};
  ScopedEnv no_all_proxy_{"all_proxy", std::nullopt};
  ScopedEnv no_all_proxy_upper_{"ALL_PROXY", std::nullopt};
  test::ScratchDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};

  void credentials(const std::string& text) { test::write_file(home_.path() / ".claude/.credentials.json", text); }
  void signed_in(const std::string& token = kToken) {
    credentials(Json{{"claudeAiOauth", {{"accessToken", token}, {"expiresAt", 1}}}}.dump());
  }
  static UsageEndpoint endpoint(const std::string& route) {
    return {"https://127.0.0.1:" + std::to_string(server_->port()) + "/" + route, tls_->ca()};
  }

  static test::TestTls* tls_;
  static test::FixtureServer* server_;
};

test::TestTls* UsageTest::tls_ = nullptr;
test::FixtureServer* UsageTest::server_ = nullptr;

TEST_F(UsageTest, AuthStateComesFromTheCredentialsFileThenTheEnvironment) {
  struct Case {
    const char* name;
    enum { None, File, Folder } credentials;
    std::optional<std::string> api_key;
    Json expected;
  } cases[] = {
      {"nothing", Case::None, std::nullopt, {{"authenticated", false}, {"method", "none"}}},
      {"an empty key counts", Case::None, "", {{"authenticated", true}, {"method", "api_key"}}},
      {"a key that is not UTF-8 does not", Case::None, "\xff", {{"authenticated", false}, {"method", "none"}}},
      {"the file wins over the key", Case::File, "sk", {{"authenticated", true}, {"method", "subscription"}}},
      {"a folder of that name counts", Case::Folder, std::nullopt, {{"authenticated", true}, {"method", "subscription"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path() / ".claude");
    if (c.credentials == Case::File) credentials("{}");
    if (c.credentials == Case::Folder) fs::create_directories(home_.path() / ".claude/.credentials.json");
    ScopedEnv key("ANTHROPIC_API_KEY", c.api_key);
    EXPECT_EQ(check_claude_auth(), c.expected);
  }
}

TEST_F(UsageTest, CredentialsFileCases) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file; "<folder>": a folder
    std::string rejects;              // empty: the request is sent
  } cases[] = {
      {"missing", std::nullopt, "Failed to read credentials file: No such file or directory"},
      {"a folder", "<folder>", "Failed to read credentials file: Is a directory"},
      {"not UTF-8", "{\"claudeAiOauth\":{\"accessToken\":\"\xff\"}}", "Failed to read credentials file: stream did not contain valid UTF-8"},
      {"empty", "", "No Claude Code credentials found"},
      {"three line feeds", "\n\n\n", "No Claude Code credentials found"},
      {"not JSON", "not json",
       "Failed to parse credentials: parse error at line 1, column 2: syntax error while parsing value - invalid literal"},
      {"token as a number", R"({"claudeAiOauth":{"accessToken":42}})", "No accessToken found in credentials"},
      {"oauth not an object", R"({"claudeAiOauth":"token"})", "No accessToken found in credentials"},
      {"no oauth member", R"({"accessToken":"x"})", "No accessToken found in credentials"},
      {"an array", R"([{"claudeAiOauth":{"accessToken":"x"}}])", "No accessToken found in credentials"},
      {"a token with a line break", R"({"claudeAiOauth":{"accessToken":"a\r\nX-Injected: 1"}})",
       "API request failed: invalid Authorization header value"},
      {"blanks around are fine", "\n  {\"claudeAiOauth\":{\"accessToken\":\"t\"}}  \n", ""},
      {"an empty token is used as it is", R"({"claudeAiOauth":{"accessToken":""}})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.path() / ".claude");
    if (c.file == "<folder>") {
      fs::create_directories(home_.path() / ".claude/.credentials.json");
    } else if (c.file) {
      credentials(*c.file);
    }
    const Result<Json> usage = get_usage(endpoint("ok"));
    if (c.rejects.empty()) {
      EXPECT_TRUE(usage.ok()) << usage.error();
    } else {
      EXPECT_EQ(usage.ok() ? "resolved" : usage.error(), c.rejects);
    }
  }
}

TEST_F(UsageTest, ABrokenCredentialsFileNeverQuotesTheToken) {
  credentials(std::string(R"({"claudeAiOauth":{"accessToken":")") + kToken);
  const Result<Json> usage = get_usage(endpoint("ok"));
  ASSERT_FALSE(usage.ok());
  EXPECT_TRUE(usage.error().starts_with("Failed to parse credentials: parse error at line 1, column ")) << usage.error();
  EXPECT_EQ(usage.error().find("sk-ant"), std::string::npos) << usage.error();
}

TEST_F(UsageTest, SendsTheThreeHeadersInOrder) {
  signed_in();
  const Json headers = get_usage(endpoint("headers")).value();
  std::vector<std::pair<std::string, std::string>> sent;
  for (std::size_t i = 0; i + 1 < headers.size(); i += 2) {
    const std::string name = headers[i];
    if (name == "Authorization" || name == "Accept" || name == "anthropic-beta") sent.emplace_back(name, headers[i + 1]);
  }
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sent, (Headers{{"Authorization", std::string("Bearer ") + kToken},
                           {"Accept", "application/json"},
                           {"anthropic-beta", "oauth-2025-04-20"}}));
}

TEST_F(UsageTest, AnswersByStatusAndBody) {
  signed_in();
  const Json report = Json::parse(
      R"({"five_hour":{"utilization":12.5,"resets_at":"2026-01-01T05:00:00Z"},)"
      R"("seven_day":{"utilization":40,"resets_at":"2026-01-07T00:00:00Z"},"seven_day_opus":null,"zeta":[3,2,1]})");
  struct Case {
    const char* route;
    std::optional<Json> resolves;
    std::string rejects;
  } cases[] = {
      {"ok", report, ""},
      {"null", Json(nullptr), ""},
      {"unauthorized", std::nullopt, "API returned status 401 Unauthorized"},
      {"odd-status", std::nullopt, "API returned status 599 <unknown status code>"},
      {"missing-route", std::nullopt, "API returned status 404 Not Found"},
      {"no-content", std::nullopt,
       "Failed to parse response: parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"not-json", std::nullopt,
       "Failed to parse response: parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
      {"deep", std::nullopt, "Failed to parse response: nested deeper than 512 levels"},
      {"sized/1048577", std::nullopt, "Failed to parse response: the answer is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    const Result<Json> usage = get_usage(endpoint(c.route));
    if (c.resolves) {
      ASSERT_TRUE(usage.ok()) << usage.error();
      EXPECT_EQ(usage.value(), *c.resolves);
    } else {
      EXPECT_EQ(usage.ok() ? "resolved" : usage.error(), c.rejects);
    }
  }
  const Result<Json> largest = get_usage(endpoint("sized/1048576"));
  ASSERT_TRUE(largest.ok()) << largest.error();
  EXPECT_EQ(largest.value()["pad"].get<std::string>().size(), 1048576u - 10);
}

TEST_F(UsageTest, ChecksTheServerCertificate) {
  signed_in();
  UsageEndpoint untrusted = endpoint("ok");
  untrusted.ca_file.clear();
  const Result<Json> usage = get_usage(untrusted);
  ASSERT_FALSE(usage.ok());
  EXPECT_TRUE(usage.error().starts_with("API request failed: SSL certificate problem")) << usage.error();
}

TEST_F(UsageTest, GivesUpAfterTenSeconds) {
  signed_in();
  const auto started = std::chrono::steady_clock::now();
  // Both wait out the same ten seconds.
  auto silent = std::async(std::launch::async, [] { return get_usage(endpoint("silent")); });
  auto stalled = std::async(std::launch::async, [] { return get_usage(endpoint("stall-body")); });
  const std::string before_answer = silent.get().error();
  const std::string during_body = stalled.get().error();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(9900));
  EXPECT_TRUE(before_answer.starts_with("API request failed: Operation timed out after 1")) << before_answer;
  EXPECT_TRUE(during_body.starts_with("Failed to parse response: Operation timed out after 1")) << during_body;
}

TEST_F(UsageTest, HonoursTheProxySettings) {
  signed_in();
  const auto tunnels = [] { return get_usage(endpoint("tunnels")).value()["count"].get<int>(); };
  const int before = tunnels();
  {
    ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(server_->port(1)));
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    EXPECT_TRUE(get_usage(endpoint("ok")).ok());
  }
  EXPECT_EQ(tunnels(), before + 1);
}

TEST_F(UsageTest, TheTokenNeverReachesTheStandardStreamsOrTheAnswer) {
  signed_in();
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::string answers;
  for (const char* route : {"ok", "unauthorized", "no-content", "missing-route"}) {
    const Result<Json> usage = get_usage(endpoint(route));
    answers += usage.ok() ? usage.value().dump() : usage.error();
  }
  const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed.find(kToken), std::string::npos);
  EXPECT_EQ(answers.find(kToken), std::string::npos);
}

}  // namespace
}  // namespace velmo::runner
