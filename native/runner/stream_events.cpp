#include "runner/stream_events.h"

#include <simdjson.h>

#include <cstdint>

#include "runner/text.h"

namespace velmo::runner {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// The last member of that name, as the general parser keeps it when a name
// comes twice; none when the value is not an object.
std::optional<element> member(element value, std::string_view name) {
  simdjson::dom::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
  std::optional<element> found;
  for (const simdjson::dom::key_value_pair field : object) {
    if (field.key == name) found = field.value;
  }
  return found;
}

std::optional<std::string_view> text_member(element object, std::string_view name) {
  const std::optional<element> value = member(object, name);
  std::string_view text;
  if (!value || value->get_string().get(text) != simdjson::SUCCESS) return std::nullopt;
  return text;
}

// A count is a JSON number written without fraction or exponent and not negative.
std::uint64_t count_member(element object, std::string_view name) {
  const std::optional<element> value = member(object, name);
  if (!value) return 0;
  if (value->type() == element_type::UINT64) return value->get_uint64().value_unsafe();
  if (value->type() != element_type::INT64) return 0;
  const std::int64_t count = value->get_int64().value_unsafe();
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

// Tool input goes out as the general parser would write it: members sorted
// by name, the last of a repeated name kept, numbers in its spelling.
Json copy_value(element value) {
  simdjson::dom::array array;
  simdjson::dom::object object;
  switch (value.type()) {
    case element_type::ARRAY: {
      Json copy = Json::array();
      if (value.get_array().get(array) == simdjson::SUCCESS) {
        for (const element item : array) copy.push_back(copy_value(item));
      }
      return copy;
    }
    case element_type::OBJECT: {
      Json copy = Json::object();
      if (value.get_object().get(object) == simdjson::SUCCESS) {
        for (const simdjson::dom::key_value_pair field : object) copy[std::string(field.key)] = copy_value(field.value);
      }
      return copy;
    }
    case element_type::INT64:
      return value.get_int64().value_unsafe();
    case element_type::UINT64:
      return value.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return value.get_double().value_unsafe();
    case element_type::STRING:
      return std::string(value.get_string().value_unsafe());
    case element_type::BOOL:
      return value.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

void add_usage(std::vector<Json>& events, std::uint64_t input, std::uint64_t output) {
  if (input == 0 && output == 0) return;
  events.push_back({{"type", "usage"}, {"input_tokens", input}, {"output_tokens", output}});
}

void system_line(element line, std::vector<Json>& events) {
  if (text_member(line, "subtype") == "compact_boundary") {
    events.push_back({{"type", "compact"}});
    return;
  }
  events.push_back({{"type", "init"},
                    {"model", text_member(line, "model").value_or("unknown")},
                    {"session_id", text_member(line, "session_id").value_or("")}});
}

Json tool_use_event(element block) {
  const std::optional<element> input = member(block, "input");
  Json event = {{"type", "tool_use"},
                {"tool", text_member(block, "name").value_or("unknown")},
                {"input", input ? copy_value(*input) : Json(nullptr)}};
  if (!input) return event;
  for (const char* name : {"file_path", "command", "content", "old_string", "new_string", "pattern", "query"}) {
    if (auto value = text_member(*input, name)) event[name] = *value;
  }
  return event;
}

void content_blocks(element message, std::vector<Json>& events) {
  const std::optional<element> content = member(message, "content");
  simdjson::dom::array blocks;
  if (!content || content->get_array().get(blocks) != simdjson::SUCCESS) return;
  for (const element block : blocks) {
    const auto kind = text_member(block, "type");
    if (kind == "tool_use") {
      events.push_back(tool_use_event(block));
    } else if (kind == "text") {
      if (auto text = text_member(block, "text")) events.push_back({{"type", "text"}, {"content", *text}});
    }
  }
}

void assistant_line(element line, std::vector<Json>& events) {
  const std::optional<element> message = member(line, "message");
  if (!message) return;
  if (const std::optional<element> usage = member(*message, "usage")) {
    add_usage(events, count_member(*usage, "input_tokens"), count_member(*usage, "output_tokens"));
  }
  content_blocks(*message, events);
}

void result_line(element line, RunTally& tally, std::vector<Json>& events) {
  const std::optional<element> is_error = member(line, "is_error");
  bool flag = false;
  tally.is_error = is_error && is_error->get_bool().get(flag) == simdjson::SUCCESS && flag;
  if (auto result = text_member(line, "result")) tally.final_text = *result;
  const std::optional<element> cost = member(line, "total_cost_usd");
  double cost_usd = 0.0;
  if (!cost || cost->get_double().get(cost_usd) != simdjson::SUCCESS) cost_usd = 0.0;
  if (const std::optional<element> usage = member(line, "usage")) {
    // Cached prompt tokens count as input; the sum wraps like any 64-bit count.
    const std::uint64_t input = count_member(*usage, "input_tokens") +
                                count_member(*usage, "cache_read_input_tokens") +
                                count_member(*usage, "cache_creation_input_tokens");
    add_usage(events, input, count_member(*usage, "output_tokens"));
  }
  events.push_back({{"type", "result"},
                    {"text", tally.final_text},
                    {"cost_usd", cost_usd},
                    {"turns", count_member(line, "num_turns")},
                    {"is_error", tally.is_error}});
}

// What a quick look at a line's outer object tells about its "type".
enum class Glance { Irrelevant, MaybeRelevant };

// The closing quote of the string whose opening quote is at `open`, or npos.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t at = open + 1;;) {
    const std::size_t quote = text.find('"', at);
    if (quote == std::string_view::npos) return quote;
    std::size_t backslashes = 0;
    while (text[quote - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return quote;
    at = quote + 1;
  }
}

bool has_escape(std::string_view text) { return text.find('\\') != std::string_view::npos; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
  return at;
}

// Most output lines are tool results and other kinds that give no event.
// Finding the outer object's last "type" member without building the whole
// value lets those lines pass at the speed of a scan. Anything unusual
// (escapes in a key or in the type, broken structure) counts as relevant
// and goes through the full parser, so the outcome is always the parser's.
Glance glance(std::string_view text) {
  if (text.front() != '{') return Glance::Irrelevant;
  std::string_view type;
  bool has_type = false;
  int depth = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth < 0) return Glance::MaybeRelevant;
    } else if (c == '"') {
      const std::size_t end = string_end(text, at);
      if (end == std::string_view::npos) return Glance::MaybeRelevant;
      const std::size_t after = skip_blanks(text, end + 1);
      if (depth == 1 && after < text.size() && text[after] == ':') {
        const std::string_view key = text.substr(at + 1, end - at - 1);
        if (has_escape(key)) return Glance::MaybeRelevant;
        if (key == "type") {
          has_type = true;
          type = {};
          const std::size_t value = skip_blanks(text, after + 1);
          if (value < text.size() && text[value] == '"') {
            const std::size_t value_end = string_end(text, value);
            if (value_end == std::string_view::npos) return Glance::MaybeRelevant;
            type = text.substr(value + 1, value_end - value - 1);
            if (has_escape(type)) return Glance::MaybeRelevant;
          }
        }
      }
      at = end;
    }
  }
  if (depth != 0) return Glance::MaybeRelevant;
  const bool relevant = has_type && (type == "system" || type == "assistant" || type == "result");
  return relevant ? Glance::MaybeRelevant : Glance::Irrelevant;
}

// Each thread keeps its parsers' buffers from line to line; a line far
// longer than usual gives its memory back once its events are built, so a
// run's last line does not hold it while the thread waits for other work.
constexpr std::size_t kKeptParserCapacity = 1 << 16;

// A fast parser with the padded copy of the text it needs: it reads a
// little past the end.
class PaddedParser {
 public:
  explicit PaddedParser(std::size_t max_depth) : max_depth_(max_depth) {}

