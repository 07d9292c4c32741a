/*
 * Updates in two steps that share a table of offers: check fetches the manifest and files a newer
 * version under a fresh id, and download_and_install looks that id up, downloads the package,
 * verifies it and only then replaces the program file. The caller hands back just the id, so
 * address, signature and version come from the stored manifest. The mutex covers the offers and
 * the installed version but is not held during a fetch; a separate atomic flag admits one install
 * at a time.
 */
#include "framework/updater/updater.h"

#include "framework/byte_sizes.h"
#include "framework/updater/install.h"

namespace velmo::updater {
namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

// Clears the one-install flag however the install ends.
class InstallSlot {
 public:
  // exchange sets the flag and gives its old value in one atomic step, so of two installs starting
  // together just one sees false and takes the slot.
  explicit InstallSlot(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  ~InstallSlot() {
    // An install that was turned away must leave the flag alone: it belongs to the one still
    // running.
    if (taken_) flag_ = false;
  }
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

}  // namespace

Updater::Updater(UpdaterSettings settings)
    : settings_(std::move(settings)),
      key_(parse_public_key(settings_.public_key)),
      running_(parse_version(settings_.running_version)) {}

Result<Json> Updater::check() {
  // Without a key no package could ever be installed, so none is offered.
  if (!key_) return Failure{"Updates are not configured in this build"};
  if (!running_) return Failure{"The running version " + settings_.running_version + " is not a release version"};
  Result<std::string> body =
      fetch(settings_.manifest_url, {settings_.ca_file, settings_.check_timeout_ms, 30, kMaxManifestBytes,
                                     "the update manifest is larger than " + size_text(kMaxManifestBytes)});
  if (!body) return Failure{body.error()};
  Result<Manifest> manifest = parse_manifest(*body);
  if (!manifest) return Failure{manifest.error()};
  std::lock_guard lock(mutex_);
  // running_ keeps the start-up version even after an install, so the version already put in place
  // is passed as well.
  if (!is_offered(*manifest, *running_, installed_)) return Json(nullptr);
  // Offers are not erased, so an id from an earlier check stays usable, also for another try after
  // a failed download.
  const std::uint64_t id = next_offer_id_++;
  offers_.emplace(id, *manifest);
  return Json{{"id", id}, {"version", manifest->version}};
}

Result<std::string> Updater::download(const Manifest& offer, const std::function<void(const Json&)>& on_event) {
  FetchEvents events;
  events.on_start = [&](std::optional<std::uint64_t> length) {
    on_event({{"event", "started"}, {"data", {{"content_length", length ? Json(*length) : Json(nullptr)}}}});
  };
  events.on_chunk = [&](std::size_t length) {
    on_event({{"event", "progress"}, {"data", {{"chunk_length", length}}}});
  };
  Result<std::string> package = fetch(offer.url,
                                      {settings_.ca_file, settings_.download_timeout_ms, settings_.stall_seconds,
                                       kMaxPackageBytes, "the update package is larger than " + size_text(kMaxPackageBytes)},
                                      events);
  // Means downloaded, not installed: verification and the file replacement come later and can
  // still fail.
  if (package) on_event({{"event", "finished"}});
  return package;
}

Result<std::monostate> Updater::download_and_install(std::uint64_t offer_id,
                                                     const std::function<void(const Json&)>& on_event) {
  InstallSlot slot(installing_);
  if (!slot.taken()) return Failure{"Another update is being installed"};
  if (!key_) return Failure{"Update refused: " + key_.error()};
  std::optional<Manifest> offer;
  {
    std::lock_guard lock(mutex_);
    // Copied out, so that the lock is free during the download and a check can run meanwhile.
    if (auto found = offers_.find(offer_id); found != offers_.end()) offer = found->second;
  }
  if (!offer) return Failure{"Unknown update offer " + std::to_string(offer_id)};
  Result<std::string> package = download(*offer, on_event);
  if (!package) return Failure{package.error()};
  // Must come before the replacement, or unverified bytes would become the program.
  if (auto verified = verify_package(*key_, offer->signature, *package, offer->version); !verified) {
    return Failure{"Update refused: " + verified.error()};
  }
  if (auto replaced = replace_program_file(settings_.program_path, *package); !replaced) return replaced;
  // Reached only once the file is replaced, so a failed install leaves the recorded version as it
  // was.
  std::lock_guard lock(mutex_);
  installed_ = offer->parsed_version;
  return std::monostate{};
}

}  // namespace velmo::updater
