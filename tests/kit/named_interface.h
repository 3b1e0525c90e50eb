// Made-up interfaces for the tests of this machine's addresses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "host/share_addresses.h"

namespace qv::test {

// An interface `name` with `flags` holding `address`, IPv4 or IPv6 text.
inline NamedInterface Named(const char* name, unsigned flags, const char* address) {
    NamedInterface entry;
    entry.name = name;
    entry.flags = flags;
    if (inet_pton(AF_INET, address, &entry.address4) == 1) {
        entry.family = AF_INET;
    } else {
        EXPECT_EQ(inet_pton(AF_INET6, address, &entry.address6), 1) << address;
        entry.family = AF_INET6;
    }
    return entry;
}

}  // namespace qv::test
