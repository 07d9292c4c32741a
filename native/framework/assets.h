#pragma once
// The page's files, compressed into the executable, and how the app origin
// answers a request from them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct EmbeddedFile {
  const char* path;
  const unsigned char* brotli;
  std::size_t brotli_size;
};

struct AssetTable {
  // Perfect-hash lookup of an absolute path; nullptr when it is not a key.
  const EmbeddedFile* (*find)(const char* path, std::size_t length);
  std::vector<std::string_view> keys;
  // Hash sources added to script-src of every HTML document.
  std::vector<std::string_view> script_hashes;
};

struct AssetResponse {
  std::string path;  // the key that answered
  std::string body;  // decompressed bytes
  std::string mime_type;
  std::optional<std::string> content_security_policy;
};

// Decompressed bytes of a key, or nothing.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view path);

// Answers a request path: the path, path + ".html", path + "/index.html",
// else "/index.html"; HTML answers carry the policy with the script hashes.
AssetResponse answer_asset_request(const AssetTable& table, std::string_view request_path, std::string_view policy);

// The policy with extra sources appended to its script-src directive.
std::string complete_policy(std::string_view policy, const std::vector<std::string_view>& script_hashes);

std::string brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace velmo
