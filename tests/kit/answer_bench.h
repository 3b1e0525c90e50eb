// The answers over real parts without a server: a fixed site, the parts over an application and
// a server directory, and one request answered as the request cycle reads it. Needs no test
// framework, so the fuzzer of the answers uses it too.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/answer/answer_site.h"
#include "server/http/request_gathering.h"
#include "tests/kit/recording_reply.h"

namespace qv::test {

// A site with fixed addresses and a clock the test sets; it records the listings asked for.
class FixedSite final : public AnswerSite {
  public:
    struct AskedListing {
        UniqueFd folder;
        std::string shown_path;
        AnswerFraming framing;
    };

    std::string PageAddress() override { return page_address; }
    std::string PeerAddress() override { return peer_address; }
    unsigned long long Now() override { return now_ms; }
    void AskForListing(UniqueFd folder, std::string shown_path, AnswerFraming framing) override {
        listings.push_back({std::move(folder), std::move(shown_path), std::move(framing)});
    }

    std::string page_address = "192.0.2.44";
    std::string peer_address = "198.51.100.7";
    unsigned long long now_ms = 1'000'000;
    std::vector<AskedListing> listings;
};

// What one request got.
struct Answered {
    // False when the cycle gives the request no answer at all (no target read, or closed
    // without headers); nothing is recorded then.
    bool answered = false;
    // Read as a request with headers, and answered in that framing.
    bool framed = false;
    AnswerOutcome outcome = AnswerOutcome::kSent;
    Recorded recorded;
    // The request's text after its answer (a stored guestbook entry empties it).
    std::string request_text;

    std::string Bytes() const { return recorded.Bytes(); }
};

// The parts a server holds, over `application_directory` and `server_directory`, with the
// state's built-in pages and default page filled as a start fills them. The options start all
// off; a test sets them between requests, as the window does.
class AnswerBench {
  public:
    AnswerBench(std::string application_directory, std::string server_directory,
                const std::string& media_types_path = "/etc/mime.types");
    AnswerBench(const AnswerBench&) = delete;
    AnswerBench& operator=(const AnswerBench&) = delete;

    // Answers the gathered `request` as the cycle does: with `Headers` on, a request line with a
    // version gets the answer with headers (503 while `TempOffline` is on, else as `refusal`
    // says); any other request the answer without headers to the target `ReadRequestLine` reads.
    Answered Ask(std::string request, BodyRefusal refusal = BodyRefusal::kNone);

    ServerOptions options;
    ServerState state;
    FixedSite site;
    // Declared before the parts that note into it.
    StoreRegistry stores;
    ServedDirectory directory;
    ProtectedFiles protected_files{stores};
    HitCounter hit_counter{stores};
    ZipCounter zip_counter;

  private:
    const std::string application_directory_;
    const MediaTypes media_types_;
    EntryIntervalGate entry_gate_;
    // Uploads are off on the bench.
    const UploadPlace upload_place_;
    const AnswerParts parts_;
};

}  // namespace qv::test
