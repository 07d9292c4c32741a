/*
 * Checks url_allowed_to_open from two sides: a table of short addresses with the verdict for each,
 * then links with a very long tail, which must still get the right verdict.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/url_rule.h"

namespace velmo {
namespace {

TEST(UrlRule, OpensOnlyWordAddressesOfFourSchemes) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/x", true}, {"http://a.b", true},        {"mailto:someone@x.org", true},
      {"tel:123456", true},            {"file:///etc/passwd", false}, {"https://-bad.com", false},
      {"javascript:alert(1)", false}, {"https://", false},          {"ftp://host/file", false},
      {"velmo://localhost/x", false},  {"https://a", false},         {"https://ab", true},
      {"tel:1", false},                {"https://a\nb", false},       {"https://a\rb", false},
      {"http://_x", true},             {"HTTPS://ab", false},        {"https://\xc3\xa9t\xc3\xa9", false},
      {"mailto:a b", true},            {"https:// a", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_allowed_to_open(url), allowed) << url;
}

// Answers can hold links tens of thousands of characters long; checking one
// must not recurse once per character.
TEST(UrlRule, AOneMegabyteLinkIsCheckedWithoutCrashing) {
  // 1 << 20 is 1,048,576 characters, appended after the scheme.
  const std::string tail(1 << 20, 'a');
  EXPECT_TRUE(url_allowed_to_open("https://example.com/" + tail));
  EXPECT_FALSE(url_allowed_to_open("ftp://example.com/" + tail));
  EXPECT_TRUE(url_allowed_to_open("mailto:" + tail));
}

}  // namespace
}  // namespace velmo
