// Tests of the origin form of request targets.
#include "server/http/request_target.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(OriginFormOf, AnAbsoluteTargetStandsForItsPathAndQuery) {
    const struct {
        const char* name;
        std::string target;
        std::optional<std::string> expected;
    } rows[] = {
        {"origin form as it is", "/probe.html?v=1", "/probe.html?v=1"},
        {"http", "http://host/probe.html", "/probe.html"},
        {"https", "https://host/a/b.txt", "/a/b.txt"},
        {"scheme in any case", "HtTpS://host/x", "/x"},
        {"with a port", "http://host:8080/x?q=1", "/x?q=1"},
        {"an address", "http://192.0.2.1:80/x", "/x"},
        {"an IPv6 address", "http://[::1]:80/x", "/x"},
        {"host alone", "http://host", "/"},
        {"host and query", "http://host?q=1", "/?q=1"},
        {"escapes in the host", "http://..%2f/", "/"},
        // The path is read as an origin form's is, so the page-name rule still sees "..".
        {"dots in the path", "http://host/../x", "/../x"},
        {"an at-sign in the query", "http://host/x?a@b", "/x?a@b"},
        // Other forms are left to the page-name rule.
        {"another scheme", "ftp://host/x", "ftp://host/x"},
        {"no authority marker", "http:/x", "http:/x"},
        {"asterisk", "*", "*"},
        {"empty host", "http:///x", std::nullopt},
        {"empty host alone", "http://", std::nullopt},
        {"userinfo", "http://user@host/x", std::nullopt},
        {"a backslash", "http://host\\..\\x", std::nullopt},
        {"a control byte", std::string("http://ho\x01st/x"), std::nullopt},
        {"a byte past ASCII", "http://h\xE4st/x", std::nullopt},
        {"a fragment mark", "http://host#x/y", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A nullopt row matches only a result without a value, so returning an empty string would
        // fail it.
        EXPECT_EQ(OriginFormOf(row.target), row.expected);
    }
}

}  // namespace
}  // namespace qv
