/*
 * Joins the generated data arrays and the generated perfect hash into one asset table, in which a
 * lookup yields a slot whose index selects the embedded file.
 */
#include "config/page_files.h"

#include <cstring>

namespace {
#include "page_files_data.inc"
#include "page_files_hash.inc"

const velmo::EmbeddedFile* find_page_file(const char* path, std::size_t length) {
  const PageFileSlot* slot = PageFileHash::lookup(path, length);
  return slot ? &kFiles[slot->index] : nullptr;
}
}  // namespace

namespace velmo::config {

const AssetTable& page_files() {
  // Built at the first call, with thread-safe initialisation; later calls share it.
  static const AssetTable table = [] {
    AssetTable built{&find_page_file, {}, {kScriptHash}};
    for (const EmbeddedFile& file : kFiles) built.keys.emplace_back(file.path);
    return built;
  }();
  return table;
}

}  // namespace velmo::config
