// The uploads of the running server.
#include "server/upload_desk.h"

#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "server/answer/served_file.h"
#include "server/http/percent_decoding.h"
#include "support/cp1252.h"
#include "support/text.h"

namespace qv {
namespace {

constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
// An upload that begins this soon after its address's last one ended is of the same batch.
constexpr unsigned long long kBatchGapMs = 5'000;
// A line of an upload in progress is shown anew at most this often.
constexpr unsigned long long kLineEveryMs = 250;

// The address of a folder outside the server directory, whose files are never served.
constexpr std::string_view kOutsideAddress = "/upload/";

// The resolved form of a host path; empty when it cannot be resolved.
std::string Resolved(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// The folder's address: its path beneath the server directory, each byte outside the unreserved
// set escaped; "/upload/" for a folder outside it.
std::string AddressOf(const std::string& folder, const std::string& root) {
    const std::string resolved_folder = Resolved(folder);
    const std::string resolved_root = Resolved(root);
    if (resolved_folder.empty() || resolved_root.empty()) return std::string(kOutsideAddress);
    if (resolved_folder == resolved_root) return "/";
    if (!ServedDirectory::IsWithin(resolved_folder, resolved_root)) {
        return std::string(kOutsideAddress);
    }
    const std::size_t skipped = resolved_root == "/" ? 1 : resolved_root.size() + 1;
    return "/" + PercentEncode(std::string_view(resolved_folder).substr(skipped)) + "/";
}

// The list and the window take Windows-1252 without control bytes; names arrive as UTF-8.
std::string ShownName(std::string_view name) {
    return EscapeControlBytes(Utf8ToCp1252(name), ControlBytes::kAll1252);
}

// 16 random bytes as 32 lower-case hexadecimal digits; a form's post must carry them back.
std::string NewToken() {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t read = getrandom(bytes + got, sizeof bytes - got, 0);
        if (read < 0 && errno == EINTR) continue;
        // Without the system's randomness no token is given, and no form's post is taken.
        if (read <= 0) return {};
        got += static_cast<std::size_t>(read);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token.push_back(kDigits[byte >> 4]);
        token.push_back(kDigits[byte & 15]);
    }
    return token;
}

}  // namespace

std::string ShownSize(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* unit = "KB";
    double value = static_cast<double>(bytes) / 1e3;
    if (value >= 1000) {
        value /= 1000;
        unit = "MB";
    }
    if (value >= 1000) {
        value /= 1000;
        unit = "GB";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, unit);
    return text;
}

void UploadDesk::Open(const ServerOptions& options, const std::string& server_root) {
    Close();
    options_ = &options;
    if (!IsOn(options.Upload) || options.UploadFolder.empty()) return;
    auto folder = std::make_unique<UploadFolder>(
        UploadLimits{static_cast<std::uint64_t>(options.UploadMaxMb) * kMegabyte,
                     static_cast<std::uint64_t>(options.UploadReserveMb) * kMegabyte});
    if (const std::error_code error = folder->Open(options.UploadFolder)) {
        display_.ShowNotice("Uploads are off: the folder " + ShownName(options.UploadFolder) +
                            " cannot be opened (" + Utf8ToCp1252(error.message()) + ").");
        return;
    }
    const std::string address = AddressOf(options.UploadFolder, server_root);
    place_ = UploadPlace{folder.get(), address, address != kOutsideAddress, NewToken()};
    folder_ = std::move(folder);
}

void UploadDesk::Close() {
    place_ = UploadPlace{};
    folder_.reset();
    in_progress_.clear();
    ended_ms_.clear();
}

bool UploadDesk::IntervalPermits(const std::string& address, unsigned long long now_ms) {
    if (options_ == nullptr || options_->EntryInterval <= 0) return true;
    if (in_progress_.contains(address)) return true;
    const auto ended = ended_ms_.find(address);
    if (ended != ended_ms_.end() && now_ms < ended->second + kBatchGapMs) return true;
    return batches_.Permit(address, now_ms, options_->EntryInterval);
}

UploadAnswer::Step UploadDesk::Begin(ActiveUpload& upload, Reply& reply,
                                     const HttpRequestLine& line, std::string_view head,
                                     std::string_view body_start, unsigned long long now_ms) {
    upload.number = ++numbered_;
    const auto found = in_progress_.find(upload.address);
    const bool busy = (found != in_progress_.end() && found->second >= kUploadsPerAddress) ||
                      !IntervalPermits(upload.address, now_ms);
    const UploadAnswer::Step step = upload.answer.Begin(reply, place_, line, head, busy);
    if (step != UploadAnswer::Step::kMore) return step;
    ++in_progress_[upload.address];
    upload.counted = true;
    return Take(upload, reply, body_start, now_ms);
}

UploadAnswer::Step UploadDesk::Take(ActiveUpload& upload, Reply& reply, std::string_view raw,
                                    unsigned long long now_ms) {
    return ShowProgress(upload, upload.answer.Take(reply, raw), now_ms);
}

UploadAnswer::Step UploadDesk::Finish(ActiveUpload& upload, Reply& reply) {
    return upload.answer.Finish(reply);
}

UploadAnswer::Step UploadDesk::ShowProgress(ActiveUpload& upload, UploadAnswer::Step step,
                                            unsigned long long now_ms) {
    if (step != UploadAnswer::Step::kMore || now_ms < upload.shown_ms + kLineEveryMs) return step;
    upload.shown_ms = now_ms;
    const UploadAnswer& answer = upload.answer;
    std::string line =
        "Receiving " + ShownName(answer.Name()) + ": " + ShownSize(answer.Received());
    if (const std::optional<std::uint64_t> announced = answer.Announced()) {
        line += " of " + ShownSize(*announced);
    }
    display_.ShowUploadLine(upload.number, line + " from " + upload.address, false);
    return step;
}

void UploadDesk::End(ActiveUpload& upload, unsigned long long now_ms) {
    if (upload.counted) {
        upload.counted = false;
        // The gaps of a busy server's many addresses are forgotten once they are past.
        if (ended_ms_.size() >= EntryIntervalGate::kRemembered) ended_ms_.clear();
        ended_ms_[upload.address] = now_ms;
        const auto found = in_progress_.find(upload.address);
        if (found != in_progress_.end() && --found->second <= 0) in_progress_.erase(found);
    }
    const UploadAnswer& answer = upload.answer;
    const std::string name = ShownName(answer.Name());
    if (answer.Status() == 201) {
        const std::string text = "Received " + ShownName(answer.StoredName()) + " (" +
                                 ShownSize(answer.Received()) + ") from " + upload.address;
        display_.ShowUploadLine(upload.number, text, true);
        display_.ShowUploadReceived(text);
    } else if (answer.Status() != 0) {
        display_.ShowUploadLine(upload.number,
                                "Upload of " + name + " from " + upload.address + " refused (" +
                                    std::to_string(answer.Status()) + ")",
                                true);
    } else {
        display_.ShowUploadLine(
            upload.number, "Upload of " + name + " from " + upload.address + " cut short", true);
    }
}

}  // namespace qv
