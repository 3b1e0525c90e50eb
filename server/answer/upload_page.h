// The built-in upload page, the page that answers a form's upload, and the link to the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The path the built-in upload page is asked for, unless the server directory holds such a file.
inline constexpr std::string_view kUploadPagePath = "/upload.html";

// What the upload page shows and where it sends the files.
struct UploadPageFacts {
    // The upload folder's URL path, percent-encoded, beginning and ending with "/" ("/inbox/").
    std::string_view upload_path;
    // The page's token for the form's post: 32 lowercase hexadecimal digits.
    std::string_view token;
    // Largest file taken, in MB of 1,048,576 bytes.
    std::uint64_t max_mb = 0;
    // The server's address as shown to the visitor ("http://192.168.1.20:8080").
    std::string_view address;
};

// The upload page (UTF-8 HTML with its style and script): files chosen or dropped are sent one
// `PUT` each, two at a time, with a progress bar each; without script its form posts them as
// multipart/form-data with the token. Every value is escaped, whatever it holds.
std::string BuildUploadPage(const UploadPageFacts& facts);

// The page that answers a form's upload (UTF-8 HTML): the stored names, escaped, in their order,
// and a link back to the upload page.
std::string BuildUploadResultPage(const std::vector<std::string>& stored_names);

// The link to the upload page that a listing of the upload folder shows: one HTML element.
std::string_view UploadPageLink();

}  // namespace qv
