// Tests of the built-in upload page and the page that answers a form's upload: what they carry,
// and hostile text kept from ever becoming markup or script.
#include "server/answer/upload_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv {
namespace {

// Counts matches that do not overlap, so "aa" is found once in "aaa". `part` must not be empty:
// the search moves on by its length and would otherwise stay at the same place for ever.
std::size_t CountOf(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// 32 lower-case hex digits, the same shape that the upload tests read out of a served page.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// The path is expected twice in the form tag, as its action and as data-path, and is given already
// percent-encoded. The cap also shows up twice, once as an attribute and once in the text for the
// visitor.
TEST(BuildUploadPage, CarriesThePathTheTokenAndTheCapInTheForm) {
    const std::string page = BuildUploadPage(
        {.upload_path = "/in%20box/", .token = kToken, .max_mb = 2048, .address = "http://h:81"});
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n")) << page.substr(0, 40);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width"), std::string::npos);
    EXPECT_NE(page.find("<title>Upload files</title>"), std::string::npos);
    EXPECT_NE(page.find("<form id=\"upload\" class=\"zone\" method=\"post\" "
                        "enctype=\"multipart/form-data\" action=\"/in%20box/\" "
                        "data-path=\"/in%20box/\" data-max-mb=\"2048\">"),
              std::string::npos);
    // A hidden field travels with the form's post, which is how the token gets back to the server
    // without the script.
    EXPECT_NE(
        page.find("<input type=\"hidden\" name=\"token\" value=\"" + std::string(kToken) + "\">"),
        std::string::npos);
    EXPECT_NE(page.find("<input type=\"file\" id=\"file\" name=\"file\" multiple>"),
              std::string::npos);
    EXPECT_NE(page.find("<button type=\"submit\""), std::string::npos);
    EXPECT_NE(page.find("at most 2048 MB per file"), std::string::npos);
    EXPECT_NE(page.find("http://h:81"), std::string::npos);
    // The form's own markup before the one script, which ends the page.
    EXPECT_EQ(CountOf(page, "<script>"), 1u);
    EXPECT_LT(page.find("</form>"), page.find("<script>"));
    EXPECT_TRUE(page.ends_with("</script>\n</main>\n</body>\n</html>\n"));
}

// The text holds all five characters that HTML escapes, and a closing script tag that would end
// the page's own script if it came through raw. Each row puts it in one field and plain values in
// the others, so a failure points to one place.
TEST(BuildUploadPage, EscapesHostileTextInEveryPlace) {
    const std::string hostile = "/a\"b'c<d>&e</script><script>alert(1)</script>/";
    const std::string escaped =
        "/a&quot;b&#39;c&lt;d&gt;&amp;e&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;/";
    const struct {
        const char* place;
        UploadPageFacts facts;
        // How often the page repeats the field: the path stands in two attributes, the token and
        // the address in one place each.
        std::size_t escaped_count;
    } rows[] = {
        {"path", {.upload_path = hostile, .token = kToken, .address = "h"}, 2},
        {"token", {.upload_path = "/", .token = hostile, .address = "h"}, 1},
        {"address", {.upload_path = "/", .token = kToken, .address = hostile}, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place);
        const std::string page = BuildUploadPage(row.facts);
        EXPECT_EQ(page.find(hostile), std::string::npos);
        EXPECT_EQ(page.find("alert(1)</script>"), std::string::npos);
        // The absence of the raw text alone would also pass if just one character were escaped or
        // the field were dropped. Counting the full escaped form rules out both.
        EXPECT_EQ(CountOf(page, escaped), row.escaped_count);
        EXPECT_EQ(CountOf(page, "<script>"), 1u);
        EXPECT_EQ(CountOf(page, "</script>"), 1u);
    }
}

TEST(BuildUploadResultPage, ListsTheStoredNamesEscapedInOrderAndLinksBack) {
    // The names cover a numbered one, one with all five escaped characters, and one in UTF-8,
    // which must come out byte for byte because the page declares that charset.
    const std::string page =
        BuildUploadResultPage({"photo (1).jpg", "a<b>&\"c'.txt", "\xC3\xA9t\xC3\xA9.txt"});
    const std::size_t first = page.find("<li class=\"name\">photo (1).jpg</li>");
    const std::size_t second = page.find("<li class=\"name\">a&lt;b&gt;&amp;&quot;c&#39;.txt</li>");
    const std::size_t third = page.find("<li class=\"name\">\xC3\xA9t\xC3\xA9.txt</li>");
    ASSERT_NE(first, std::string::npos) << page;
    ASSERT_NE(second, std::string::npos) << page;
    ASSERT_NE(third, std::string::npos) << page;
    // find gives the place of each item in the page, so rising places prove that the list keeps
    // the order given.
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    EXPECT_EQ(page.find("a<b>"), std::string::npos);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("href=\"/upload.html\""), std::string::npos);

    const std::string none = BuildUploadResultPage({});
    // Searched without the closing bracket, so an item with attributes would be found too.
    EXPECT_EQ(none.find("<li"), std::string::npos);
    EXPECT_NE(none.find("No file was stored."), std::string::npos);
    EXPECT_NE(none.find("href=\"/upload.html\""), std::string::npos);
}

TEST(UploadPageLink, IsOneLinkToTheUploadPage) {
    const std::string_view link = UploadPageLink();
    EXPECT_TRUE(link.starts_with("<a href=\"/upload.html\">")) << link;
    EXPECT_TRUE(link.ends_with("</a>")) << link;
    // One "<" opens the link and one closes it, so the link text carries no markup of its own.
    EXPECT_EQ(CountOf(link, "<"), 2u);
}

}  // namespace
}  // namespace qv
