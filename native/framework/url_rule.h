#pragma once
#include <string>

namespace velmo {

// The address rule of the URL-opening plug-in: a mailto, tel, http or https
// address whose scheme is followed by a word character and at least one more
// character on the same line. Linear in the address's length.
bool url_allowed_to_open(const std::string& url);

}  // namespace velmo
