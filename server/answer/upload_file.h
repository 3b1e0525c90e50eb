// The upload folder and the files written into it: each upload a hidden file until it is whole,
// then given its name without ever replacing another file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "support/unique_fd.h"

namespace qv {

// The name start of the visible temporaries, on file systems without unnamed ones. An upload's own
// name never starts so: hidden names are refused.
inline constexpr std::string_view kUploadTemporaryPrefix = ".quorvane-upload-";
// How many numbered alternatives of a taken name are tried before an upload is refused.
inline constexpr unsigned kMaxUploadNameTries = 10000;

struct UploadLimits {
    // Largest file an upload may store, in bytes.
    std::uint64_t max_file_bytes = std::uint64_t{1} << 30;
    // Bytes that must stay free on the folder's file system, after every upload in progress.
    std::uint64_t reserve_bytes = std::uint64_t{1} << 30;
};

// Free bytes the file system of `folder_fd` gives to unprivileged users (by fstatvfs), put in
// `free_bytes`; the reason when it cannot tell, `free_bytes` untouched then.
std::error_code FreeSpaceOf(int folder_fd, std::uint64_t& free_bytes);

struct UploadSeams {
    std::function<std::error_code(int folder_fd, std::uint64_t& free_bytes)> free_space =
        FreeSpaceOf;
    // Whether the data is written to an unnamed O_TMPFILE where the file system has it; off, it
    // goes to a visible temporary, as on file systems without.
    bool unnamed_temporaries = true;
    // Whether the kernel's openat2 refuses links on the folder's path where it can; off, the path
    // is walked one component at a time, as on kernels without openat2.
    bool kernel_path_check = true;
};

// What became of a step of an upload: its beginning or a piece of its body. Any outcome but kOk
// ends the upload, leaving nothing behind.
struct UploadStep {
    enum class Kind {
        kOk,
        kOverSizeCap,     // the file would grow past `max_file_bytes`
        kReserveCrossed,  // less than `reserve_bytes` would stay free
        kFailed,          // a system failure, in `error`
    };
    Kind kind = Kind::kOk;
    std::error_code error;
};

// How a taken name is met when an upload finishes.
enum class UploadRenaming {
    kNextFreeName,  // the first free of "name (1).ext", "name (2).ext", ...
    kNever,         // the upload ends with kNameInUse
};

struct UploadFinish {
    enum class Kind {
        kStored,      // the file is whole, synced, and named `name`
        kNameInUse,   // the name is taken and the caller asked for no other
        kNoFreeName,  // the name and kMaxUploadNameTries alternatives are all taken
        kFailed,      // a system failure, in `error`, or an upload that had already ended
    };
    Kind kind = Kind::kFailed;
    std::string name;
    std::error_code error;
};

struct UploadFolderShared;

// One file being uploaded. Move-only; destroyed or aborted before it finished, it leaves nothing
// in the folder. Holds one descriptor and no data beyond the piece being written.
class Upload {
  public:
    Upload() = default;
    Upload(Upload&& other) noexcept;
    Upload& operator=(Upload&& other) noexcept;
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload();

    // Whether the upload has begun and not ended yet.
    bool InProgress() const { return data_.IsOpen(); }
    std::uint64_t Written() const { return written_; }

    // Appends `piece` to the file. On any outcome but kOk the upload is ended and its data gone;
    // a later call reports kFailed.
    UploadStep Write(std::string_view piece);
    // Syncs the file and gives it its name, or the next free alternative, never replacing what is
    // there (a link at the name is neither followed nor replaced). The upload has ended after it,
    // whatever it returns; on any outcome but kStored nothing is left.
    UploadFinish Finish(UploadRenaming renaming = UploadRenaming::kNextFreeName);
    // Ends the upload, leaving nothing behind; nothing when it is not in progress.
    void Abort();

  private:
    friend class UploadFolder;

    // Whether the data could be given `candidate`; `error` EEXIST when it is taken.
    bool LinkAs(const std::string& candidate, std::error_code& error);
    // Frees what the upload reserved in the folder's account.
    void Settle();

    std::shared_ptr<UploadFolderShared> folder_;
    UniqueFd data_;
    // The visible temporary's name; empty for an unnamed one.
    std::string temporary_;
    std::string name_;
    std::optional<std::uint64_t> announced_;
    std::uint64_t written_ = 0;
    // What the folder's account holds for this upload: announced bytes it has not written yet.
    std::uint64_t reserved_ = 0;
};

// The folder uploads are written into, opened once. Uploads of one folder share one account of the
// bytes they announced, so that together they leave the reserve free; they may run on several
// threads. Each upload keeps what it needs of the folder, so it may outlive this object.
class UploadFolder {
  public:
    explicit UploadFolder(UploadLimits limits, UploadSeams seams = {});
    UploadFolder(const UploadFolder&) = delete;
    UploadFolder& operator=(const UploadFolder&) = delete;
    ~UploadFolder();

    // Opens the folder at `path` (host bytes), refusing it (ELOOP) when it or any folder on the way
    // to it is a symbolic link, and removes the visible temporaries an earlier run left behind (its
    // regular files whose names start with kUploadTemporaryPrefix, unless a running upload holds
    // one). Returns no error on success; the reason otherwise, with no folder open then.
    std::error_code Open(const std::string& path);
    bool IsOpen() const { return shared_ != nullptr; }

    // Begins an upload stored under `name`, which must pass `CheckUploadName`, of `announced`
    // bytes when the request says how many: refused at once when they pass the size cap or the
    // reserve. Sets `upload` only when it returns kOk.
    UploadStep Begin(std::string_view name, std::optional<std::uint64_t> announced, Upload& upload);

  private:
    UploadLimits limits_;
    UploadSeams seams_;
    std::shared_ptr<UploadFolderShared> shared_;
};

}  // namespace qv
