// The version query: which major version of the system the program runs on.
#pragma once

#include <string_view>

namespace qv {

// The major version of the running kernel, or 0 when it cannot be read.
int OperatingSystemMajorVersion();

// The leading number of a release text such as "6.1.0-18-amd64", or 0 when it has none.
int MajorVersionOf(std::string_view release);

}  // namespace qv
