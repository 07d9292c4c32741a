#pragma once
// libcurl's process-wide start-up and owned handles, shared by the native
// side's HTTPS clients.
#include <curl/curl.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/result.h"

namespace velmo {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Runs curl_global_init once for the process; its outcome on every call.
inline CURLcode global_curl_init() {
  static std::once_flag once;
  static CURLcode outcome = CURLE_OK;
  std::call_once(once, [] { outcome = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return outcome;
}

// A handle ready for options, after the process-wide start-up.
inline Result<CurlHandle> open_curl_handle() {
  if (CURLcode code = global_curl_init(); code != CURLE_OK) {
    return Failure{std::string("HTTP client error: ") + curl_easy_strerror(code)};
  }
  CurlHandle handle(curl_easy_init());
  if (!handle) return Failure{"HTTP client error: out of memory"};
  return handle;
}

// The outcomes of a run of curl_easy_setopt calls: the first failure, described.
inline std::optional<std::string> first_option_failure(std::initializer_list<CURLcode> outcomes) {
  for (CURLcode code : outcomes) {
    if (code != CURLE_OK) return curl_easy_strerror(code);
  }
  return std::nullopt;
}

// Trusts the certificates in the file instead of the system's; no change when
// no file is named.
inline CURLcode set_ca_file(CURL* handle, const std::string& ca_file) {
  return ca_file.empty() ? CURLE_OK : curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file.c_str());
}

// Why a transfer failed: curl's own detail when it wrote one into the error buffer.
inline std::string transfer_failure_text(CURLcode code, const char* error_buffer) {
  return error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code));
}

}  // namespace velmo
