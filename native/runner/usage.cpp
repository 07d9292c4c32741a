/*
 * Tells how Claude Code is signed in and fetches the subscription's usage report over HTTP.
 * get_usage reads the credentials file, takes the access token out of its JSON, sends one GET with
 * that token as a bearer header and returns the parsed answer. A step that fails returns a Failure
 * with readable text, which ends the call there. The Transfer struct is shared between
 * request_usage and the curl write callback, which fills in the body and the size flag while the
 * request runs.
 */
#include "runner/usage.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include "framework/byte_sizes.h"
#include "framework/curl_handle.h"
#include "runner/claude_location.h"
#include "runner/files.h"
#include "runner/http_status.h"
#include "runner/text.h"

namespace velmo::runner {
namespace {

constexpr long kUsageTimeoutMs = 10'000;
// A usage report is a few hundred bytes; the page gets the whole answer.
constexpr std::size_t kMaxUsageBodyBytes = 1 << 20;

using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;

// One request's state. curl holds its address for the callback and the error buffer, so it must
// stay in place until curl_easy_perform has returned. too_large tells a body refused for its size
// apart from other write errors, which curl reports with the same code.
struct Transfer {
  CURL* handle;
  std::string body;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};
};

bool success_status(long code) { return code >= 200 && code <= 299; }

// Keeps the body of a successful answer only; any other status ends the
// transfer before its body is read.
size_t keep_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  long code = 0;
  curl_easy_getinfo(transfer->handle, CURLINFO_RESPONSE_CODE, &code);
  // Returning fewer bytes than offered makes curl stop with a write error. request_usage looks at
  // the status before that error, so a 404 is still reported as a status.
  if (!success_status(code)) return 0;
  // Tested before appending, so the body stays within 1 MiB: with 1,048,000 bytes held, a chunk of
  // 1,000 is refused because 1,049,000 exceeds 1,048,576.
  if (transfer->body.size() + size * count > kMaxUsageBodyBytes) {
    transfer->too_large = true;
    return 0;
  }
  transfer->body.append(data, size * count);
  return size * count;
}

// A header value must not carry line breaks or other control characters.
bool valid_header_value(const std::string& value) {
  // Read as unsigned, since bytes from 0x80 up would be negative where char is signed and would
  // fail the 0x20 test. Tab passes, while CR, LF and DEL are refused.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

HeaderList usage_headers(const std::string& token) {
  curl_slist* list = nullptr;
  for (const std::string& header :
       {"Authorization: Bearer " + token, std::string("Accept: application/json"),
        std::string("anthropic-beta: oauth-2025-04-20")}) {
    // Append returns null when memory runs out and leaves the old list untouched, so the result
    // goes into a second variable and the old list can still be freed. The text is copied, so the
    // temporary header strings need not outlive the loop.
    curl_slist* grown = curl_slist_append(list, header.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return HeaderList(list);
}

std::optional<std::string> configure(Transfer& transfer, const UsageEndpoint& endpoint, curl_slist* headers) {
  const std::string url = endpoint.api_base + "/api/oauth/usage";
  CURL* handle = transfer.handle;
  // curl copies the URL text, so the local string may end with this function. It keeps only
  // pointers to the header list, the error buffer and the transfer, so the caller must hold those
  // until the request is over. A returned text means that an option failed.
  return first_option_failure({curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
                               curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L),
                               curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers),
                               curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kUsageTimeoutMs),
                               curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
                               curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error),
                               curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_body),
                               curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer),
                               set_ca_file(handle, endpoint.ca_file)});
}

// A JSON reader's failure without the piece of input it had just read, which
// may be part of the access token.
std::string json_error_description(const std::exception& error) {
  std::string text = error.what();
  if (text.starts_with("[json.exception.")) text.erase(0, text.find("] ") + 2);
  if (const auto cut = text.find("; last read: "); cut != std::string::npos) text.erase(cut);
  return text;
}

