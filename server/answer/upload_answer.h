// The answers of uploads: a file sent with PUT into the upload folder, its body written as it
// arrives, and the answer it gets at its end or at its refusal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/answer/answer_framing.h"
#include "server/answer/reply.h"
#include "server/answer/upload_file.h"
#include "server/http/body_stream.h"
#include "server/http/http_headers.h"
#include "server/http/multipart_reader.h"

namespace qv {

// Where uploads go while the server runs with uploads on.
struct UploadPlace {
    // The folder, open.
    UploadFolder* folder = nullptr;
    // Its address: "/" and its path beneath the server directory and "/", percent-encoded ("/"
    // for the server directory itself); "/upload/" for a folder outside it, never served.
    std::string path;
    // Whether the folder lies beneath the server directory, so that its files are served.
    bool served = false;
    // The token the upload page carries, which a form's post must send back: 32 lower-case
    // hexadecimal digits, new at every start.
    std::string token;
};

// The most uploads one address may have in progress at once.
inline constexpr int kUploadsPerAddress = 4;

// Whether the request whose head is `head` is answered as an upload, with its body streamed: with
// uploads on, every PUT (one outside the upload folder is refused from its head), and a POST of a
// multipart form to the upload folder's address.
bool IsUploadRequest(std::string_view head, const UploadPlace& place);

// Whether the page `name` (a decoded page name, as answers with headers read it) lies in the
// upload folder, served: its files are the visitors', offered as they were sent.
bool IsUploadedPage(const UploadPlace& place, std::string_view name);

// Whether the listing of the folder shown as `shown_path` is the upload folder's.
bool IsUploadFolderListing(const UploadPlace& place, std::string_view shown_path);

// The address of the uploaded file `name` in `place`.
std::string UploadedFileAddress(const UploadPlace& place, std::string_view name);

// Whether the request comes from a page of another site: its Origin, or else its Referer, names a
// host other than the one its Host field names. A request that names neither is the visitor's own.
bool IsCrossSite(std::string_view head);

// One upload, from its head to its answer.
class UploadAnswer : private MultipartSink {
  public:
    enum class Step {
        kMore,      // the body goes on; feed what arrives to `Take`
        kAnswered,  // the answer is queued: the connection closes once it is sent
        kCut,       // the client ended the body early: nothing is stored, and nothing answered
    };

    explicit UploadAnswer(const AnswerFraming& framing) : framing_(framing) {}

    // Begins the upload of the request `line` with the head `head`: the name, the body's framing
    // and the folder's limits are checked before anything is written. `busy` when the address
    // has `kUploadsPerAddress` uploads in progress. A refusal is queued at once.
    Step Begin(Reply& reply, const UploadPlace& place, const HttpRequestLine& line,
               std::string_view head, bool busy);
    // Writes the body's bytes in `raw`; at the body's end the file takes its name and the answer
    // says which.
    Step Take(Reply& reply, std::string_view raw);
    // The client has finished sending: a body not yet whole is cut.
    Step Finish(Reply& reply);

    // The name asked for, as sent (for the list), and what is known of the body so far.
    const std::string& Name() const { return name_; }
    std::uint64_t Received() const { return body_ ? body_->Received() : 0; }
    std::optional<std::uint64_t> Announced() const {
        return body_ ? body_->Announced() : std::nullopt;
    }
    // The name the file was stored under (the names, for a form); empty until it is.
    const std::string& StoredName() const { return stored_; }
    // The status of the answer queued; 0 before.
    int Status() const { return status_; }

  private:
    // Why a form's part stopped it: the status and its words.
    struct Stop {
        int status = 0;
        std::string_view reason;
        std::string_view text;
    };

    Step Refuse(Reply& reply, int status, std::string_view reason, std::string_view text);
    Step Answer(Reply& reply, const UploadStep& step);
    Step Store(Reply& reply);
    Step BeginForm(Reply& reply, std::string_view head);
    Step TakeForm(Reply& reply, std::string_view data);
    // The stop of a failed step of a form's file.
    static Stop StopOf(const UploadStep& step);

    void FileBegins(const MultipartPart& part) override;
    void FileData(std::string_view piece) override;
    void FileEnds() override;
    void Field(const MultipartPart& part, std::string_view value) override;
    void BodyEnds() override {}

    AnswerFraming framing_;
    const UploadPlace* place_ = nullptr;
    std::string name_;
    std::string stored_;
    UploadRenaming renaming_ = UploadRenaming::kNextFreeName;
    std::optional<BodyStream> body_;
    Upload upload_;
    std::string piece_;
    int status_ = 0;
    // A form's post: its reader, whether its token came, the files it stored, and what stopped it.
    std::string boundary_;
    std::unique_ptr<MultipartReader> form_;
    bool token_seen_ = false;
    bool in_file_ = false;
    std::string stored_list_;
    std::vector<std::string> stored_names_;
    Stop stop_;
};

}  // namespace qv
