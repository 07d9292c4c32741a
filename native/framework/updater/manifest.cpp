/*
 * Turns the update feed's JSON into a `Manifest` and decides whether its version is worth
 * offering. Parsing stops at the first missing or malformed member with its own failure text, so a
 * returned manifest has every field filled.
 */
#include "framework/updater/manifest.h"

#include "framework/json.h"

namespace velmo::updater {
namespace {

// A missing member and one of another type look alike to the caller.
std::optional<std::string> text_member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

bool is_https_url(const std::string& url) {
  constexpr std::string_view scheme = "https://";
  return url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0;
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view body) {
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) return Failure{"Update manifest is not valid JSON"};
  if (!json.is_object()) return Failure{"Update manifest is not a JSON object"};
  Manifest manifest;
  const std::optional<std::string> version = text_member(json, "version");
  const std::optional<Version> parsed = version ? parse_version(*version) : std::nullopt;
  if (!parsed) return Failure{"Update manifest has no valid version"};
  const std::optional<std::string> url = text_member(json, "url");
  if (!url || !is_https_url(*url)) return Failure{"Update manifest has no https package url"};
  const std::optional<std::string> signature = text_member(json, "signature");
  if (!signature || signature->empty()) return Failure{"Update manifest has no signature"};
  return Manifest{*version, *parsed, *url, *signature};
}

bool is_offered(const Manifest& manifest, const Version& running, const std::optional<Version>& installed) {
  // With 1.0.63 running and 1.0.64 already installed, a manifest for 1.0.64 is not offered again.
  return manifest.parsed_version > running && (!installed || manifest.parsed_version > *installed);
}

}  // namespace velmo::updater