Result<Json> parse_response(const std::string& body) {
  // The report goes back to the page, and writing it out recurses per level.
  if (!json_nesting_within(body)) {
    return Failure{"Failed to parse response: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels"};
  }
  try {
    return Json::parse(body);
  } catch (const Json::exception& error) {
    return Failure{"Failed to parse response: " + json_error_description(error)};
  }
}

Result<Json> request_usage(const UsageEndpoint& endpoint, const std::string& token) {
  Result<CurlHandle> handle = open_curl_handle();
  if (!handle) return Failure{handle.error()};
  if (!valid_header_value(token)) return Failure{"API request failed: invalid Authorization header value"};
  HeaderList headers = usage_headers(token);
  if (!headers) return Failure{"HTTP client error: out of memory"};
  Transfer transfer{handle->get(), {}};
  if (auto failed = configure(transfer, endpoint, headers.get())) return Failure{"HTTP client error: " + *failed};

  const CURLcode outcome = curl_easy_perform(handle->get());
  long status = 0;
  curl_easy_getinfo(handle->get(), CURLINFO_RESPONSE_CODE, &status);
  // Status 0 means that no response arrived, so the transport error is the one to show. The order
  // of the next tests matters too: a refused status and an oversized body also leave a write error
  // in outcome, and testing outcome first would hide their own texts.
  if (status == 0) return Failure{"API request failed: " + transfer_failure_text(outcome, transfer.error)};
  if (!success_status(status)) return Failure{"API returned status " + status_text(status)};
  if (transfer.too_large) return Failure{"Failed to parse response: the answer is larger than " + size_text(kMaxUsageBodyBytes)};
  if (outcome != CURLE_OK) return Failure{"Failed to parse response: " + transfer_failure_text(outcome, transfer.error)};
  return parse_response(transfer.body);
}

}  // namespace

Json check_claude_auth() {
  const char* api_key = std::getenv("ANTHROPIC_API_KEY");
  // The credentials file wins over the environment key. Only the file's presence is tested, not
  // its content, so "subscription" does not promise that get_usage will succeed.
  const char* method = path_exists(claude_credentials_path())    ? "subscription"
                       : (api_key && is_valid_utf8(api_key)) ? "api_key"
                                                               : "none";
  return {{"authenticated", std::string_view(method) != "none"}, {"method", method}};
}

Result<std::string> access_token_from_credentials(std::string_view file_text) {
  const std::string_view trimmed = trim_unicode_whitespace(file_text);
  // A file of nothing but whitespace counts as having no credentials, not as broken JSON.
  if (trimmed.empty()) return Failure{"No Claude Code credentials found"};
  Json credentials;
  try {
    credentials = Json::parse(trimmed);
  } catch (const Json::exception& error) {
    return Failure{"Failed to parse credentials: " + json_error_description(error)};
  }
  // On a JSON value that is not an object, find gives end(), so a top-level array or number gets
  // the same failure text instead of an exception.
  const auto oauth = credentials.find("claudeAiOauth");
  if (oauth == credentials.end() || !oauth->is_object()) return Failure{"No accessToken found in credentials"};
  const auto token = oauth->find("accessToken");
  if (token == oauth->end() || !token->is_string()) return Failure{"No accessToken found in credentials"};
  return token->get<std::string>();
}

Result<Json> get_usage(const UsageEndpoint& endpoint) {
  // The file is read anew on each call, so a token renewed on disk is picked up by the next one.
  Result<std::string> file = read_whole_file(claude_credentials_path());
  if (!file) return Failure{"Failed to read credentials file: " + file.error()};
  if (!is_valid_utf8(*file)) return Failure{"Failed to read credentials file: stream did not contain valid UTF-8"};
  Result<std::string> token = access_token_from_credentials(*file);
  if (!token) return Failure{token.error()};
  return request_usage(endpoint, *token);
}

Result<Json> get_usage() { return get_usage(UsageEndpoint{VELMO_ANTHROPIC_API, ""}); }

}  // namespace velmo::runner
