#include <gtest/gtest.h>

#include "framework/channel_batch.h"

namespace velmo {
namespace {

TEST(ChannelBatch, GroupsConsecutiveEventsPerChannelAndKeepsOrder) {
  const std::string script = delivery_script({{1, "1"}, {1, "2"}, {2, "\"a\""}, {1, "3"}});
  EXPECT_EQ(script,
            "window.velmoHost.__deliver(1,[1,2]);window.velmoHost.__deliver(2,[\"a\"]);"
            "window.velmoHost.__deliver(1,[3]);");
  EXPECT_EQ(delivery_script({}), "");
}

}  // namespace
}  // namespace velmo
