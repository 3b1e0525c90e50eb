// The version query on uname(2).
#include "shell/os_version.h"

#include <sys/utsname.h>

namespace qv {

// Asks uname for the kernel's release text and turns its leading digits into a number.
int OperatingSystemMajorVersion() {
    struct utsname name {};
    if (uname(&name) != 0) return 0;
    return MajorVersionOf(name.release);
}

int MajorVersionOf(std::string_view release) {
    int major = 0;
    for (const char c : release) {
        if (c < '0' || c > '9') break;
        major = major * 10 + (c - '0');
        // Stopping here keeps `major` from overflowing on a long run of digits.
        if (major > 1'000'000) return 0;
    }
    return major;
}

}  // namespace qv
