#pragma once
// The update feed's client: finds an offer in the manifest, then downloads,
// verifies and installs it. Thread-safe; one install at a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "framework/json.h"
#include "framework/result.h"
#include "framework/updater/fetch.h"
#include "framework/updater/manifest.h"
#include "framework/updater/signature.h"

namespace velmo::updater {

struct UpdaterSettings {
  std::string manifest_url;
  std::string public_key;  // minisign public key file, base64
  std::string ca_file;     // empty: the system's certificate store
  std::string program_path;
  std::string running_version;
  long check_timeout_ms = 30'000;
  long stall_seconds = 60;
  // A download that trickles above the stall rule must still end, or it
  // would hold the one install slot for ever.
  long download_timeout_ms = 30 * 60'000;
};

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // null when nothing newer is offered, else {"id", "version"}.
  Result<Json> check();
  // Events: {"event": "started", "data": {"content_length": n | null}},
  // {"event": "progress", "data": {"chunk_length": n}}, {"event": "finished"}.
  Result<std::monostate> download_and_install(std::uint64_t offer_id, const std::function<void(const Json&)>& on_event);

 private:
  Result<std::string> download(const Manifest& offer, const std::function<void(const Json&)>& on_event);

  UpdaterSettings settings_;
  Result<PublicKey> key_;
  std::optional<Version> running_;
  std::mutex mutex_;  // guards the offers and the installed version
  std::map<std::uint64_t, Manifest> offers_;
  std::uint64_t next_offer_id_ = 1;
  std::optional<Version> installed_;
  std::atomic<bool> installing_{false};
};

}  // namespace velmo::updater
