/*
 * Downloads one https body into memory with libcurl and reports progress through optional
 * callbacks. `fetch` builds a `Transfer` on its stack, `configure` hands libcurl its address, and
 * `keep_chunk` then receives that address with each piece of the body. The size flag and the error
 * text collected there decide which failure the caller sees once the blocking transfer returns.
 */
#include "framework/updater/fetch.h"

#include "framework/curl_handle.h"

namespace velmo::updater {
namespace {

// Must stay at one address until the transfer ends, because libcurl holds pointers to it and to
// its error buffer.
struct Transfer {
  CURL* handle;
  const FetchOptions& options;
  const FetchEvents& events;
  std::string body;
  bool started = false;
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};
};

// May be called repeatedly; the flag lets just the first call through. A length of -1, libcurl's
// mark for unknown, becomes an empty optional.
void announce_start(Transfer& transfer) {
  if (transfer.started) return;
  transfer.started = true;
  if (!transfer.events.on_start) return;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  transfer.events.on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
}

size_t keep_chunk(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  // A limit of 0 turns the check off. With a limit of 100 and 90 bytes kept, a chunk of 20 is
  // refused before it is stored.
  if (transfer->options.max_bytes && transfer->body.size() + length > transfer->options.max_bytes) {
    transfer->too_large = true;
    // Accepting fewer bytes than were offered makes libcurl abort the transfer.
    return 0;
  }
  announce_start(*transfer);
  transfer->body.append(data, length);
  if (transfer->events.on_chunk) transfer->events.on_chunk(length);
  return length;
}

std::optional<std::string> configure(Transfer& transfer, const std::string& url) {
  CURL* handle = transfer.handle;
  const FetchOptions& options = transfer.options;
  return first_option_failure({curl_easy_setopt(handle, CURLOPT_URL, url.c_str()),
                               curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"),
                               curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
                               curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L),
                               curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L),
                               curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L),
                               curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L),
                               curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L),
                               curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 30'000L),
                               curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, options.timeout_ms),
                               curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L),
                               curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, options.stall_seconds),
                               curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L),
                               curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, transfer.error),
                               curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, keep_chunk),
                               curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer),
                               set_ca_file(handle, options.ca_file)});
}

}  // namespace

Result<std::string> fetch(const std::string& url, const FetchOptions& options, const FetchEvents& events) {
  Result<CurlHandle> handle = open_curl_handle();
  if (!handle) return Failure{handle.error()};
  Transfer transfer{handle->get(), options, events};
  if (auto failed = configure(transfer, url)) return Failure{"HTTP client error: " + *failed};
  const CURLcode outcome = curl_easy_perform(handle->get());
  // Tested before the outcome, since the abort also yields an error code and would otherwise be
  // reported as a general write failure.
  if (transfer.too_large) return Failure{"Download of " + url + " failed: " + options.too_large};
  if (outcome != CURLE_OK) return Failure{"Download of " + url + " failed: " + transfer_failure_text(outcome, transfer.error)};
  // An empty body never reaches `keep_chunk`, so the start is announced here.
  announce_start(transfer);
  return std::move(transfer.body);
}

}  // namespace velmo::updater
