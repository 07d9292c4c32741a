#pragma once
#include "framework/assets.h"

namespace velmo::config {

// The page's files as compiled into the program.
const AssetTable& page_files();

}  // namespace velmo::config
