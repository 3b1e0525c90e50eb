// The answer with a listed folder as one ZIP archive, and the count of archives each client is
// being sent.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "server/answer/answer_framing.h"
#include "server/answer/zip_stream.h"
#include "support/piece_source.h"
#include "support/unique_fd.h"

namespace qv {

struct AnswerScope;

// Archives one client address may be sent at once.
inline constexpr std::size_t kZipArchivesPerAddress = 2;

// Counts the archives being sent to each client address. An archive holds its place from its
// answer until its source is destroyed: sent whole, failed, or dropped with its connection. Used
// on the loop only; it must outlive every source it counts.
class ZipCounter {
  public:
    explicit ZipCounter(ZipLimits limits = {}, std::size_t per_address = kZipArchivesPerAddress)
        : limits_(limits), per_address_(per_address) {}
    ZipCounter(const ZipCounter&) = delete;
    ZipCounter& operator=(const ZipCounter&) = delete;

    // Whether `address` has every place taken, so that another archive is refused.
    bool Full(const std::string& address) const;
    // `source` holding one of `address`'s places until it is destroyed; nothing, and `source`
    // destroyed, when the address has every place taken.
    std::unique_ptr<PieceSource> Counted(const std::string& address,
                                         std::unique_ptr<PieceSource> source);
    // The archives being sent to `address`, and to every address.
    std::size_t Sending(const std::string& address) const;
    std::size_t Sending() const { return total_; }
    // The limits of the archives, whose folders hold what their listings show.
    const ZipLimits& Limits() const { return limits_; }

  private:
    class CountedSource;
    void GiveBack(const std::string& address);

    const ZipLimits limits_;
    const std::size_t per_address_;
    std::map<std::string, std::size_t, std::less<>> sending_;
    std::size_t total_ = 0;
};

// Whether the origin-form `target` asks for its folder as a ZIP archive: its query is exactly
// `kZipQuery`.
bool AsksForZip(std::string_view target);

// The answer with the open folder `folder`, whose listing would be shown as `shown_path`, as a
// ZIP archive of what its listings show: "200 OK" with the archive, whose end the close marks, or
// "429 Too Many Requests" when the client's address is being sent all the archives it may be.
void AnswerWithZip(AnswerScope& scope, const AnswerFraming& framing, UniqueFd folder,
                   std::string_view shown_path);

}  // namespace qv
