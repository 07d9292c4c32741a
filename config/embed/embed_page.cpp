// Build step: compresses the page's files with Brotli and writes the gperf
// input and the data arrays of the table that is compiled into the program.
//   embed_page <dist folder> <output folder>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes exactly as they are on disk; a newline translation would change both
// the embedded file and the script's hash.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The size is passed both ways: it goes in as the room available, the library's upper bound for
// this input, and comes back as the length written. The resize then cuts off the unused tail.
// Maximum quality is slow, but that cost falls on the build alone.
std::string brotli_compress(const std::string& input) {
  std::string out(BrotliEncoderMaxCompressedSize(input.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                             reinterpret_cast<const std::uint8_t*>(input.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Gives a hash source in the form a content security policy expects, single quotes included. The
// 32 digest bytes become 44 base64 characters and a terminating zero, which fit the 64-byte
// buffer; the string is read up to that zero.
std::string sha256_source(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64] = {};
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded)) + "'";
}

// The script module that the entry document loads.
std::string module_path(const std::string& index_html) {
  // Matches only when type="module" stands before src in the tag. The captured src is later
  // compared with the keys as it is, so it must be an absolute path such as "/assets/app.js".
  const std::regex module_tag(R"re(<script[^>]*type="module"[^>]*src="([^"]+)")re");
  std::smatch match;
  if (!std::regex_search(index_html, match, module_tag)) throw std::runtime_error("index.html has no module script");
  return match[1].str();
}

// Writes the bytes as decimal array elements, 32 to a line. The inner cast to unsigned char
// matters where char is signed: byte 0xff must come out as 255, not as a huge sign-extended
// number.
void write_bytes(std::ostream& out, const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << (i % 32 == 31 ? ",\n" : ",");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: embed_page <dist> <out>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_dir = argv[2];
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // Keys are paths relative to the dist folder with a leading slash and forward slashes on each
    // platform, the shape of a request path: dist/assets/app.js becomes "/assets/app.js".
    if (entry.is_regular_file()) keys.push_back("/" + fs::relative(entry.path(), dist).generic_string());
  }
  // Directory iteration has no fixed order; sorting gives the same files the same numbers in each
  // build.
  std::sort(keys.begin(), keys.end());
  if (std::find(keys.begin(), keys.end(), "/index.html") == keys.end()) {
    std::cerr << "embed_page: " << dist << " has no index.html\n";
    return 1;
  }
  const std::string module_key = module_path(read_file(dist / "index.html"));

  fs::create_directories(out_dir);
  std::ofstream gperf(out_dir / "page_files.gperf");
  // The class name, the lookup name and the slot struct are used by config/page_files.cpp, so a
  // change here needs the same change there.
  gperf << "%language=C++\n%struct-type\n%readonly-tables\n%global-table\n%define class-name PageFileHash\n"
           "%define lookup-function-name lookup\n%define slot-name path\n"
           "struct PageFileSlot { const char* path; int index; };\n%%\n";
  std::ofstream data(out_dir / "page_files_data.inc");
  std::string script_hash;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string content = read_file(dist / keys[i].substr(1));
    // Hashed before compression, because a browser checks the hash against the script text it
    // receives, which is the decompressed form.
    if (keys[i] == module_key) script_hash = sha256_source(content);
    const std::string compressed = brotli_compress(content);
    // The number i ties three things together: the slot's index, the array kFile<i> and the
    // position in kFiles. Both loops must therefore walk the keys in the same order.
    gperf << keys[i] << ", " << i << "\n";
    data << "static const unsigned char kFile" << i << "[] = {\n";
    write_bytes(data, compressed);
    data << "};\n";
  }
  gperf << "%%\n";
  // Reached when the entry document's src is not a key, for instance a relative path. The output
  // files already exist by then, so the exit code is what tells the build to stop.
  if (script_hash.empty()) {
    std::cerr << "embed_page: module " << module_key << " is not in " << dist << "\n";
    return 1;
  }
  data << "static const velmo::EmbeddedFile kFiles[] = {\n";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    data << "  {\"" << keys[i] << "\", kFile" << i << ", sizeof kFile" << i << "},\n";
  }
  data << "};\nstatic const char* const kScriptHash = \"" << script_hash << "\";\n";
  return 0;
}
