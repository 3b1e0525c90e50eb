// Page names onto host paths.
#include "support/page_path.h"

#include <algorithm>

#include "support/cp1252.h"

namespace qv {

std::string PageNameToHostPath(std::string_view page_name) {
    std::string path = Cp1252ToUtf8(page_name);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

}  // namespace qv
