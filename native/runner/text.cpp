/*
 * Decodes, checks and trims UTF-8 text. Trimming from either end and the lossy conversion share
 * decode_at, which accepts only well-formed characters, so they agree on where a character ends.
 */
#include "runner/text.h"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <system_error>

namespace velmo::runner {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Needs at to be inside bytes. The lead byte gives the length and the first bits, and each further
// byte adds six: E2 80 83 starts with 2 and ends as U+2003, length 3.
std::optional<Decoded> decode_at(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[at + i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return Decoded{lead, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // Checked before the loop, which would otherwise read past the end of a cut-off character.
  if (at + length > bytes.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  // The minimum refuses overlong forms: C0 A0 decodes to 0x20, which is below 0x80 and must be
  // written as one byte.
  if (code_point < minimum || surrogate || code_point > 0x10FFFF) return std::nullopt;
  return Decoded{code_point, length};
}

// U+200B, the zero width space, lies just past the 0x2000 range and is not trimmed.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Length of the white space that ends the text, walking back over whole characters.
std::size_t trailing_white_space(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const auto decoded = decode_at(text, start);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    // For "a" followed by C2 A0, end goes from 3 to 1, then "a" stops the loop and the result is
    // 2.
    end = start;
  }
  return text.size() - end;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return simdjson::validate_utf8(bytes); }

// The result is a view into the caller's bytes and lasts only as long as they do.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto decoded = decode_at(text, start);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    start += decoded->length;
  }
  text.remove_prefix(start);
  // Measured after the prefix is gone, so text that is all white space is empty here and nothing
  // is removed twice.
  text.remove_suffix(trailing_white_space(text));
  return text;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (const auto decoded = decode_at(bytes, at)) {
      text.append(bytes.substr(at, decoded->length));
      at += decoded->length;
    } else {
      text.append("\xEF\xBF\xBD");
      // Moves on by a single byte: E2 82 41 becomes two replacement characters and then "A", so
      // the valid letter is not swallowed.
      ++at;
    }
  }
  return text;
}

std::string system_error_text(int error_number) {
  return std::generic_category().message(error_number);
}

}  // namespace velmo::runner
