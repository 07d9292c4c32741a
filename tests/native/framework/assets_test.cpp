// The embedded page files against the files Vite built.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "config/app_config.h"
#include "config/page_files.h"
#include "framework/assets.h"

namespace velmo {
namespace {

namespace fs = std::filesystem;

// The leading slash of the key is cut off because joining a path with an absolute one would
// discard PAGE_DIST. A file that cannot be opened reads as an empty string.
std::string read_dist(const std::string& key) {
  std::ifstream in(fs::path(PAGE_DIST) / key.substr(1), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Builds a quoted policy source from the digest. The 32 digest bytes become 44 base64 characters
// plus a closing NUL, which fits the 64-byte buffer.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// Gives the first key in table order that is longer than the suffix and ends with it, or an empty
// string when there is none.
std::string key_with_suffix(const std::string& suffix) {
  for (auto key : config::page_files().keys) {
    if (key.size() > suffix.size() && key.substr(key.size() - suffix.size()) == suffix) return std::string(key);
  }
  return "";
}

TEST(PageFiles, EveryKeyDecompressesToTheBuiltFile) {
  const auto& table = config::page_files();
  ASSERT_FALSE(table.keys.empty());
  for (auto key : table.keys) {
    auto bytes = read_asset(table, key);
    ASSERT_TRUE(bytes.has_value()) << key;
    EXPECT_EQ(*bytes, read_dist(std::string(key))) << key;
  }
}

TEST(PageFiles, RequestsResolveThroughTheFallbackSteps) {
  const auto& table = config::page_files();
  const std::string policy = config::content_security_policy();
  const std::string script = key_with_suffix(".js");
  const std::string style = key_with_suffix(".css");
  ASSERT_FALSE(script.empty());
  ASSERT_FALSE(style.empty());
  // The request pointers of the last two rows point into script and style, which must therefore
  // outlive the table and stay unchanged.
  struct Case {
    const char* request;
    std::string key;
    const char* mime;
  } cases[] = {
      {"/", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"index.html", "/index.html", "text/html"},
      {"/no/such/page", "/index.html", "text/html"},
      {script.c_str(), script, "text/javascript"},
      {style.c_str(), style, "text/css"},
  };
  for (const auto& c : cases) {
    const AssetResponse answer = answer_asset_request(table, c.request, policy);
    EXPECT_EQ(answer.path, c.key) << c.request;
    EXPECT_EQ(answer.mime_type, c.mime) << c.request;
    EXPECT_EQ(answer.body, read_dist(c.key)) << c.request;
    // The policy belongs to the entry document by resolved key, not by request, so an unknown page
    // that falls back to it carries the policy as well.
    EXPECT_EQ(answer.content_security_policy.has_value(), c.key == "/index.html") << c.request;
  }
}

TEST(PageFiles, EntryDocumentPolicyCarriesTheModuleHash) {
  const auto& table = config::page_files();
  const std::string script = key_with_suffix(".js");
  // The hash is taken over the decompressed script, the same bytes that a request for it is
  // answered with.
  const std::string hash = sha256_source(*read_asset(table, script));
  ASSERT_EQ(table.script_hashes.size(), 1u);
  EXPECT_EQ(table.script_hashes[0], hash);
  // 8 characters of opening quote and prefix, 44 of base64 and the closing quote make 53.
  EXPECT_EQ(hash.size(), 53u);
  const std::string policy = *answer_asset_request(table, "/", config::content_security_policy()).content_security_policy;
  // The semicolon right after the hash proves that it is the last source of script-src and has not
  // spilled into another directive.
  EXPECT_NE(policy.find("script-src 'self' " + hash + ";"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << policy;
  EXPECT_NE(policy.find("; img-src 'self' blob: data:;"), std::string::npos) << policy;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(policy.rfind("default-src 'self'; script-src", 0), 0u) << policy;
  EXPECT_TRUE(policy.ends_with("; font-src 'self' data:; form-action 'none'; base-uri 'none'")) << policy;
  EXPECT_NE(read_dist("/index.html").find(script), std::string::npos);
}

TEST(PageFiles, PolicyCompletionTouchesOnlyScriptSrc) {
  // Both directives hold the same 'self' source, so a completion that matched on the source
  // instead of the directive name would show up in style-src.
  EXPECT_EQ(complete_policy("default-src 'self'; script-src 'self'; style-src 'self'", {"'sha256-x'"}),
            "default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self'");
}

}  // namespace
}  // namespace velmo
