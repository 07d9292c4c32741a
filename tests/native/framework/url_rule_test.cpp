#include <gtest/gtest.h>

#include "framework/url_rule.h"

namespace velmo {
namespace {

TEST(UrlRule, OpensOnlyWordAddressesOfFourSchemes) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/x", true}, {"http://a.b", true},        {"mailto:someone@x.org", true},
      {"tel:123456", true},            {"file:///etc/passwd", false}, {"https://-bad.com", false},
      {"javascript:alert(1)", false}, {"https://", false},          {"ftp://host/file", false},
      {"velmo://localhost/x", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(url_allowed_to_open(url), allowed) << url;
}

}  // namespace
}  // namespace velmo
