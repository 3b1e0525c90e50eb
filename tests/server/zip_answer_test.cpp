// A listed folder as one ZIP download through real loopback sockets: the listing's link, the
// archive read back by Python's zipfile against the listings, the head alone, the places each
// client address may take, and the answers that stay as they were with the option off.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "server/http/percent_decoding.h"
#include "support/store_file.h"
#include "tests/kit/child_process.h"
#include "tests/kit/descriptors_taken.h"
#include "tests/kit/http_answer_parts.h"
#include "tests/kit/loopback_client.h"
#include "tests/kit/random_bytes.h"
#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

std::string Request(std::string_view method, std::string_view target) {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

// Checks every file member against the file under the folder given second; prints each member's
// name, a line for each member whose bytes differ or that is missing, and what testzip
// found.
constexpr const char* kCompareWithFolder = R"(
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for name in z.namelist():
        sys.stdout.buffer.write(b'NAME ' + name.encode('utf-8') + b'\n')
        sys.stdout.flush()
        if name.endswith('/'):
            continue
        path = os.path.join(sys.argv[2], name)
        if not os.path.isfile(path) or z.read(name) != open(path, 'rb').read():
            print('DIFFERS', name, flush=True)
    print('TESTZIP', z.testzip(), flush=True)
print('DONE', flush=True)
)";

