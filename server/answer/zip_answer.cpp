// The answer with a folder's ZIP archive, and the places its client's archives take.
#include "server/answer/zip_answer.h"

#include <utility>

#include "server/answer/answer_site.h"
#include "server/http/http_headers.h"

namespace qv {

// An archive's source that gives its place back when it goes, however its answer ends.
class ZipCounter::CountedSource final : public PieceSource {
  public:
    CountedSource(ZipCounter& counter, std::string address, std::unique_ptr<PieceSource> source)
        : counter_(counter), address_(std::move(address)), source_(std::move(source)) {}
    CountedSource(const CountedSource&) = delete;
    CountedSource& operator=(const CountedSource&) = delete;
    ~CountedSource() override {
        // The archive lets go of its folders and files before its place is free again.
        source_.reset();
        counter_.GiveBack(address_);
    }

    Step Next(std::string& piece) override { return source_->Next(piece); }

  private:
    // Used again in the destructor, so the counter must outlive every source it has handed out.
    ZipCounter& counter_;
    // A copy, because the source can outlast the string its caller passed.
    const std::string address_;
    std::unique_ptr<PieceSource> source_;
};

bool ZipCounter::Full(const std::string& address) const { return Sending(address) >= per_address_; }

// Takes a place and ties it to the returned source, whose destructor gives it back. At the limit
// it returns null, counts nothing, and the source passed in is destroyed.
std::unique_ptr<PieceSource> ZipCounter::Counted(const std::string& address,
                                                 std::unique_ptr<PieceSource> source) {
    if (Full(address)) return nullptr;
    ++sending_[address];
    ++total_;
    return std::make_unique<CountedSource>(*this, address, std::move(source));
}

std::size_t ZipCounter::Sending(const std::string& address) const {
    const auto found = sending_.find(address);
    return found == sending_.end() ? 0 : found->second;
}

// Drops an address when its count reaches zero, so the map holds only addresses with archives
// under way: 2 becomes 1 and stays, 1 becomes 0 and goes. An unknown address leaves the total
// untouched.
void ZipCounter::GiveBack(const std::string& address) {
    const auto found = sending_.find(address);
    if (found == sending_.end()) return;
    --total_;
    if (--found->second == 0) sending_.erase(found);
}

bool AsksForZip(std::string_view target) {
    const std::size_t query = target.find('?');
    // Everything after the first question mark must equal kZipQuery exactly; a further parameter
    // or another letter case does not match.
    return query != std::string_view::npos && target.substr(query + 1) == kZipQuery;
}

void AnswerWithZip(AnswerScope& scope, const AnswerFraming& framing, UniqueFd folder,
                   std::string_view shown_path) {
    const AnswerParts& parts = scope.parts;
    ZipCounter& counter = parts.zip_counter;
    const std::string address = scope.site.PeerAddress();
    // Checked before the head goes out, because a 429 can no longer be sent once a 200 has been.
    if (counter.Full(address)) {
        framing.Refuse(scope.reply, 429, "Too Many Requests",
                       "This address is being sent all the archives it may be at once.");
        return;
    }
    // Each header line, the last included, needs its own line end. With no-cache, a stored archive
    // must be revalidated before reuse, as the folder may have changed.
    const std::string extra =
        "Content-Disposition: " + AttachmentDisposition(ZipFileName(shown_path)) +
        "\r\nCache-Control: no-cache\r\n";
    framing.Head(scope.reply, 200, "OK", "application/zip", std::nullopt, extra);
    // An answer without a body stops here, before it builds an archive or takes a place.
    if (!framing.WithBody()) return;
    ListingFilter filter = ServedListingFilter(
        parts.directory.RootPath().value_or(std::string()),
        parts.protected_files.Identities(parts.application_directory, scope.site.Now()));
    scope.reply.Pieces(counter.Counted(
        address,
        std::make_unique<ZipStream>(std::move(folder), std::move(filter), counter.Limits())));
}

}  // namespace qv
