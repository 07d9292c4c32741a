// Answers follow the events queued before them on their own channels, and
// nothing else: another channel's stream never holds them.
#include <gtest/gtest.h>

#include <string>

#include "framework/answer_gate.h"

namespace velmo {
namespace {

// Records the names of answers in the order they run. Each answer captures this object's address,
// so it must stay in place until the gate has given back or dropped the answers.
struct Sent {
  std::vector<std::string> answers;
  AnswerGate::Answer answer(std::string name) {
    return [this, name] { answers.push_back(name); };
  }
  void run(std::vector<AnswerGate::Answer> ready) {
    for (auto& answer : ready) answer();
  }
  void hold(AnswerGate& gate, std::vector<std::uint64_t> channels, std::string name) {
    // The gate hands the answer back when there is nothing to wait for, and it runs here at once.
    // Otherwise the gate keeps it until handled or release_all returns it.
    if (auto now = gate.hold(channels, answer(name))) (*now)();
  }
};

TEST(AnswerGate, ACallWithoutChannelsAnswersAtOnceWhileAnotherChannelStreams) {
  AnswerGate gate;
  Sent sent;
  for (int i = 0; i < 1000; ++i) gate.queued(1);
  sent.hold(gate, {}, "stop");
  sent.hold(gate, {2}, "other run");
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"stop", "other run"}));
}

TEST(AnswerGate, AnAnswerWaitsForTheLastEventOfItsChannelQueuedBeforeIt) {
  AnswerGate gate;
  Sent sent;
  gate.queued(1);
  const std::uint64_t last = gate.queued(1);
  const std::uint64_t other = gate.queued(2);
  sent.hold(gate, {1}, "run 1");
  gate.queued(1);  // after the answer: not waited for

  // Handling everything before the awaited event is not enough; the answer is released only when
  // that very number is reached.
  sent.run(gate.handled(last - 1));
  EXPECT_TRUE(sent.answers.empty());
  sent.run(gate.handled(last));
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"run 1"}));
  EXPECT_LT(last, other);
}

TEST(AnswerGate, ACallWithSeveralChannelsWaitsForTheLatestOfThem) {
  AnswerGate gate;
  Sent sent;
  const std::uint64_t first = gate.queued(1);
  const std::uint64_t second = gate.queued(2);
  // The later event belongs to the channel listed first, so waiting on the last listed channel
  // would release too early.
  sent.hold(gate, {2, 1}, "both");
  sent.run(gate.handled(first));
  EXPECT_TRUE(sent.answers.empty());
  sent.run(gate.handled(second));
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"both"}));
}

TEST(AnswerGate, HeldAnswersGoInTheirOrderOnceHandledAndAllGoWhenThePageIsGone) {
  AnswerGate gate;
  Sent sent;
  const std::uint64_t a = gate.queued(1);
  const std::uint64_t b = gate.queued(2);
  sent.hold(gate, {2}, "b");
  sent.hold(gate, {1}, "a");
  // Reporting b as handled covers the lower number a too, so both answers are released, in the
  // order they were held and not in the order of their events.
  sent.run(gate.handled(b));
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"b", "a"}));
  EXPECT_LT(a, b);

  gate.queued(3);
  sent.hold(gate, {3}, "c");
  // The event on channel 3 is never reported as handled; release_all gives out the answer
  // regardless.
  sent.run(gate.release_all());
  EXPECT_EQ(sent.answers, (std::vector<std::string>{"b", "a", "c"}));
  // A channel whose events are all handled holds nothing later.
  sent.hold(gate, {1}, "d");
  EXPECT_EQ(sent.answers.back(), "d");
}

}  // namespace
}  // namespace velmo
