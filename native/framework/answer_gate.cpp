/*
 * Numbers events with one counter across all channels and parks an answer behind the highest
 * pending number among its own channels, returning released answers to the caller instead of
 * running them.
 */
#include "framework/answer_gate.h"

#include <algorithm>

namespace velmo {

std::uint64_t AnswerGate::queued(std::uint64_t channel_id) {
  last_of_channel_[channel_id] = ++last_queued_;
  return last_queued_;
}

std::vector<AnswerGate::Answer> AnswerGate::handled(std::uint64_t sequence) {
  // A late report with a smaller number cannot move the mark back.
  last_handled_ = std::max(last_handled_, sequence);
  // Channels whose events are all handled are forgotten, so that the table
  // holds only streams in progress, not every channel the page ever made.
  std::erase_if(last_of_channel_, [this](const auto& entry) { return entry.second <= last_handled_; });
  std::vector<Answer> ready;
  std::erase_if(held_, [&](Held& entry) {
    if (entry.after > last_handled_) return false;
    ready.push_back(std::move(entry.answer));
    return true;
  });
  return ready;
}

// With channel 7 last queued at 5 and events handled up to 3, the answer is held with 5 and
// handled(5) releases it. Unknown channels leave the number at 0, which never waits.
std::optional<AnswerGate::Answer> AnswerGate::hold(const std::vector<std::uint64_t>& channel_ids, Answer answer) {
  std::uint64_t after = 0;
  for (const std::uint64_t id : channel_ids) {
    if (const auto found = last_of_channel_.find(id); found != last_of_channel_.end()) after = std::max(after, found->second);
  }
  if (after <= last_handled_) return answer;
  held_.push_back({after, std::move(answer)});
  return std::nullopt;
}

std::vector<AnswerGate::Answer> AnswerGate::release_all() {
  std::vector<Answer> ready;
  for (Held& entry : held_) ready.push_back(std::move(entry.answer));
  held_.clear();
  last_of_channel_.clear();
  return ready;
}

}  // namespace velmo
