#pragma once
// minisign (Ed25519) signatures of update packages, checked with libsodium.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/result.h"

namespace velmo::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// `encoded`: the minisign public key file (comment line and key line) as one
// base64 text, or the bare key line.
Result<PublicKey> parse_public_key(std::string_view encoded);

// Checks `data` against `signature_base64` (the whole signature file, base64):
// algorithm "Ed" (plain) or "ED" (BLAKE2b-512 prehash), the key id, the
// signature, the global signature over the trusted comment, and that the
// trusted comment carries the field "version:<expected_version>".
Result<std::monostate> verify_package(const PublicKey& key, std::string_view signature_base64,
                                      std::string_view data, const std::string& expected_version);

}  // namespace velmo::updater
