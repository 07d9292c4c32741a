#pragma once
// The default nlohmann object keeps member names in ascending byte order,
// which is the order every streamed event is written in.
#include <nlohmann/json.hpp>

namespace velmo {
using Json = nlohmann::json;
}