class ZipAnswers : public ::testing::Test {
  protected:
    void SetUp() override {
        h.options.Headers = 1;
        h.options.Listing = 1;
        h.options.Zip = 1;
        WriteFile(h.root / "photos/a.txt", "a");
        WriteFile(h.root / "photos/b c.bin", RandomBytes(300'000, 3));
        WriteFile(h.root / "photos/.hidden", "dot-file");
        WriteFile(h.root / "photos/Gr\u00fc\u00dfe.txt", "utf-8");
        WriteFile(h.root / "photos/sub/deep.txt", "deep");
        MakeDirectories(h.root / "photos/sub/empty");
        WriteFile(h.root / "outside.txt", "outside the archived folder");
        std::filesystem::create_symlink("a.txt", h.root / "photos/link-in");
        // Within the site, but out of the archived folder, which the archive never leaves.
        std::filesystem::create_symlink("../outside.txt", h.root / "photos/link-out");
        WriteFile(work / "away.txt", "outside the site");
        std::filesystem::create_symlink(work / "away.txt", h.root / "photos/link-away");
        // One of the program's own stores, reachable under another name.
        WriteFile(h.app / std::string(kCounterFileName), "[Counter]\r\n");
        std::filesystem::create_hard_link(h.app / std::string(kCounterFileName),
                                          h.root / "photos/counts.ini");
        WriteFile(h.root / "indexed/index.html", "the index");
        WriteFile(h.root / "Gr\u00fc\u00dfe/x.txt", "x");
        ASSERT_TRUE(h.Start());
    }

    HttpAnswer Ask(std::string_view method, std::string_view target) {
        return Split(h.Get(Request(method, target)).bytes);
    }

    // The names the listings under `target` show, folders with their "/", recursively.
    std::set<std::string> ListedNames(const std::string& target, const std::string& prefix = "") {
        std::set<std::string> names;
        const std::string page = Ask("GET", target).body;
        static const std::regex kRow("<tr><td><a href=\"([^\"]+)\">");
        for (auto row = std::sregex_iterator(page.begin(), page.end(), kRow);
             row != std::sregex_iterator(); ++row) {
            const std::string href = (*row)[1];
            if (href == "../") continue;
            const std::string name = prefix + PercentDecode(href);
            names.insert(name);
            if (name.ends_with('/')) names.merge(ListedNames(target + href, name));
        }
        return names;
    }

    ServerHarness h;
    TempDir work;
};

TEST_F(ZipAnswers, TheArchiveHoldsExactlyWhatTheListingsShowByteForByte) {
    const HttpAnswer listing = Ask("GET", "/photos/");
    EXPECT_NE(listing.body.find("<p><a href=\"/photos/?zip\" download>Download this folder as "
                                "ZIP</a></p>\n<table>"),
              std::string::npos);

    const HttpAnswer zip = Ask("GET", "/photos/?zip");
    EXPECT_EQ(zip.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(zip.Header("content-type"), "application/zip");
    EXPECT_EQ(zip.Header("content-disposition"), "attachment; filename=\"photos.zip\"");
    EXPECT_EQ(zip.Header("cache-control"), "no-cache");
    EXPECT_EQ(zip.headers.count("content-length"), 0u);
    const std::string archive = work / "photos.zip";
    WriteFile(archive, zip.body);

    ChildProcess python("/usr/bin/python3", {"-c", kCompareWithFolder, archive, h.root / "photos"});
    ASSERT_TRUE(python.WaitForLine("DONE", 30s).has_value());
    std::set<std::string> members;
    for (const std::string& line : python.StdoutLines()) {
        if (line.starts_with("NAME ")) members.insert(line.substr(5));
        EXPECT_FALSE(line.starts_with("DIFFERS")) << line;
    }
    for (const std::string& line : python.StderrLines()) ADD_FAILURE() << "zipfile: " << line;
    EXPECT_NE(std::find(python.StdoutLines().begin(), python.StdoutLines().end(), "TESTZIP None"),
              python.StdoutLines().end());
    const std::set<std::string> expected = {
        "sub/", "sub/empty/", "sub/deep.txt", "a.txt", "b c.bin", "Gr\u00fc\u00dfe.txt", "link-in"};
    EXPECT_EQ(members, expected);
    std::set<std::string> listed = ListedNames("/photos/");
    EXPECT_EQ(listed.erase("link-out"), 1u);
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(h.zips().Sending(), 0u);
}

TEST_F(ZipAnswers, AHeadGetsTheHeadAloneAndANonAsciiNameItsExactForm) {
    const HttpAnswer head = Ask("HEAD", "/photos/?zip");
    EXPECT_EQ(head.status, "HTTP/1.1 200 OK");
    EXPECT_EQ(head.Header("content-type"), "application/zip");
    EXPECT_EQ(head.headers.count("content-length"), 0u);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(Ask("GET", "/Gr%C3%BC%C3%9Fe/?zip").Header("content-disposition"),
              "attachment; filename=\"Gr____e.zip\"; filename*=UTF-8''Gr%C3%BC%C3%9Fe.zip");
    EXPECT_EQ(Ask("GET", "/?zip").Header("content-disposition"),
              "attachment; filename=\"site.zip\"");
}

// With the option off, or where no listing would be shown, the query is no part of the answer.
TEST_F(ZipAnswers, WhereNoArchiveIsOfferedTheQueryIsIgnored) {
    const struct {
        const char* name;
        int zip;
        const char* asked;
        const char* same_as;
    } rows[] = {
        {"option off, a listing", 0, "/photos/?zip", "/photos/"},
        {"option off, the top listing", 0, "/?zip", "/"},
        {"a folder with an index page", 1, "/indexed/?zip", "/indexed/"},
        {"a file", 1, "/photos/a.txt?zip", "/photos/a.txt"},
        {"another query", 1, "/photos/?zip=1", "/photos/"},
        {"a folder without its slash", 1, "/photos?zip", "/photos"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        h.options.Zip = row.zip;
        const HttpAnswer asked = Ask("GET", row.asked);
        const HttpAnswer plain = Ask("GET", row.same_as);
        EXPECT_EQ(asked.status, plain.status);
        EXPECT_NE(asked.Header("content-type"), "application/zip");
        EXPECT_EQ(asked.body, plain.body);
        EXPECT_EQ(asked.body.find("Download this folder") != std::string::npos,
                  row.zip == 1 && plain.Header("content-type") == "text/html; charset=utf-8");
    }
}

// Two archives stalled by their clients hold both places of their address; a third is refused;
// once the clients go, their connections and sources are gone with every descriptor they held.
TEST_F(ZipAnswers, AThirdArchiveAtOnceIsRefusedAndClientsThatGoGiveTheirPlacesBack) {
    // Far more than the socket buffers hold, so that the archives wait on their clients.
    const std::string big = h.root / "big/zeros.bin";
    WriteFile(big, "");
    ASSERT_EQ(truncate(big.c_str(), off_t{256} * 1024 * 1024), 0);
    const std::size_t descriptors_before = OpenDescriptorCount();
    int stalled[2] = {-1, -1};
    for (int& fd : stalled) {
        fd = ConnectWithSmallWindow(h.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, Request("GET", "/big/?zip")));
    }
    ASSERT_TRUE(h.RunUntil([&] { return h.zips().Sending() == 2; }));
    EXPECT_EQ(h.zips().Sending("127.0.0.1"), 2u);

    const HttpAnswer refused = Ask("GET", "/photos/?zip");
    EXPECT_EQ(refused.status, "HTTP/1.1 429 Too Many Requests");
    EXPECT_NE(refused.body.find("429 Too Many Requests"), std::string::npos);
    EXPECT_EQ(Ask("HEAD", "/photos/?zip").status, "HTTP/1.1 429 Too Many Requests");

    // One reads a little first, so that it goes midway through its archive.
    char buffer[4096];
    EXPECT_GT(recv(stalled[0], buffer, sizeof buffer, 0), 0);
    for (const int fd : stalled) CloseWithReset(fd);
    EXPECT_TRUE(h.RunUntil([&] {
        return h.zips().Sending() == 0 && h.server->KeptRequests() == 0 &&
               h.server->sckWS().LoadedIndexes().empty();
    }));
    EXPECT_EQ(OpenDescriptorCount(), descriptors_before);
    EXPECT_EQ(Ask("GET", "/photos/?zip").status, "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace qv::test
