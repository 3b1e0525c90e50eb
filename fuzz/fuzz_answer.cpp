// Fuzzes the answers: a request read as the request cycle reads it, answered through a recording
// reply over a small fixed site, and the properties every answer keeps: a framed answer is a
// status line and a whole head whose length is its body's, a bare one has no head, nothing is
// queued when the answer waits or has no descriptor, and nothing outside the server directory or
// of the program's own stores is ever sent.
//
// Input: byte 0 chooses the options (bit 0 Headers, 1 Guestbook, 2 Listing, 3 Counter,
// 4 TempOffline, 5 Moderate); byte 1 the refusal of the body (low two bits) and whether the
// default page is missing (bit 2); the rest is the gathered request text.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/answer/listing_answer.h"
#include "server/http/folder_listing.h"
#include "server/http/http_headers.h"
#include "support/store_file.h"
#include "tests/kit/answer_bench.h"

namespace {

namespace fs = std::filesystem;

// Bytes that only the program's own settings and a file outside the server directory hold.
constexpr std::string_view kSettingsMarker = "settings-marker-7f3a";
constexpr std::string_view kOutsideMarker = "outside-marker-2b9e";
constexpr std::string_view kGuestbookStore = "<b>Ann</b><br>\r\n";

void WriteBytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    QV_FUZZ_CHECK(out.good());
}

// The site: pages, a folder with an index and one without, a binary file, links inside and out,
// and the application directory inside the server directory, as an owner may leave it.
struct Site {
    fs::path base;
    fs::path root;
    fs::path app;
    std::string root_real;
    std::string app_real;
    std::unique_ptr<qv::test::AnswerBench> bench;
    bool default_page_missing = false;

    Site() {
        std::string pattern = (fs::temp_directory_path() / "qv-fuzz-answer-XXXXXX").string();
        QV_FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        base = pattern;
        root = base / "root";
        app = root / "app";
        const std::string nul(1, '\0');
        WriteBytes(root / "index.html", "<p>$ip $counter</p>");
        WriteBytes(root / "page.txt", "caf\xE9 at $IP");
        WriteBytes(root / "photo.jpg", nul + "\x01\x02 $ip photo bytes");
        WriteBytes(root / "sub/index.html", "sub index");
        WriteBytes(root / "bare/file.txt", "in bare");
        WriteBytes(root / "bare/inner/deep.png", nul + "deep");
        WriteBytes(root / ".hidden", "hidden");
        WriteBytes(app / std::string(qv::kSettingsFileName),
                   nul + "[settings]\r\n" + std::string(kSettingsMarker) + "\r\n");
        WriteBytes(base / "outside/secret.bin", nul + std::string(kOutsideMarker));
        fs::create_symlink("../outside/secret.bin", root / "out.bin");
        fs::create_symlink(base / "outside", root / "away");
        fs::create_symlink("sub/index.html", root / "in.html");
        fs::create_symlink("app/" + std::string(qv::kSettingsFileName), root / "settings.jpg");
        root_real = fs::canonical(root).string();
        app_real = fs::canonical(app).string();
        bench = std::make_unique<qv::test::AnswerBench>(app.string(), root.string());
    }

    ~Site() {
        bench.reset();
        std::error_code ignored;
        fs::remove_all(base, ignored);
    }

    void SetDefaultPageMissing(bool missing) {
        if (missing == default_page_missing) return;
        std::error_code ignored;
        if (missing) {
            fs::rename(root / "index.html", root / "index.off", ignored);
        } else {
            fs::rename(root / "index.off", root / "index.html", ignored);
        }
        default_page_missing = missing;
    }
};

Site& TheSite() {
    static Site site;
    return site;
}

// A head read from the front of a framed answer.
struct ReadHead {
    int status = 0;
    std::string version;
    std::optional<unsigned long long> length;
    std::string body;
};

ReadHead ReadFramed(const std::string& bytes) {
    ReadHead head;
    QV_FUZZ_CHECK(bytes.starts_with("HTTP/1.0 ") || bytes.starts_with("HTTP/1.1 "));
    head.version = bytes.substr(0, 8);
    QV_FUZZ_CHECK(bytes.size() > 13 && bytes[12] == ' ');
    for (std::size_t i = 9; i < 12; ++i) {
        QV_FUZZ_CHECK(bytes[i] >= '0' && bytes[i] <= '9');
        head.status = head.status * 10 + (bytes[i] - '0');
    }
    const std::size_t end = bytes.find("\r\n\r\n");
    QV_FUZZ_CHECK(end != std::string::npos);
    head.body = bytes.substr(end + 4);
    const std::string_view lines = std::string_view(bytes).substr(0, end + 2);
    for (std::size_t at = lines.find("\r\n") + 2; at < lines.size();) {
        const std::size_t next = lines.find("\r\n", at);
        const std::string_view line = lines.substr(at, next - at);
        // Every header line is a name, a colon and a value: a target never splits one.
        QV_FUZZ_CHECK(line.find(": ") != std::string_view::npos);
        QV_FUZZ_CHECK(line.find('\n') == std::string_view::npos);
        if (line.starts_with("Content-Length: ")) {
            QV_FUZZ_CHECK(!head.length);
            head.length = std::stoull(std::string(line.substr(16)));
        }
        at = next + 2;
    }
    return head;
}

