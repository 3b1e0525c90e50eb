// Tests of the generated guestbook page: the store between header and footer, "$ip" filled in.
#include "objects/guestbook_page.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "objects/guestbook_entry.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::TempDir;
using test::WriteFile;

constexpr const char* kHeader = "<html><title>$ip</title>\r\n";
constexpr const char* kFooter = "<a href=\"http://$IP/addguest.html\">add</a>\r\n";
constexpr const char* kFilledHeader = "<html><title>192.0.2.7</title>\r\n";
constexpr const char* kFilledFooter = "<a href=\"http://192.0.2.7/addguest.html\">add</a>\r\n";

TEST(BuildGuestbookPage, PutsTheWholeStoreBetweenHeaderAndFooter) {
    struct Row {
        const char* name;
        std::optional<std::string> store;  // nothing: no store exists
        std::string expected_between;
    };
    const Row rows[] = {
        {"missing store", std::nullopt, "\r\n\r\n"},
        {"empty store", "", "\r\n\r\n"},
        {"one entry", "X\r\n", "\r\nX\r\n\r\n"},
        {"entries in stored order", "first\r\nsecond\r\n", "\r\nfirst\r\nsecond\r\n\r\n"},
        {"address placeholder in any case", "$IP $Ip $ip\r\n",
         "\r\n192.0.2.7 192.0.2.7 192.0.2.7\r\n\r\n"},
        {"count placeholder untouched", "$counter $COUNTER\r\n", "\r\n$counter $COUNTER\r\n\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir app;
        if (row.store) WriteFile(app / "guestbook.ini", *row.store);
        EXPECT_EQ(BuildGuestbookPage(kHeader, kFooter, app.path(), "192.0.2.7"),
                  std::string(kFilledHeader) + row.expected_between + kFilledFooter + "\r\n");
    }
}

TEST(BuildGuestbookPage, ShowsANewSubmissionLast) {
    TempDir app;
    WriteFile(app / "guestbook.ini", "older\r\n");
    std::string request = "POST /GUESTBOOK.CGI HTTP/1.1\r\n\r\nname=N&e-mail=e&comment=C&send=OK";
    std::string page = "GUESTBOOK.CGI";
    ASSERT_TRUE(AddGuestbookEntry(request, page, app.path()));

    const std::string built = BuildGuestbookPage(kHeader, kFooter, app.path(), "192.0.2.7");
    EXPECT_EQ(built, std::string(kFilledHeader) + "\r\nolder\r\n" +
                         BuildGuestbookEntry("name=N&e-mail=e&comment=C&send=OK") + "\r\n\r\n" +
                         kFilledFooter + "\r\n");
}

TEST(BuildGuestbookPage, HoldsHeaderAndFooterOnlyWithoutAnApplicationDirectory) {
    EXPECT_EQ(BuildGuestbookPage(kHeader, kFooter, "", "192.0.2.7"),
              std::string(kFilledHeader) + "\r\n\r\n" + kFilledFooter + "\r\n");
}

TEST(BuildGuestbookPage, ServesNoStoreThatIsNoRegularFile) {
    const std::string empty_page = std::string(kFilledHeader) + "\r\n\r\n" + kFilledFooter + "\r\n";
    {
        SCOPED_TRACE("a link to a file outside");
        TempDir app, outside;
        WriteFile(outside / "shadow", "root:secret:19000::::::\n");
        ASSERT_EQ(symlink((outside / "shadow").c_str(), (app / "guestbook.ini").c_str()), 0);
        EXPECT_EQ(BuildGuestbookPage(kHeader, kFooter, app.path(), "192.0.2.7"), empty_page);
    }
    {
        SCOPED_TRACE("a FIFO without a writer");
        TempDir app;
        ASSERT_EQ(mkfifo((app / "guestbook.ini").c_str(), 0644), 0);
        EXPECT_EQ(BuildGuestbookPage(kHeader, kFooter, app.path(), "192.0.2.7"), empty_page);
    }
}

}  // namespace
}  // namespace qv
