#pragma once
// Turns queued channel events into one script evaluation for the page.
#include <cstdint>
#include <string>
#include <vector>

namespace velmo {

struct QueuedEvent {
  std::uint64_t channel_id;
  std::string json;
  std::uint64_t sequence = 0;  // its place among all events of the page
};

// One evaluation for a batch; consecutive events of one channel are grouped
// and the order is kept.
std::string delivery_script(const std::vector<QueuedEvent>& events);

}  // namespace velmo
