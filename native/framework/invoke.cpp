/*
 * Reads the arguments of a page's call by type and carries one answer back. read_invoke_body turns
 * the text into a JSON object; the typed readers of Invoke then find their key through raw and
 * report a mismatch as a Failure holding the text for the page, rather than throwing. Exceptions
 * from a command body are turned into a rejection by run_guarded. On the way back, TextResponder
 * sends the first answer and drops later ones.
 */
#include "framework/invoke.h"

#include "framework/call_bytes.h"

#include <limits>

namespace velmo {

namespace {

// Refusals quote at most this many bytes of a text argument.
constexpr std::size_t kQuotedTextBytes = 64;

// The library stores signed and unsigned integers apart. Reading 18446744073709551615 as signed
// would print -1.
std::string integer_text(const Json& value) {
  return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                    : std::to_string(value.get<std::int64_t>());
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_json_value(value) + ", expected " + std::string(expected);
}

// An integer in [0, max], or the mismatch description.
Result<std::uint64_t> bounded_unsigned(const Json& value, std::uint64_t max, std::string_view name) {
  // A float is refused by type even when whole: 3.0 is an invalid type, while 300 for a "u8" is an
  // invalid value.
  if (!value.is_number_integer()) return Failure{invalid_type(value, name)};
  // The sign is tested before the cast, because -1 cast to unsigned becomes the largest 64-bit
  // number and would pass if max were that large.
  if (value.is_number_unsigned() ? value.get<std::uint64_t>() > max : value.get<std::int64_t>() < 0 ||
                                                                          static_cast<std::uint64_t>(value.get<std::int64_t>()) > max) {
    return Failure{invalid_value(value, name)};
  }
  return value.get<std::uint64_t>();
}

// Replaces invalid UTF-8 instead of throwing, so that a refusal can quote whatever text it was
// given.
std::string dump_lossy(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The first bytes of a text, cut before a character rather than inside one.
std::string text_prefix(const std::string& text, std::size_t bytes) {
  // UTF-8 continuation bytes have the top bits 10, and the cut steps back while it stands on one.
  // If a two-byte character fills positions 63 and 64, a cut at 64 moves to 63 and leaves the
  // character out whole.
  std::size_t cut = std::min(bytes, text.size());
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace

std::string quote_json_value(const Json& value) {
  switch (value.type()) {
    // Arrays and objects are shortened to a mark, so a refusal does not grow with the data sent.
    case Json::value_t::array: return "[...]";
    case Json::value_t::object: return "{...}";
    case Json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (text.size() <= kQuotedTextBytes) return dump_lossy(value);
      // The dots come after the closing quote, which tells a shortened text from one that itself
      // ends in dots.
      return dump_lossy(Json(text_prefix(text, kQuotedTextBytes))) + "...";
    }
    default: return dump_lossy(value);
  }
}

std::string describe_json_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return "string " + quote_json_value(value);
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + integer_text(value) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "null";
  }
}

void TextResponder::resolve(Json value) {
  if (value.is_binary()) {
    // exchange returns the former value, so of several answers, even from different threads, just
    // one sees false and sends.
    if (!answered_.exchange(true)) send_bytes(std::move(value.get_binary()));
    return;
  }
  std::string text;
  try {
    // Dumping throws on text that is not UTF-8. It happens before answered_ is set, so the
    // rejection below can still be the one answer; claiming the flag first would leave the page
    // without any.
    text = value.dump();
  } catch (const Json::exception&) {
    return reject("The answer cannot be sent to the page: it holds text that is not UTF-8");
  }
  if (!answered_.exchange(true)) send(true, std::move(text));
}

void TextResponder::reject(const std::string& text) {
  if (!answered_.exchange(true)) send(false, text);
}

Result<InvokeBody> read_invoke_body(const std::string& command, std::string_view text, bool is_bytes) {
  InvokeBody body;
  body.is_bytes = is_bytes;
  // A bytes payload is not parsed, and raw refuses lookups by key in it.
  if (is_bytes) return body;
  // Checked before parsing, so text nested too deeply is never built into a tree.
  if (!json_nesting_within(text)) {
    return Failure{"invalid args for command `" + command + "`: nested deeper than " + std::to_string(kMaxJsonDepth) +
                   " levels"};
  }
  // With exceptions off, malformed text gives a discarded value. That and null are treated as an
  // empty object, so a command without arguments can run, and one that needs a key reports it as
  // missing.
  body.arguments = Json::parse(text, nullptr, false);
  if (body.arguments.is_discarded() || body.arguments.is_null()) body.arguments = Json::object();
  return body;
}

Invoke::Invoke(std::string command, InvokeBody body, std::shared_ptr<Responder> responder,
               std::shared_ptr<ChannelSink> channels, App* app)
    : command_(std::move(command)),
      body_(std::move(body)),
      responder_(std::move(responder)),
      channels_(std::move(channels)),
      app_(app) {}

std::string Invoke::refusal(std::string_view key, const std::string& description) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + description;
}

// Has three outcomes: a Failure, a null pointer for an absent optional key, or a pointer to the
// value. The pointer leads into body_, so it must not be used after this Invoke is moved or
// destroyed. A JSON null counts as absent.
Result<const Json*> Invoke::raw(std::string_view key, bool required) const {
  if (body_.is_bytes) {
    return Failure{"command " + command_ + " expected a value for key " + std::string(key) +
                   " but the IPC call used a bytes payload"};
  }
  // Arguments that are not an object, such as a list, hold no keys and are handled as if the key
  // were missing.
  const auto found = body_.arguments.is_object() ? body_.arguments.find(key) : body_.arguments.end();
  if (found == body_.arguments.end() || found->is_null()) {
    if (!required) return static_cast<const Json*>(nullptr);
    return Failure{refusal(key, "command " + command_ + " missing required key " + std::string(key))};
  }
  return &*found;
}