bool IsBeneath(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// What holds for the bytes of any answer that was queued, framed or not.
void CheckQueued(const Site& site, const qv::test::Recorded& recorded, std::string_view request) {
    QV_FUZZ_CHECK(!recorded.AnyFailed());
    for (const qv::test::ReplyCall& call : recorded.calls) {
        if (call.kind != qv::test::ReplyCall::Kind::kFileRange) continue;
        // A file sent as stored is one of the site's, never a store of the program's own.
        QV_FUZZ_CHECK(IsBeneath(call.path, site.root_real));
        QV_FUZZ_CHECK(!IsBeneath(call.path, site.app_real));
        QV_FUZZ_CHECK(call.length > 0);
    }
    // A request may bring a marker itself (a target in a redirect, an entry in the guestbook).
    const std::string bytes = recorded.Bytes();
    for (const std::string_view marker : {kSettingsMarker, kOutsideMarker}) {
        if (request.find(marker) == std::string_view::npos) {
            QV_FUZZ_CHECK(bytes.find(marker) == std::string::npos);
        }
    }
}

void CheckFramed(const qv::test::Recorded& recorded, bool head_request,
                 std::string_view asked_version) {
    const std::string bytes = recorded.Bytes();
    const ReadHead head = ReadFramed(bytes);
    QV_FUZZ_CHECK((head.version == "HTTP/1.0") == (asked_version == "HTTP/1.0"));
    switch (head.status) {
        case 200:
        case 206:
        case 301:
        case 400:
        case 403:
        case 404:
        case 413:
        case 416:
        case 501:
        case 503:
            break;
        default:
            QV_FUZZ_CHECK(false);
    }
    if (head_request) {
        QV_FUZZ_CHECK(head.body.empty());
        QV_FUZZ_CHECK(recorded.calls.size() == 1);
    } else if (head.length) {
        QV_FUZZ_CHECK(*head.length == head.body.size());
    } else {
        // Only a page streamed from a store goes without its length ahead.
        QV_FUZZ_CHECK(head.status == 200 && recorded.Shape() == "tp");
    }
}

// Reads the folder the answer waits for and answers with its listing, as the cycle does.
void AnswerListing(qv::test::FixedSite::AskedListing asked, bool head_request,
                   std::string_view asked_version) {
    QV_FUZZ_CHECK(asked.folder.IsOpen());
    QV_FUZZ_CHECK(asked.shown_path.starts_with('/') && asked.shown_path.ends_with('/'));
    const qv::ListingFilter filter{[](dev_t, ino_t) { return false; },
                                   [](std::string_view) { return true; }};
    qv::test::RecordingReply reply;
    qv::AnswerWithListing(reply, asked.framing, asked.shown_path,
                          qv::ListFolder(std::move(asked.folder), filter, qv::ListingLimits{}));
    CheckFramed(reply.recorded, head_request, asked_version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    Site& site = TheSite();
    qv::test::AnswerBench& bench = *site.bench;
    qv::ServerOptions& options = bench.options;
    const auto flag = [choice = bytes[0]](int bit) { return (choice >> bit) & 1; };
    options.Headers = flag(0);
    options.Guestbook = flag(1);
    options.Listing = flag(2);
    options.Counter = flag(3);
    options.TempOffline = flag(4);
    options.Moderate = flag(5);
    const auto refusal = static_cast<qv::BodyRefusal>(bytes[1] & 3u);
    site.SetDefaultPageMissing((bytes[1] & 4u) != 0);
    // The stores start alike at every input, so entries of earlier inputs do not pile up.
    if (qv::IsOn(options.Guestbook)) {
        WriteBytes(site.app / std::string(qv::kGuestbookFileName), kGuestbookStore);
        std::error_code ignored;
        fs::remove(site.app / std::string(qv::kHeldGuestbookFileName), ignored);
    }
    const std::string request(reinterpret_cast<const char*>(bytes) + 2, size - 2);

    bench.site.listings.clear();
    const qv::test::Answered answered = bench.Ask(request, refusal);
    const qv::test::Recorded& recorded = answered.recorded;
    if (!answered.answered) {
        QV_FUZZ_CHECK(recorded.calls.empty());
        return 0;
    }
    const bool awaits = answered.outcome == qv::AnswerOutcome::kAwaitsListing;
    QV_FUZZ_CHECK(bench.site.listings.size() == (awaits ? 1u : 0u));
    if (answered.outcome != qv::AnswerOutcome::kSent) {
        QV_FUZZ_CHECK(recorded.calls.empty());
        // Listings are read for answers with headers only.
        if (awaits) QV_FUZZ_CHECK(answered.framed && qv::IsOn(options.Listing));
    }
    if (!answered.framed) {
        QV_FUZZ_CHECK(!awaits);
        if (answered.outcome == qv::AnswerOutcome::kSent) {
            QV_FUZZ_CHECK(!recorded.calls.empty());
            QV_FUZZ_CHECK(!recorded.Bytes().starts_with("HTTP/"));
        }
        CheckQueued(site, recorded, request);
        return 0;
    }
    const std::optional<qv::HttpRequestLine> line = qv::ReadHttpRequestLine(request);
    QV_FUZZ_CHECK(line.has_value());
    const bool head_request = line->method == "HEAD";
    if (awaits) {
        AnswerListing(std::move(bench.site.listings.front()), head_request, line->version);
        return 0;
    }
    if (answered.outcome == qv::AnswerOutcome::kSent) {
        CheckFramed(recorded, head_request, line->version);
        CheckQueued(site, recorded, request);
    }
    return 0;
}
