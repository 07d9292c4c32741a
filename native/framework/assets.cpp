/*
 * Serves the page's files from the compressed table. A request path is resolved to a key, the key
 * decides the MIME type, and the file's bytes are decompressed anew for each answer. HTML answers
 * also get the policy, with the table's script hashes worked into it. The table is only read, so
 * nothing is cached or changed between requests.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <stdexcept>

namespace velmo {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string mime_type_of(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".json")) return "application/json";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

const EmbeddedFile* find(const AssetTable& table, const std::string& path) {
  return table.find(path.data(), path.size());
}

}  // namespace

// The whole input is offered at once, so the loop goes on only while the decoder has more output
// than the 64 KiB buffer holds. A request for more input therefore means truncated data, and it
// throws like corrupt data does. The decoder is destroyed before that check so that the throw does
// not leak it.
std::string brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  std::string out;
  std::size_t available_in = size;
  const std::uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[65536];
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = sizeof buffer;
    auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) throw std::runtime_error("corrupt embedded page file");
  return out;
}

// Looks up the exact key with none of the fallbacks of answer_asset_request; a missing key gives
// nothing, while damaged data throws.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view path) {
  const EmbeddedFile* file = find(table, std::string(path));
  if (!file) return std::nullopt;
  return brotli_decompress(file->brotli, file->brotli_size);
}

// Copies the policy directive by directive and adds the hashes before the semicolon: "default-src
// 'self'; script-src 'self'" gains them after the last 'self'. A policy without a script-src comes
// back unchanged.
std::string complete_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes) {
  std::string out;
  std::string_view rest = policy;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view directive = rest.substr(0, end);
    out += directive;
    const std::size_t name_start = directive.find_first_not_of(' ');
    if (name_start != std::string_view::npos && directive.substr(name_start).rfind("script-src", 0) == 0) {
      for (std::string_view hash : script_hashes) out += " " + std::string(hash);
    }
    if (end == std::string_view::npos) break;
    out += ';';
    rest = rest.substr(end + 1);
  }
  return out;
}

// For "/settings" the keys tried are "/settings", "/settings.html", "/settings/index.html" and
// last "/index.html", so an unknown path gets the entry document and not an error.
AssetResponse answer_asset_request(const AssetTable& table, std::string_view request_path, std::string_view policy) {
  std::string path(request_path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  std::string key = path;
  const EmbeddedFile* file = find(table, key);
  for (const char* suffix : {".html", "/index.html"}) {
    // Tested before key is reassigned, so that key still names the entry that matched.
    if (file) break;
    key = path + suffix;
    file = find(table, key);
  }
  if (!file) {
    key = "/index.html";
    file = find(table, key);
  }
  AssetResponse response;
  response.path = key;
  // Taken from the key, not from the request: "/settings" answered by "/index.html" must be typed
  // as HTML.
  response.mime_type = mime_type_of(key);
  if (file) response.body = brotli_decompress(file->brotli, file->brotli_size);
  if (ends_with(key, ".html")) response.content_security_policy = complete_policy(policy, table.script_hashes);
  return response;
}

}  // namespace velmo
