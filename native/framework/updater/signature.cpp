/*
 * Checks that a downloaded package was signed by the holder of a minisign key and was signed as
 * the expected version. `parse_public_key` produces the key that `verify_package` takes. The
 * latter unpacks the signature file, matches the key id, verifies the package signature, then
 * verifies the second signature over the trusted comment. The version named in that comment is
 * read last, once both signatures have held.
 */
#include "framework/updater/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace velmo::updater {
namespace {

// With libsodium's 64-byte signatures this comes to 74 bytes; the key line, with a 32-byte key, to
// 42.
constexpr std::size_t kSignatureLineSize = 2 + 8 + crypto_sign_BYTES;  // algorithm, key id, signature
constexpr std::size_t kKeyLineSize = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  // A static local runs the initialisation once, even with several threads calling. `sodium_init`
  // returns 1 when it was already done, hence the test for not negative.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Decoded base64 is never longer than its text, so this size suffices and is trimmed afterwards.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), "\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    // Line breaks are skipped while decoding. The end pointer must reach the end of the text, or
    // trailing foreign characters would pass unnoticed.
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The returned views point into the caller's text, which must outlive them. A final line break
// adds no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct SignatureFile {
  std::vector<std::uint8_t> signature_line;  // algorithm, key id, signature
  std::string trusted_comment;
  std::vector<std::uint8_t> global_signature;
};

Result<SignatureFile> parse_signature_file(std::string_view base64) {
  const std::optional<std::vector<std::uint8_t>> file = decode_base64(base64);
  if (!file) return Failure{"Update signature is not valid base64"};
  const std::string text(file->begin(), file->end());
  const std::vector<std::string_view> lines = split_lines(text);
  // The file has four lines: a free comment, the package signature, the trusted comment and the
  // global signature. The first is never examined, as no signature covers it.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) {
    return Failure{"Update signature is not a minisign signature file"};
  }
  std::optional<std::vector<std::uint8_t>> line = decode_base64(lines[1]);
  std::optional<std::vector<std::uint8_t>> global = decode_base64(lines[3]);
  if (!line || line->size() != kSignatureLineSize || !global || global->size() != crypto_sign_BYTES) {
    return Failure{"Update signature is not a minisign signature file"};
  }
  return SignatureFile{std::move(*line), std::string(lines[2].substr(kTrustedPrefix.size())), std::move(*global)};
}

// The trusted comment's fields are separated by blanks or tabs.
bool names_version(std::string_view comment, const std::string& version) {
  // Whole fields are compared, so `version:1.0.6` does not match a comment that holds
  // `version:1.0.64`.
  const std::string wanted = "version:" + version;
  std::size_t start = 0;
  while (start <= comment.size()) {
    const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
    if (comment.substr(start, end - start) == wanted) return true;
    start = end + 1;
  }
  return false;
}

bool verify_detached(const std::uint8_t* signature, const std::uint8_t* message, std::size_t length,
                     const PublicKey& key) {
  return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view encoded) {
  if (!sodium_ready()) return Failure{"Update public key is not usable: libsodium failed to start"};
  std::optional<std::vector<std::uint8_t>> bytes = decode_base64(encoded);
  // Any other length is taken to be an encoded key file, so both the bare key line and the
  // complete file are accepted.
  if (bytes && bytes->size() != kKeyLineSize) {
    // The whole key file: its second line holds the key.
    const std::string text(bytes->begin(), bytes->end());
    const std::vector<std::string_view> lines = split_lines(text);
    bytes = lines.size() >= 2 ? decode_base64(lines[1]) : std::nullopt;
  }
  if (!bytes || bytes->size() != kKeyLineSize || (*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return Failure{"Update public key is not a minisign public key"};
  }
  PublicKey key;
  // Bytes 0 and 1 name the algorithm, 2 to 9 hold the key id and the key itself starts at 10.
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<std::monostate> verify_package(const PublicKey& key, std::string_view signature_base64,
                                      std::string_view data, const std::string& expected_version) {
  if (!sodium_ready()) return Failure{"Signature check failed: libsodium failed to start"};
  Result<SignatureFile> file = parse_signature_file(signature_base64);
  if (!file) return Failure{file.error()};
  const std::vector<std::uint8_t>& line = file->signature_line;
  // `ED` marks a signature over the package's 64-byte BLAKE2b hash, `Ed` one over the package
  // bytes themselves.
  const bool prehashed = line[0] == 'E' && line[1] == 'D';
  if (!prehashed && !(line[0] == 'E' && line[1] == 'd')) return Failure{"Update signature uses an unknown algorithm"};
  // The key id is just a label; comparing it first gives a clearer refusal than a failed signature
  // would.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), line.begin() + 2)) {
    return Failure{"Update signature was made with another key"};
  }
  const std::uint8_t* signature = line.data() + 10;
  bool valid = false;
  if (prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                       nullptr, 0);
    valid = verify_detached(signature, digest.data(), digest.size(), key);
  } else {
    valid = verify_detached(signature, reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), key);
  }
  if (!valid) return Failure{"Update signature does not match the package"};
  // The global signature covers the package signature followed by the trusted comment. This ties
  // the comment to this package, so a comment from another signed release cannot be swapped in.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), file->trusted_comment.begin(), file->trusted_comment.end());
  if (!verify_detached(file->global_signature.data(), signed_comment.data(), signed_comment.size(), key)) {
    return Failure{"Update signature's trusted comment does not verify"};
  }
  if (!names_version(file->trusted_comment, expected_version)) {
    return Failure{"Update signature is not for version " + expected_version};
  }
  return std::monostate{};
}

}  // namespace velmo::updater
