// The owner's choices, which the window keeps current and the server reads at every request.
#pragma once

#include <string>

namespace qv {

struct ServerOptions {
    // The server directory text, as the host's bytes.
    std::string ServerDirectory;
    // Each flag holds 0 or 1 (2 is a greyed check box) and counts as on only at 1.
    int Logging = 0;
    int Guestbook = 0;
    int Counter = 0;
    int Minimized = 0;
    int TempOffline = 0;
    int ActivateOnStart = 0;
    // Standard HTTP answers (status line and headers), and folder listings, which need them.
    int Headers = 0;
    int Listing = 0;
    // New entries wait in the held store for the owner's approval.
    int Moderate = 0;
    // Seconds that must pass between two entries from one address; 0 lets every entry through.
    int EntryInterval = 0;
    // Visitors may upload files into `UploadFolder` (the host's bytes), in answers with headers
    // only; each file at most `UploadMaxMb` MB, and never leaving less than `UploadReserveMb` MB
    // free on the folder's file system.
    int Upload = 0;
    std::string UploadFolder;
    int UploadMaxMb = 2048;
    int UploadReserveMb = 500;
    // Listings offer their folder as one ZIP download.
    int Zip = 0;
    // The port the next start listens on, 1 to 65535.
    int Port = 80;
    // The dotted IPv4 address that `$ip` and the status link show while an interface holds it;
    // empty: the first LAN address.
    std::string Address;
};

// The largest upload cap and disk reserve the options hold, in MB: a terabyte, past any upload or
// reserve a desktop has room for.
inline constexpr int kLargestUploadMb = 1 << 20;

inline bool IsOn(int flag) { return flag == 1; }

}  // namespace qv
