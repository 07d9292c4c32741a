#pragma once
// Holds a command's answer until the page has handled every event queued
// before it on the call's own channels. Events are numbered in queue order;
// the page reports how far it has handled them. An answer whose channels have
// nothing pending (or a call without channels) goes at once, however much
// other channels stream. Not thread-safe: the owner locks.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace velmo {

class AnswerGate {
 public:
  using Answer = std::function<void()>;

  // An event for the channel was queued; gives its sequence number.
  std::uint64_t queued(std::uint64_t channel_id);
  // Every event up to and including `sequence` has been handled; gives the
  // answers that may go now, in the order they were held.
  std::vector<Answer> handled(std::uint64_t sequence);
  // Keeps the answer while an event of one of the channels is pending, else
  // hands it back to be sent at once.
  std::optional<Answer> hold(const std::vector<std::uint64_t>& channel_ids, Answer answer);
  // The page is gone: every held answer may go.
  std::vector<Answer> release_all();

 private:
  struct Held {
    std::uint64_t after;  // released once this event has been handled
    Answer answer;
  };

  std::uint64_t last_queued_ = 0;
  std::uint64_t last_handled_ = 0;
  std::map<std::uint64_t, std::uint64_t> last_of_channel_;  // only channels with pending events
  std::vector<Held> held_;
};

}  // namespace velmo
