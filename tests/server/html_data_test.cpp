// Tests of the built-in pages: the not-found page byte for byte and the notice for a missing
// default page.
#include "server/answer/html_data.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

TEST(BuildNotFoundPage, EqualsFixtureByteForByte) {
    const std::string expected = test::ReadFile(QV_TEST_DATA_DIR "/not_found_page.html");
    // An empty fixture would match an empty page, so the test stops here instead of comparing
    // against nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(BuildNotFoundPage(), expected);
}

TEST(BuildNotFoundPage, EndsEveryLineInCrLf) {
    const std::string page = BuildNotFoundPage();
    std::size_t crlf = 0;
    for (std::size_t i = 0; i < page.size(); ++i) {
        if (page[i] != '\n') continue;
        // Must stop the test, because for i = 0 the index i - 1 below would wrap around.
        ASSERT_GT(i, 0u) << "LF at the start";
        EXPECT_EQ(page[i - 1], '\r') << "bare LF at byte " << i;
        ++crlf;
    }
    // The loop checks nothing on a page without line ends, so the exact count keeps it from
    // passing emptily.
    EXPECT_EQ(crlf, 26u);
    EXPECT_TRUE(page.starts_with("<html>\r\n\r\n<head>\r\n"));
    EXPECT_TRUE(page.ends_with("</body>\r\n</html>\r\n\r\n\r\n"));
}

TEST(DefaultPageNotice, IsExactText) {
    EXPECT_EQ(kDefaultPageNotice,
              "<html><font face=\"Verdana, Arial, Helvetica, sans-serif\" size=\"1\"><b>Please "
              "create an index html page.  It was not found.</font></html>");
}

}  // namespace
}  // namespace qv
