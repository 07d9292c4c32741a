#pragma once
// One command call from the page: its name, its arguments and the single answer.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sizes.h"
#include "channel.h"
#include "json.h"
#include "result.h"

namespace velmo {

class App;

// Settles a call exactly once; later answers are ignored. Thread-safe.
// An answer is a JSON value, or a binary value (Json::binary) holding bytes
// that the page receives as bytes, never as numbers.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(Json value) = 0;
  virtual void reject(const std::string& text) = 0;
};

// A responder that answers the page with text: a JSON answer, or a rejection
// as plain text; a binary answer goes as its bytes. An answer that cannot be
// written as JSON (a text member that is not UTF-8) rejects the call instead.
class TextResponder : public Responder {
 public:
  void resolve(Json value) final;
  void reject(const std::string& text) final;

 protected:
  // Called once: success true with the JSON text, false with the rejection.
  virtual void send(bool success, std::string body) = 0;
  // Called once instead of send for a binary answer.
  virtual void send_bytes(Bytes bytes) = 0;

 private:
  std::atomic<bool> answered_{false};
};

// What the page sent: one JSON object of named arguments, or raw bytes.
struct InvokeBody {
  Json arguments = Json::object();
  bool is_bytes = false;
};

// Reads a command's posted body. Raw bytes stay raw; text that is not JSON
// reads as no arguments, so each required key is refused by name; a body
// nested deeper than kMaxJsonDepth is refused as a whole.
Result<InvokeBody> read_invoke_body(const std::string& command, std::string_view text, bool is_bytes);

class Invoke {
 public:
  Invoke(std::string command, InvokeBody body, std::shared_ptr<Responder> responder,
         std::shared_ptr<ChannelSink> channels, App* app = nullptr);

  const std::string& command() const { return command_; }
  App& app() const { return *app_; }

  // Argument readers: each gives the value or the framework's refusal text
  // naming the key and the command. Optional ones treat null as absent.
  Result<std::string> text(std::string_view key) const;
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::uint32_t> u32(std::string_view key) const;
  Result<std::optional<std::uint32_t>> optional_u32(std::string_view key) const;
  Result<std::optional<bool>> optional_bool(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  // Bytes come as a JSON array of numbers, or as the reference to bytes that
  // the page sent ahead of the call, which are handed over once.
  Result<Bytes> bytes(std::string_view key) const;
  Result<Channel> channel(std::string_view key) const;
  Result<Json> json(std::string_view key) const;

  // Runs a body with this call: an exception that escapes it rejects the
  // call instead of ending the program. The body may move the call away.
  void run_guarded(const std::function<void(Invoke&)>& body);

  void resolve(Json value) const { responder_->resolve(std::move(value)); }
  void reject(const std::string& text) const { responder_->reject(text); }
  // Answers with a body's outcome.
  void answer(Result<Json> outcome) const;

 private:
  // The raw argument, or the refusal text; nullptr inside means missing/null.
  Result<const Json*> raw(std::string_view key, bool required) const;
  std::string refusal(std::string_view key, const std::string& description) const;

  std::string command_;
  InvokeBody body_;
  std::shared_ptr<Responder> responder_;
  std::shared_ptr<ChannelSink> channels_;
  App* app_;
};

// Describes a JSON value the way a mismatch text quotes it, e.g. `string "5"`.
std::string describe_json_value(const Json& value);

// Quotes a value from the page in a refusal, never the whole of it: an array
// or object by its kind alone, a long text by its first bytes. An argument may
// be megabytes long, or nested far too deep to write out.
std::string quote_json_value(const Json& value);

}  // namespace velmo
