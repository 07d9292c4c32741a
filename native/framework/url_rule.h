#pragma once
#include <string>

namespace velmo {

// The address rule of the URL-opening plug-in: mailto, tel, http and https
// addresses whose scheme is followed by a word character.
bool url_allowed_to_open(const std::string& url);

}  // namespace velmo
