// Reproducible file contents of any size for the tests.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace qv::test {

// `size` bytes of every value, the same for the same `seed` on every run.
inline std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

}  // namespace qv::test
