#include "framework/url_rule.h"

#include <regex>

namespace velmo {

bool url_allowed_to_open(const std::string& url) {
  static const std::regex rule(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
  return std::regex_search(url, rule);
}

}  // namespace velmo
