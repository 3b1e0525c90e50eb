// The name an upload is stored under, its numbered alternatives, and how an uploaded file is
// offered back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Longest file name, in bytes, that an upload is stored under (the limit of Linux file systems).
inline constexpr std::size_t kMaxUploadNameBytes = 255;

// Whether a name may be an upload's file name, or why not.
enum class UploadNameCheck {
    kAccepted,
    kEmpty,
    kDotName,      // "." or ".."
    kSeparator,    // holds "/" or "\"
    kControlByte,  // holds NUL, another byte below 0x20, DEL, or a C1 control character
    kHidden,       // begins with "."
    kTooLong,      // over kMaxUploadNameBytes bytes
    kProgramFile,  // one of the program's own files (settings, log, stores) in any ASCII case
    kUnservable,   // holds ":", "*" or "?", which no page name may hold: it could not be fetched
};

// Checks `name`, a host file name (bytes, UTF-8 as a rule) that an upload would be stored under.
UploadNameCheck CheckUploadName(std::string_view name);

struct UploadName {
    UploadNameCheck check = UploadNameCheck::kEmpty;
    // The host file name; set only when `check` is kAccepted.
    std::string name;
};

// The file name an upload sent to the target whose last component is `decoded` (already
// percent-decoded) is stored under: its bytes when they are valid UTF-8, else read as
// Windows-1252 and converted, as a page name is, so that a later request for the same target
// finds it; then checked by `CheckUploadName`.
UploadName ChooseUploadName(std::string_view decoded);

// As `ChooseUploadName`, from `raw`, the target's last component as sent (after its last "/",
// before any "?"), percent-decoded once here; an escaped "/" is refused as a separator.
UploadName UploadNameFromTarget(std::string_view raw);

// The `number`-th alternative of `name` for when the name is taken: "photo.jpg" gives
// "photo (1).jpg", "archive.tar.gz" "archive.tar (1).gz", and a name without an extension "README"
// "README (1)"; `number` 0 gives `name` itself. The stem is shortened, never inside a UTF-8
// sequence, so that the result holds at most kMaxUploadNameBytes bytes; an extension too long to
// leave room for a stem is treated as part of the stem.
std::string NumberedUploadName(std::string_view name, unsigned number);

// Whether an uploaded file of this name is offered as a download rather than shown: a page or an
// image that a browser would run scripts in (".html", ".htm", ".svg", ".xhtml", any letter case).
bool NeedsAttachment(std::string_view name);

// The whole header line (with its CR LF) that offers `name` as a download:
// `Content-Disposition: attachment; filename="..."`, with `"` and `\` escaped; for a name with
// bytes outside printable ASCII, each character of those as "_" there, followed by the name in full
// as `; filename*=UTF-8''...`, percent-encoded. Never holds a control byte, whatever `name` holds.
std::string AttachmentHeader(std::string_view name);

}  // namespace qv