Result<std::string> Invoke::text(std::string_view key) const {
  auto value = optional_text(key);
  if (!value) return Failure{value.error()};
  // The value is known to be absent here, so asking raw again as required must fail; this is done
  // for its "missing required key" text. u32 and boolean do the same.
  if (!value->has_value()) return Failure{raw(key, true).error()};
  return **value;
}

Result<std::optional<std::string>> Invoke::optional_text(std::string_view key) const {
  auto value = raw(key, false);
  if (!value) return Failure{value.error()};
  if (!*value) return std::optional<std::string>{};
  if (!(*value)->is_string()) return Failure{refusal(key, invalid_type(**value, "a string"))};
  return std::optional<std::string>{(*value)->get<std::string>()};
}

Result<std::uint32_t> Invoke::u32(std::string_view key) const {
  auto value = optional_u32(key);
  if (!value) return Failure{value.error()};
  if (!value->has_value()) return Failure{raw(key, true).error()};
  return **value;
}

Result<std::optional<std::uint32_t>> Invoke::optional_u32(std::string_view key) const {
  auto value = raw(key, false);
  if (!value) return Failure{value.error()};
  if (!*value) return std::optional<std::uint32_t>{};
  auto number = bounded_unsigned(**value, std::numeric_limits<std::uint32_t>::max(), "u32");
  if (!number) return Failure{refusal(key, number.error())};
  // The cast loses nothing, as the number was checked against the largest u32 above.
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(*number)};
}

Result<bool> Invoke::boolean(std::string_view key) const {
  auto value = optional_bool(key);
  if (!value) return Failure{value.error()};
  if (!value->has_value()) return Failure{raw(key, true).error()};
  return **value;
}

Result<std::optional<bool>> Invoke::optional_bool(std::string_view key) const {
  auto value = raw(key, false);
  if (!value) return Failure{value.error()};
  if (!*value) return std::optional<bool>{};
  if (!(*value)->is_boolean()) return Failure{refusal(key, invalid_type(**value, "a boolean"))};
  return std::optional<bool>{(*value)->get<bool>()};
}

// Accepts two forms: a string with the call-bytes prefix, whose remainder names bytes that were
// sent separately in pieces, or a plain list of numbers from 0 to 255.
Result<Bytes> Invoke::bytes(std::string_view key) const {
  auto value = raw(key, true);
  if (!value) return Failure{value.error()};
  const Json& array = **value;
  if (array.is_string() && array.get_ref<const std::string&>().starts_with(kCallBytesPrefix)) {
    const std::string_view id = std::string_view(array.get_ref<const std::string&>()).substr(kCallBytesPrefix.size());
    // Without a channel sink there is nowhere to take the bytes from, and the call is refused as
    // if they had not arrived.
    std::optional<Bytes> sent = channels_ ? channels_->take_call_bytes(id) : std::nullopt;
    if (!sent) return Failure{refusal(key, "the bytes sent with the call did not all arrive")};
    return std::move(*sent);
  }
  if (!array.is_array()) return Failure{refusal(key, invalid_type(array, "a sequence"))};
  Bytes out;
  out.reserve(array.size());
  for (const Json& element : array) {
    auto byte = bounded_unsigned(element, 255, "u8");
    // One bad element refuses the whole argument: [1, 256] gives an error, not a single byte.
    if (!byte) return Failure{refusal(key, byte.error())};
    out.push_back(static_cast<std::uint8_t>(*byte));
  }
  return out;
}

Result<Channel> Invoke::channel(std::string_view key) const {
  auto value = raw(key, true);
  if (!value) return Failure{value.error()};
  const Json& reference = **value;
  const std::string prefix = kChannelPrefix;
  if (reference.is_string()) {
    const std::string text = reference.get<std::string>();
    // substr throws when its start lies beyond the end, so a text shorter than the prefix is cut
    // at its own length and yields no digits.
    const std::string digits = text.substr(std::min(text.size(), prefix.size()));
    // The largest number of 19 digits, 9999999999999999999, still fits in 64 bits, so stoull
    // cannot overflow; 20 digits could. The digit test also rules out the signs and spaces that
    // stoull would accept.
    if (text.rfind(prefix, 0) == 0 && !digits.empty() && digits.size() <= 19 &&
        digits.find_first_not_of("0123456789") == std::string::npos) {
      return Channel(std::stoull(digits), channels_);
    }
  }
  return Failure{"invalid channel value `" + quote_json_value(reference) + "`, expected a string in the `" + prefix +
                 "ID` format"};
}

Result<Json> Invoke::json(std::string_view key) const {
  auto value = raw(key, true);
  if (!value) return Failure{value.error()};
  return **value;
}

void Invoke::run_guarded(const std::function<void(Invoke&)>& body) {
  // Copied before the call because body may move this Invoke away, for instance into a later task.
  // The handlers below would then find the members empty.
  const std::shared_ptr<Responder> responder = responder_;
  const std::string command = command_;
  try {
    body(*this);
  } catch (const std::exception& error) {
    // If body answered before it threw, a TextResponder ignores this rejection and the first
    // answer stands.
    responder->reject("Command " + command + " failed: " + error.what());
  } catch (...) {
    responder->reject("Command " + command + " failed");
  }
}

void Invoke::answer(Result<Json> outcome) const {
  if (outcome) {
    resolve(std::move(*outcome));
  } else {
    reject(outcome.error());
  }
}

}  // namespace velmo