  std::optional<element> parse(std::string_view text) {
    if (!allocated_) reset();
    if (!allocated_) return std::nullopt;
    padded_.assign(text);
    padded_.append(simdjson::SIMDJSON_PADDING, ' ');
    element value;
    if (parser_.parse(padded_.data(), text.size(), false).get(value) != simdjson::SUCCESS) return std::nullopt;
    return value;
  }

  // Frees what a long line made the buffers grow to; the values read are
  // gone with them.
  void shrink() {
    if (padded_.capacity() > kKeptParserCapacity || parser_.capacity() > kKeptParserCapacity) reset();
  }

 private:
  // A parser whose allocation failed reads nothing, and is tried again at the next line.
  void reset() {
    padded_ = std::string();
    parser_ = simdjson::dom::parser();
    allocated_ = parser_.allocate(kKeptParserCapacity, max_depth_) == simdjson::SUCCESS;
  }

  std::size_t max_depth_;
  simdjson::dom::parser parser_;
  bool allocated_ = false;
  std::string padded_;
};

// The line's value, read to the end: a line that is not JSON anywhere, or
// nests deeper than kMaxJsonDepth, gives none.
class LineParser {
 public:
  std::optional<element> parse(std::string_view text) {
    if (std::optional<element> value = fast_.parse(text)) return value;
    // The fast parser refuses a few lines the general parser takes: a value
    // nested exactly at the limit (it counts the innermost level once more),
    // integers beyond 64 bits (read as floating point) and a NUL byte (where
    // reading stops). The general parser decides, and its canonical text is
    // read again, one level more leniently now that the depth is known.
    const Json general = parse_outside_json(text);
    if (general.is_discarded()) return std::nullopt;
    return canonical_.parse(general.dump());
  }

  void shrink() {
    fast_.shrink();
    canonical_.shrink();
  }

 private:
  PaddedParser fast_{kMaxJsonDepth};
  PaddedParser canonical_{kMaxJsonDepth + 1};
};

}  // namespace

std::vector<Json> parse_stream_line(std::string_view line, RunTally& tally) {
  std::vector<Json> events;
  const std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty() || glance(trimmed) == Glance::Irrelevant) return events;
  thread_local LineParser parser;
  const std::optional<element> value = parser.parse(trimmed);
  if (!value) return events;
  const auto kind = text_member(*value, "type");
  if (kind == "system") {
    system_line(*value, events);
  } else if (kind == "assistant") {
    assistant_line(*value, events);
  } else if (kind == "result") {
    result_line(*value, tally, events);
  }
  parser.shrink();
  return events;
}

std::optional<Json> stderr_warning(std::string_view trimmed_line) {
  if (trimmed_line.front() == '{' || trimmed_line.front() == '[') return std::nullopt;
  return Json{{"type", "warning"}, {"message", std::string(trimmed_line)}};
}

}  // namespace velmo::runner
