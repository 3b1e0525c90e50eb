// Prints the built-in upload page for the given upload path, token, cap in MB and address, for the
// browser check of the page (upload_page_e2e.py).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "server/answer/upload_page.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: upload_page_print UPLOAD_PATH TOKEN MAX_MB ADDRESS\n", stderr);
        return 2;
    }
    const std::string_view max_mb_text = argv[3];
    std::uint64_t max_mb = 0;
    const auto [end, error] =
        std::from_chars(max_mb_text.data(), max_mb_text.data() + max_mb_text.size(), max_mb);
    if (error != std::errc{} || end != max_mb_text.data() + max_mb_text.size()) {
        std::fputs("MAX_MB is not a number\n", stderr);
        return 2;
    }
    const std::string page = qv::BuildUploadPage(
        {.upload_path = argv[1], .token = argv[2], .max_mb = max_mb, .address = argv[4]});
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
