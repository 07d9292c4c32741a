#include "runner/stream_events.h"

#include <cstdint>

#include "runner/text.h"

namespace velmo::runner {
namespace {

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A count is a JSON number written without fraction or exponent and not negative.
std::uint64_t count_member(const Json& object, const char* name) {
  const Json* value = member(object, name);
  return value && value->is_number_unsigned() ? value->get<std::uint64_t>() : 0;
}

void add_usage(std::vector<Json>& events, std::uint64_t input, std::uint64_t output) {
  if (input == 0 && output == 0) return;
  events.push_back({{"type", "usage"}, {"input_tokens", input}, {"output_tokens", output}});
}

void system_line(const Json& line, std::vector<Json>& events) {
  if (text_member(line, "subtype") == "compact_boundary") {
    events.push_back({{"type", "compact"}});
    return;
  }
  events.push_back({{"type", "init"},
                    {"model", text_member(line, "model").value_or("unknown")},
                    {"session_id", text_member(line, "session_id").value_or("")}});
}

Json tool_use_event(const Json& block) {
  const Json* input = member(block, "input");
  Json event = {{"type", "tool_use"},
                {"tool", text_member(block, "name").value_or("unknown")},
                {"input", input ? *input : Json(nullptr)}};
  if (!input) return event;
  for (const char* name : {"file_path", "command", "content", "old_string", "new_string", "pattern", "query"}) {
    if (auto value = text_member(*input, name)) event[name] = std::move(*value);
  }
  return event;
}

void content_blocks(const Json& message, std::vector<Json>& events) {
  const Json* content = member(message, "content");
  if (!content || !content->is_array()) return;
  for (const Json& block : *content) {
    const auto kind = text_member(block, "type");
    if (kind == "tool_use") {
      events.push_back(tool_use_event(block));
    } else if (kind == "text") {
      if (auto text = text_member(block, "text")) events.push_back({{"type", "text"}, {"content", std::move(*text)}});
    }
  }
}

void assistant_line(const Json& line, std::vector<Json>& events) {
  const Json* message = member(line, "message");
  if (!message) return;
  if (const Json* usage = member(*message, "usage")) {
    add_usage(events, count_member(*usage, "input_tokens"), count_member(*usage, "output_tokens"));
  }
  content_blocks(*message, events);
}

void result_line(const Json& line, RunTally& tally, std::vector<Json>& events) {
  const Json* is_error = member(line, "is_error");
  tally.is_error = is_error && is_error->is_boolean() && is_error->get<bool>();
  if (auto result = text_member(line, "result")) tally.final_text = std::move(*result);
  const Json* cost = member(line, "total_cost_usd");
  const double cost_usd = cost && cost->is_number() ? cost->get<double>() : 0.0;
  const Json* usage = member(line, "usage");
  if (usage) {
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

}  // namespace

std::vector<Json> parse_stream_line(std::string_view line, RunTally& tally) {
  std::vector<Json> events;
  const std::string_view trimmed = trim_unicode_whitespace(line);
  if (trimmed.empty() || glance(trimmed) == Glance::Irrelevant) return events;
  const Json value = parse_outside_json(trimmed);
  const auto kind = text_member(value, "type");
  if (kind == "system") {
    system_line(value, events);
  } else if (kind == "assistant") {
    assistant_line(value, events);
  } else if (kind == "result") {
    result_line(value, tally, events);
  }
  return events;
}

std::optional<Json> stderr_warning(std::string_view trimmed_line) {
  if (trimmed_line.front() == '{' || trimmed_line.front() == '[') return std::nullopt;
  return Json{{"type", "warning"}, {"message", std::string(trimmed_line)}};
}

}  // namespace velmo::runner
