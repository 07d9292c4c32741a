#pragma once
// The update feed's two downloads over libcurl: https only, certificates and
// host names checked, the system's proxy settings (the *_proxy variables).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.h"

namespace velmo::updater {

struct FetchOptions {
  std::string ca_file;             // empty: the system's certificate store
  long timeout_ms = 0;             // whole transfer; 0: none
  long stall_seconds = 30;         // fails when no byte arrives for this long
  std::uint64_t max_bytes = 0;     // refuses larger bodies
  std::string too_large;           // the refusal of a larger body
};

struct FetchEvents {
  // Once, before the first chunk: the announced length, if any.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(std::size_t chunk_length)> on_chunk;
};

// The body of a 2xx answer; any other status, a transfer error or a stall fails.
Result<std::string> fetch(const std::string& url, const FetchOptions& options, const FetchEvents& events = {});

}  // namespace velmo::updater
