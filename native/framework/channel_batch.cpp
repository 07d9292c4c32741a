#include "framework/channel_batch.h"

namespace velmo {

std::string delivery_script(const std::vector<QueuedEvent>& events) {
  std::string script;
  for (std::size_t i = 0; i < events.size();) {
    const std::uint64_t id = events[i].channel_id;
    script += "window.velmoHost.__deliver(" + std::to_string(id) + ",[";
    for (bool first = true; i < events.size() && events[i].channel_id == id; ++i, first = false) {
      if (!first) script += ',';
      script += events[i].json;
    }
    script += "]);";
  }
  return script;
}

}  // namespace velmo
