// Tests of guestbook submissions: finding the form fields, decoding them and storing the entry.
#include "objects/guestbook_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "support/store_file.h"
#include "tests/kit/temp_dir.h"
#include "tests/objects/html_tags.h"

namespace qv {
namespace {

using test::ReadFile;
using test::TempDir;

// One submission covers a plus in the name, an escaped character and an escaped line break in the
// comment. The closing send=OK matters, because a field's value counts only when an ampersand
// follows it; without it the comment would come out empty.
constexpr const char* kSampleForm =
    "name=Guest+One&e-mail=guest&comment=Hi+there%21%0D%0ABye&send=OK";
// The plus has become a blank, %21 an exclamation mark and %0D%0A a single <br>. The text has no
// line end of its own; the store adds CR LF after each entry.
constexpr const char* kSampleEntry =
    "<b><u>Name:</u></b>&nbsp;&nbsp;Guest One&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;"
    "<a href=mailto:guest>guest</a><br><br><b><u>Comment:</u></b><br>Hi there!<br>Bye"
    "<br><br><br><br>";

// The entry for the given decoded values, the link target given apart from the link text.
std::string EntryOf(const std::string& name, const std::string& target, const std::string& email,
                    const std::string& comment) {
    // The address appears twice because the href value is unquoted. The target needs escapes for
    // bytes that would end the attribute, while the visible text shows the same bytes decoded.
    // Nothing is escaped here, so callers pass values in their final form.
    return "<b><u>Name:</u></b>&nbsp;&nbsp;" + name +
           "&nbsp;&nbsp;&nbsp;<b><u>E-Mail:</u></b>&nbsp;&nbsp;<a href=mailto:" + target + ">" +
           email + "</a><br><br><b><u>Comment:</u></b><br>" + comment + "<br><br><br><br>";
}

// The empty line after the last header is what makes the form data findable, so form_data must
// follow it directly. No Content-Length is given, since these tests hand the text straight to
// AddGuestbookEntry.
std::string PostOf(const std::string& form_data) {
    return "POST /GUESTBOOK.CGI HTTP/1.1\r\nHost: 192.0.2.7\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n\r\n" +
           form_data;
}

// One field's raw value and what its decoding gives.
enum Field { kName, kEmail, kComment };
struct DecodeRow {
    const char* name;
    // Selects the decoder under test. The same raw value can decode differently per field: a+b
    // gives "a b" for a name but stays a+b for an e-mail.
    Field field;
    // The value as it stands between the equals sign and the ampersand, still encoded.
    std::string raw;
    std::string expected;
};

void ExpectDecodes(std::span<const DecodeRow> rows) {
    for (const DecodeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // There is no default case, so a new Field value needs its own case here; without one its
        // rows would compare nothing and still pass.
        switch (row.field) {
            case kName:
                EXPECT_EQ(DecodeName(row.raw), row.expected);
                break;
            case kEmail:
                EXPECT_EQ(DecodeEmail(row.raw), row.expected);
                break;
            case kComment:
                EXPECT_EQ(DecodeComment(row.raw), row.expected);
                break;
        }
    }
}

TEST(FormDataOf, TakesWhatFollowsTheEmptyLineEndingTheHead) {
    struct Row {
        const char* name;
        std::string request;
        std::string expected;
    };
    // The head ends at the first empty line, with either kind of line end, and later empty lines
    // belong to the data. In "head not ended" the text name=x& follows a single line end, so it
    // still counts as a header line and the result is empty.
    const Row rows[] = {
        {"CR LF line ends", "POST / HTTP/1.0\r\nHost: a\r\n\r\nname=x&", "name=x&"},
        {"LF line ends", "POST / HTTP/1.0\nHost: a\n\nname=x&", "name=x&"},
        {"first empty line only", "POST / HTTP/1.0\r\n\r\nname=x\r\n\r\nmore",
         "name=x\r\n\r\nmore"},
        {"head not ended", "POST / HTTP/1.0\r\nHost: a\r\nname=x&", ""},
        {"nothing after the head", "POST / HTTP/1.0\r\n\r\n", ""},
        {"empty request", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormDataOf(row.request), row.expected);
    }
}

TEST(ExtractFormField, TakesTheFirstOccurrenceUpToTheNextAmpersand) {
    struct Row {
        const char* name;
        std::string form;
        // The field name in upper case with its equals sign. The form's letter case is ignored for
        // the match, but the value comes back in its own case.
        std::string searched;
        std::string expected;
    };
    // The match is not tied to the start of a field: in username=u&name=n& the search for NAME=
    // hits inside username, so the result is u. A field that is absent and one with no ampersand
    // after it both give an empty value, which callers cannot tell apart.
    const Row rows[] = {
        {"lower-case field name", "name=Ann&x=1", "NAME=", "Ann"},
        {"mixed-case field name", "E-Mail=a%40b&x=1", "E-MAIL=", "a%40b"},
        {"value keeps its letter case", "COMMENT=MiXeD&", "COMMENT=", "MiXeD"},
        {"value keeps letters beyond ASCII", "name=\xE4\xFF&", "NAME=", "\xE4\xFF"},
        {"empty value", "name=&e-mail=x&", "NAME=", ""},
        {"last field without ampersand", "name=Guest&e-mail=guest&comment=Hi", "COMMENT=", ""},
        {"field missing", "name=Guest&send=OK", "E-MAIL=", ""},
        {"first occurrence counts", "username=u&name=n&", "NAME=", "u"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ExtractFormField(row.form, row.searched), row.expected);
    }
}

TEST(DecodeFields, EachFieldFollowsItsOwnSequence) {
    // The rows pin the order of the replacement steps. %2526 first becomes %26 and then an
    // ampersand, because the percent step runs before the one for %26. %2521 ends as %21, because
    // that step has already run. For a name %2B is decoded before pluses become blanks, so A%2BB
    // gives "A B"; for a comment the order is reversed and the plus survives. The line break step
    // of a comment precedes the percent step, so %250D%250A ends as %0D%0A.
    const DecodeRow rows[] = {
        {"escaped percent decoded twice in name", kName, "%2526", "&"},
        {"escaped percent decoded twice in e-mail", kEmail, "%252F", "/"},
        {"escaped percent decoded twice in comment", kComment, "%2526", "&"},
        {"escaped percent before an earlier row", kComment, "%2521", "%21"},
        {"escaped plus in name", kName, "A%2BB", "A B"},
        {"escaped plus in comment", kComment, "A%2BB", "A+B"},
        {"escaped plus in e-mail", kEmail, "a%2Bb", "a+b"},
        {"plus in name", kName, "a+b", "a b"},
        {"plus in comment", kComment, "a+b", "a b"},
        {"plus in e-mail", kEmail, "a+b", "a+b"},
        {"line break in comment", kComment, "one%0d%0atwo%0D%0Athree", "one<br>two<br>three"},
        {"escaped line break decoded once in comment", kComment, "%250D%250A", "%0D%0A"},
        {"line break in name", kName, "a%0D%0Ab", "a%0D%0Ab"},
        {"line break in e-mail", kEmail, "a%0D%0Ab", "a%0D%0Ab"},
        {"at sign stays escaped", kEmail, "guest%40example.org", "guest%40example.org"},
        {"quote becomes an entity", kName, "%22", "&quot;"},
        {"lower-case escapes", kComment, "%2f%3a%7e", "/:~"},
        {"every ASCII row", kComment,
         "%21%24%26%2F%28%29%3D%3F%7B%5B%5D%7D%5C%23%27%3A%2C%3B%60%7E%2B",
         "!$&/()=?{[]}\\#':,;`~+"},
        {"Windows-1252 rows", kName, "%A7%B2%B3%DF%B4", "\xA7\xB2\xB3\xDF\xB4"},
        {"unlisted ASCII escapes stay", kComment, "%3C%3E%20%7C%0D", "%3C%3E%20%7C%0D"},
        {"raw markup in name", kName, "<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
        {"raw markup in e-mail", kEmail, "<a>", "&lt;a&gt;"},
        {"raw markup in comment", kComment, "<script>", "&lt;script&gt;"},
        {"byte beyond ASCII kept", kComment, "gr\xFC\xDF", "gr\xFC\xDF"},
    };
    ExpectDecodes(rows);
}

// After each field's own steps, an escape of a byte beyond ASCII that is left is that byte of the
// page's code page; ASCII escapes keep the steps' outcome, so no markup can come of it.
TEST(DecodeFields, EscapesOfBytesBeyondAsciiLeftByTheStepsAreThoseBytes) {
    // The rows mark the limits of this last step: %7F stays and %80 is decoded. %25E4 becomes %E4
    // in the percent step and then the byte E4. %2525E4 becomes %25E4, because a replaced percent
    // is not scanned again, and the last step leaves %25 alone as an ASCII escape. %C3%A4 gives
    // two separate bytes, since the page is not UTF-8.
    const DecodeRow rows[] = {
        {"letter in name", kName, "Fr%E4nzi", "Fr\xE4nzi"},
        {"lower-case digits", kName, "Fr%e4nzi", "Fr\xE4nzi"},
        {"highest byte in e-mail", kEmail, "%FF", "\xFF"},
        {"lowest byte in comment", kComment, "%80", "\x80"},
        {"each escape is one byte", kComment, "%C3%A4", "\xC3\xA4"},
        {"beside the name's plus step", kName, "%E4+%FC", "\xE4 \xFC"},
        {"beside the comment's line break", kComment, "%E4%0D%0A%f6", "\xE4<br>\xF6"},
        {"DEL stays escaped", kName, "%7F", "%7F"},
        {"less-than stays escaped", kComment, "%3C", "%3C"},
        {"lone percent and digit", kName, "a%E", "a%E"},
        {"no second digit", kEmail, "%EG%E", "%EG%E"},
        {"percent before an escape", kComment, "%%E4", "%\xE4"},
        {"escape made by the percent step", kName, "%25E4", "\xE4"},
        {"escaped percent made by the percent step", kName, "%2525E4", "%25E4"},
        {"table rows keep their own decoding", kComment, "%DF%b2", "\xDF\xB2"},
    };
    ExpectDecodes(rows);
}

TEST(BuildGuestbookEntry, FormatsTheSampleSubmission) {
    // Compared with the written-out literal and not with EntryOf, so a mistake in that helper
    // cannot hide a change of the markup.
    EXPECT_EQ(BuildGuestbookEntry(kSampleForm), kSampleEntry);
}

TEST(BuildGuestbookEntry, MissingFieldsGiveEmptyValues) {
    // COMMENT=Hi is the last field and has no ampersand after it, so its value is taken as empty
    // although the text is there. The other two fields show that names match in mixed case.
    EXPECT_EQ(BuildGuestbookEntry("Name=Guest&E-Mail=guest&COMMENT=Hi"),
              EntryOf("Guest", "guest", "guest", ""));
    // An absent e-mail still gives the link, with nothing after mailto: and no text inside it.
    EXPECT_EQ(BuildGuestbookEntry("name=Guest&send=OK"), EntryOf("Guest", "", "", ""));
    EXPECT_EQ(BuildGuestbookEntry(""), EntryOf("", "", "", ""));
}

TEST(BuildGuestbookEntry, KeepsTheLinkTargetInsideItsAttribute) {
    struct Row {
        const char* name;
        std::string raw_email;
        // Differs from expected_text where a byte could end an unquoted attribute value or be read
        // differently from one parser to the next.
        std::string expected_target;
        std::string expected_text;
    };
    // In the first row %20 is left alone by the e-mail steps and shows in both places, while %3D
    // is decoded for the text and written as an escape again in the target. Raw blanks, quotes,
    // backticks and control bytes are escaped in the target too. Of the bytes beyond ASCII, 81,
    // 8D, 8F, 90 and 9D have no character in Windows-1252 and are escaped there, while E4 and A0
    // stay bytes.
    const Row rows[] = {
        {"escaped attribute", "x%20onmouseover%3Dalert(1)", "x%20onmouseover%3Dalert(1)",
         "x%20onmouseover=alert(1)"},
        {"raw blanks and line ends", "x onclick=a\tb\r\nc", "x%20onclick%3Da%09b%0D%0Ac",
         "x onclick=a\tb\r\nc"},
        {"quotes", "%27x%60y", "%27x%60y", "'x`y"},
        {"raw markup", "<x>\"", "&lt;x&gt;&quot;", "&lt;x&gt;&quot;"},
        {"form feeds and other controls", "x\fhidden\fdownload\x01\x1F\x7F",
         "x%0Chidden%0Cdownload%01%1F%7F", "x\fhidden\fdownload\x01\x1F\x7F"},
        {"undefined code page bytes", "a\x81\x8D\x8F\x90\x9D", "a%81%8D%8F%90%9D",
         "a\x81\x8D\x8F\x90\x9D"},
        {"escaped bytes beyond ASCII", "fr%E4nzi%40x%81%9D%A0", "fr\xE4nzi%40x%81%9D\xA0",
         "fr\xE4nzi%40x\x81\x9D\xA0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The ampersand after the e-mail ends its value, so a raw_email holding a raw ampersand
        // would be cut short.
        const std::string form = "name=n&e-mail=" + row.raw_email + "&comment=c&send=OK";
        EXPECT_EQ(BuildGuestbookEntry(form),
                  EntryOf("n", row.expected_target, row.expected_text, "c"));
    }
}

// Reads each entry as a browser does: whatever byte the e-mail holds, raw or escaped, the link
// keeps exactly one attribute, which holds the whole target, and no tag appears or disappears.
TEST(BuildGuestbookEntry, EveryByteOfTheEmailStaysInsideTheOneHrefAttribute) {
    const auto entry_for = [](const std::string& raw_email) {
        return BuildGuestbookEntry("name=n&e-mail=" + raw_email + "&comment=c&send=OK");
    };
    // The tags of a harmless address serve as the pattern which the entry for each byte has to
    // match.
    const std::vector<test::HtmlTag> plain = test::HtmlTags(entry_for("xz"));
    // The three headings have four tags each, the link has two, and there are seven line breaks:
    // 12 + 2 + 7 = 21. The fixed number shows that the tokenizer really saw the whole entry before
    // anything is compared with it.
    ASSERT_EQ(plain.size(), 21u);
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Each byte raw in the first round, as its escape in the second.
    for (int round = 0; round < 0x200; ++round) {
        const bool escaped = round >= 0x100;
        const int value = round & 0xFF;
        const char byte = static_cast<char>(value);
        SCOPED_TRACE(testing::Message()
                     << (escaped ? "escape" : "byte") << " 0x" << std::hex << value);
        // An ampersand would end the field; its escape decodes to it.
        const std::string sent = escaped || byte == '&'
                                     ? std::string{'%', kHex[value >> 4], kHex[value & 0xF]}
                                     : std::string(1, byte);
        std::string field = "x";
        // The byte goes in twice, so that a pair such as an opening and a closing quote is tried
        // as well. The x before and the z after it let the checks below see whether either end of
        // the target was cut off.
        field.append(sent).append("y").append(sent).append("z");
        const std::vector<test::HtmlTag> tags = test::HtmlTags(entry_for(field));
        // Fatal, because the loop below uses the same index for both lists.
        ASSERT_EQ(tags.size(), plain.size());
        for (std::size_t i = 0; i < tags.size(); ++i) {
            EXPECT_EQ(tags[i].name, plain[i].name);
            if (tags[i].name != "a") {
                EXPECT_TRUE(tags[i].attributes.empty()) << tags[i].name;
                continue;
            }
            // Fatal as well, since front() of an empty list is undefined.
            ASSERT_EQ(tags[i].attributes.size(), 1u);
            const auto& [name, target] = tags[i].attributes.front();
            EXPECT_EQ(name, "href");
            // An attribute that ended early would lose the z, and one that ran on past the address
            // would not end with it.
            EXPECT_TRUE(target.starts_with("mailto:x") && target.ends_with("z")) << target;
            // Control bytes are written as escapes, so the target reads the same in any parser.
            EXPECT_TRUE(std::none_of(target.begin(), target.end(), [](char c) {
                // The cast is needed where char is signed: bytes from 0x80 up would be negative
                // there and count as control bytes.
                return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
            })) << target;
        }
    }
}

class AddGuestbookEntryTest : public ::testing::Test {
  protected:
    std::string Store() { return ReadFile(app_ / "guestbook.ini"); }

    // Each test gets a new fixture object and so its own directory, which starts without a store.
    TempDir app_;
    // The page the request asked for. AddGuestbookEntry takes it by reference and replaces it with
    // the page to answer with.
    std::string page_ = "GUESTBOOK.CGI";
};

TEST_F(AddGuestbookEntryTest, AppendsTheEntryAndHandsOverToTheGuestbookPage) {
    StoreRegistry stores;
    std::string request = PostOf(kSampleForm);
    EXPECT_TRUE(AddGuestbookEntry(stores, request, page_, app_.path()));
    EXPECT_EQ(Store(), std::string(kSampleEntry) + "\r\n");
    // The request text is used up by the call, so each further submission has to fill it again.
    EXPECT_EQ(request, "");
    EXPECT_EQ(page_, "guestbook.html");

    request = PostOf("name=Second&e-mail=&comment=&send=OK");
    // A slash at the end of the directory must lead to the same store, or the second entry would
    // not follow the first one in the file.
    EXPECT_TRUE(AddGuestbookEntry(stores, request, page_, app_.path() + "/"));
    EXPECT_EQ(Store(), std::string(kSampleEntry) + "\r\n" + EntryOf("Second", "", "", "") + "\r\n");
}

TEST_F(AddGuestbookEntryTest, SeeksTheFieldsOnlyInTheFormData) {
    StoreRegistry stores;
    // The target, the cookie and a header all hold text that looks like a field. A search over the
    // whole request would take "query" as the name and "header" as the comment.
    std::string request =
        "POST /guestbook.cgi?name=query& HTTP/1.1\r\nCookie: username=evil&x\r\n"
        "X-Comment: comment=header&\r\n\r\nname=Ann&e-mail=ann&comment=Hello&send=OK";
    EXPECT_TRUE(AddGuestbookEntry(stores, request, page_, app_.path()));
    EXPECT_EQ(Store(), EntryOf("Ann", "ann", "ann", "Hello") + "\r\n");
}

TEST_F(AddGuestbookEntryTest, StoresAnEmptyEntryWhenTheFormDataHasNotArrived) {
    StoreRegistry stores;
    // The text stops after a header line, with no empty line, so there is no form data to search
    // and the cookie's name= is not taken. The call still succeeds and stores an entry with empty
    // values.
    std::string request = "POST /GUESTBOOK.CGI HTTP/1.1\r\nCookie: name=evil&\r\n";
    EXPECT_TRUE(AddGuestbookEntry(stores, request, page_, app_.path()));
    EXPECT_EQ(Store(), EntryOf("", "", "", "") + "\r\n");
}

TEST_F(AddGuestbookEntryTest, StoresRawMarkupEscaped) {
    StoreRegistry stores;
    std::string request =
        PostOf("name=<script>alert(1)</script>&e-mail=e&comment=<img src=x>&send=OK");
    EXPECT_TRUE(AddGuestbookEntry(stores, request, page_, app_.path()));
    EXPECT_EQ(
        Store(),
        EntryOf("&lt;script&gt;alert(1)&lt;/script&gt;", "e", "e", "&lt;img src=x&gt;") + "\r\n");
}

TEST_F(AddGuestbookEntryTest, HandsOverEvenWhenTheEntryCannotBeStored) {
    StoreRegistry stores;
    // A directory in the store's place makes every append fail, whoever runs the test.
    test::MakeDirectories(app_ / "guestbook.ini");
    // Taken before the loop, so that the last check can show that neither failed attempt was
    // counted as a write.
    const unsigned long writes = stores.WriteCount();
    // The two directories fail in different ways: the first has a folder where the store file
    // should be, the second is no directory at all.
    for (const std::string& directory : {app_.path(), std::string()}) {
        SCOPED_TRACE(directory.empty() ? "no application directory" : "store not writable");
        std::string request = PostOf(kSampleForm);
        // Set back for each round, because the round before left guestbook.html here and the check
        // below would then prove nothing.
        page_ = "GUESTBOOK.CGI";
        EXPECT_FALSE(AddGuestbookEntry(stores, request, page_, directory));
        EXPECT_EQ(request, "");
        EXPECT_EQ(page_, "guestbook.html");
    }
    EXPECT_EQ(stores.WriteCount(), writes);
}

}  // namespace
}  // namespace qv
