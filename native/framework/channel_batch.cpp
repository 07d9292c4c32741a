#include "framework/channel_batch.h"

#include "framework/json.h"

namespace velmo {

std::string delivery_script(const std::vector<QueuedEvent>& events) {
  // The batch travels as one JSON text inside a string literal: the page's
  // JSON.parse reads it far faster than the script parser would read literals.
  std::string batch = "[";
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t id = events[i].channel_id;
    if (i > 0) batch += ',';
    batch += "[" + std::to_string(id) + ",[";
    for (bool first = true; i < events.size() && events[i].channel_id == id; ++i, first = false) {
      if (!first) batch += ',';
      batch += events[i].json;
    }
    batch += "]]";
  }
  batch += "]";
  return "window.velmoHost.__deliverBatch(" + Json(batch).dump() + ");";
}

}  // namespace velmo
