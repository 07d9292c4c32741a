#pragma once
// libcurl's process-wide start-up and owned handles, shared by the native
// side's HTTPS clients.
#include <curl/curl.h>

#include <memory>
#include <mutex>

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

}  // namespace velmo
