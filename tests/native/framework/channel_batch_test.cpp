/*
 * Checks the script that hands a batch of channel events to the page, by taking its argument out
 * of the call and comparing the decoded value.
 */
#include <gtest/gtest.h>

#include "framework/channel_batch.h"
#include "framework/json.h"

namespace velmo {
namespace {

TEST(ChannelBatch, GroupsConsecutiveEventsPerChannelAndKeepsOrder) {
  const std::string script = delivery_script({{1, "1"}, {1, "2"}, {2, "\"a\u2028\""}, {1, "3"}});
  const std::string prefix = "window.velmoHost.__deliverBatch(";
  ASSERT_EQ(script.rfind(prefix, 0), 0u);
  ASSERT_EQ(script.substr(script.size() - 2), ");");
  // The argument is a JSON string that itself holds JSON, so it is parsed twice.
  const Json literal = Json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
  EXPECT_EQ(Json::parse(literal.get<std::string>()), Json::parse(R"([[1,[1,2]],[2,["a\u2028"]],[1,[3]]])"));
}

}  // namespace
}  // namespace velmo
