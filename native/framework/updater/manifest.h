#pragma once
// The update feed's manifest, a JSON object served at <web host>/updates/latest.json:
//
//   {
//     "version":   "1.0.64",                      three decimal numbers
//     "url":       "https://host/velmo-1.0.64",   the package: the new program file itself, https only
//     "signature": "dW50cnVzdGVkIGNvbW1lbnQ6..."  the package's minisign signature file, base64
//   }
//
// Other members are ignored. The signature's trusted comment must carry the
// field "version:<version>" (e.g. minisign -S -t "velmo version:1.0.64"), so
// that a signed older package cannot be served under a newer version.
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.h"
#include "framework/updater/version.h"

namespace velmo::updater {

struct Manifest {
  std::string version;
  Version parsed_version;
  std::string url;
  std::string signature;  // base64 of the signature file
};

Result<Manifest> parse_manifest(std::string_view body);

// Whether the manifest offers a version above both the running one and the
// one an earlier install in this process has put in place.
bool is_offered(const Manifest& manifest, const Version& running, const std::optional<Version>& installed);

}  // namespace velmo::updater
