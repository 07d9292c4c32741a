/*
 * Wraps a command body in an Invoke whose responder writes into an Answer, runs it on the calling
 * thread and returns what was recorded. An Answer with both fields empty means that the body
 * returned without answering.
 */
#pragma once
// Calls a command body the way the dispatcher does and records its answer.
#include <memory>
#include <optional>
#include <string>

#include "framework/invoke.h"

namespace velmo::test {

struct Answer {
  std::optional<Json> resolved;
  std::optional<std::string> rejected;
};

class RecordingResponder : public Responder {
 public:
  explicit RecordingResponder(Answer& answer) : answer_(answer) {}
  void resolve(Json value) override { answer_.resolved = std::move(value); }
  void reject(const std::string& text) override { answer_.rejected = text; }

 private:
  // Refers to the local Answer of call_command, so a body under test must answer before it
  // returns.
  Answer& answer_;
};

inline Answer call_command(void (*body)(Invoke&), const std::string& name,
                           Json arguments = Json::object()) {
  Answer answer;
  InvokeBody invoke_body{std::move(arguments), false};
  Invoke invoke(name, std::move(invoke_body), std::make_shared<RecordingResponder>(answer), nullptr);
  body(invoke);
  return answer;
}

}  // namespace velmo::test
