#pragma once
// An ordered channel from a native task to a handler in the page.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "byte_sizes.h"
#include "json.h"

namespace velmo {

// Receives serialised events for a page; the web view's implementation queues
// them and delivers them on the main thread in the order they were sent. It
// also holds the bytes that the page sent ahead of its calls.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Returns false when the page the channel belonged to is gone.
  virtual bool deliver(std::uint64_t channel_id, std::string event_json) = 0;
  // The bytes the page sent under the id, handed over once; nothing when
  // they did not all come.
  virtual std::optional<Bytes> take_call_bytes(std::string_view) { return std::nullopt; }
};

class Channel {
 public:
  Channel(std::uint64_t id, std::shared_ptr<ChannelSink> sink) : id_(id), sink_(std::move(sink)) {}

  std::uint64_t id() const { return id_; }
  // Thread-safe; a send to a page that is gone is dropped and reports false.
  bool send(const Json& event) const { return sink_ && sink_->deliver(id_, event.dump()); }

 private:
  std::uint64_t id_;
  std::shared_ptr<ChannelSink> sink_;
};

// The text form a page channel takes when sent as an argument: "__CHANNEL__:<id>".
inline constexpr const char* kChannelPrefix = "__CHANNEL__:";

}  // namespace velmo
