// The manifest's rules and the version order, without a network.
#include <gtest/gtest.h>

#include "framework/json.h"
#include "framework/updater/manifest.h"

namespace velmo::updater {
namespace {

// Feeds hand-written JSON text to parse_manifest and checks which bodies it accepts and which
// error it gives for the others. Accepted manifests go on to is_offered, together with the running
// version and, in some cases, an already installed one. The first two tests are tables with one
// row per rule, so a new rule needs only a new row.
TEST(ManifestTest, OffersOnlyVersionsAboveTheRunningAndTheInstalledOne) {
  struct Case {
    const char* offered;
    const char* running;
    // An installed version raises the bar above the running one: with 1.0.63 running and 1.0.64
    // installed, 1.0.64 is refused and 1.0.65 is offered.
    std::optional<const char*> installed;
    bool expected;
  } cases[] = {
      {"1.0.64", "1.0.63", std::nullopt, true},   {"1.0.63", "1.0.63", std::nullopt, false},
      {"0.9.99", "1.0.63", std::nullopt, false},  {"1.0.10", "1.0.9", std::nullopt, true},
      {"2.0.0", "1.99.99", std::nullopt, true},   {"1.0.64", "1.0.63", "1.0.64", false},
      {"1.0.65", "1.0.63", "1.0.64", true},
  };
  for (const Case& c : cases) {
    const std::string body = Json{{"version", c.offered}, {"url", "https://h/p"}, {"signature", "c2ln"}}.dump();
    Result<Manifest> manifest = parse_manifest(body);
    // Fatal on purpose, because the manifest is dereferenced below.
    ASSERT_TRUE(manifest) << manifest.error();
    const std::optional<Version> installed = c.installed ? parse_version(*c.installed) : std::nullopt;
    EXPECT_EQ(is_offered(*manifest, *parse_version(c.running), installed), c.expected)
        << c.offered << " over " << c.running;
  }
}

TEST(ManifestTest, RejectsManifestsWithoutAUsableVersionHttpsUrlOrSignature) {
  struct Case {
    const char* body;
    // Only a part of the message, looked up with find, so the wording around it may change.
    const char* error;
  } cases[] = {
      {R"({"version":"1.0","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"v1.0.64","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"1.0.64-beta","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"01.0.64","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"1.00.64","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"1.0.064","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"1.-1.64","url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":1064,"url":"https://h/p","signature":"c2ln"})", "no valid version"},
      {R"({"version":"1.0.64","signature":"c2ln"})", "no https package url"},
      {R"({"version":"1.0.64","url":"http://h/p","signature":"c2ln"})", "no https package url"},
      {R"({"version":"1.0.64","url":"https://","signature":"c2ln"})", "no https package url"},
      {R"({"version":"1.0.64","url":"https://h/p"})", "no signature"},
      {R"({"version":"1.0.64","url":"https://h/p","signature":""})", "no signature"},
      {"<html>not json</html>", "not valid JSON"},
      {"\xff\xfe{}", "not valid JSON"},
      {"[1,2,3]", "not a JSON object"},
  };
  for (const Case& c : cases) {
    Result<Manifest> manifest = parse_manifest(c.body);
    ASSERT_FALSE(manifest) << c.body;
    EXPECT_NE(manifest.error().find(c.error), std::string::npos) << c.body << ": " << manifest.error();
  }
}

TEST(ManifestTest, DeeplyNestedManifestIsRejectedWithoutCrashing) {
  // The brackets balance, so the text is well-formed JSON 100000 levels deep. A parser that
  // recurses once per level could run out of stack here instead of returning an error.
  const std::string body = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(parse_manifest(body));
}

}  // namespace
}  // namespace velmo::updater
