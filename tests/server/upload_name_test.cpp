// Tests of the upload name rule, the numbered alternatives of a taken name, and the header that
// offers an uploaded page as a download.
#include "server/http/upload_name.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// ChooseUploadName takes a name that is already percent-decoded and gives back a verdict and the
// name to store. The rows also fix which verdict wins where two could apply: "." and ".." are dot
// names, while "..." counts as hidden. Names of the program's own files match in any case, but
// only as the whole name, so "old-blocked.ini" passes.
TEST(UploadName, RefusesEveryUnsafeKindAndKeepsOtherNamesByteExact) {
    using Check = UploadNameCheck;
    // 251 + 4 = 255 bytes is the longest name accepted, and one more "x" tips it over. The limit
    // counts UTF-8 bytes after conversion: 254 "a" and the byte E9 are 255 bytes as sent, but E9
    // becomes two bytes, giving 256 and kTooLong.
    const std::string longest = std::string(251, 'a') + ".txt";
    // 253 bytes of "a", then a two-byte "é": 255 bytes with the last character whole.
    const std::string longest_utf8 = std::string(253, 'a') + "\xC3\xA9";
    // Two literals need care when rows are edited. The NUL row passes its length, 3, because a
    // plain literal would end at the NUL and test just "a". The C1 row splits its literal because
    // "\x9Bb" would be read as one longer hex escape.
    const struct {
        const char* name;
        std::string decoded;
        Check check;
        // A refusal must leave this empty, so a caller cannot pick up a name that was turned down.
        std::string stored;
    } rows[] = {
        {"plain", "photo.jpg", Check::kAccepted, "photo.jpg"},
        {"blanks and brackets", "my photo (old).jpg", Check::kAccepted, "my photo (old).jpg"},
        {"UTF-8 kept as sent", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt", Check::kAccepted,
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC.txt"},
        {"four-byte UTF-8", "\xF0\x9F\x93\xB7.png", Check::kAccepted, "\xF0\x9F\x93\xB7.png"},
        {"Windows-1252 byte read as a page name is", "caf\xE9.txt", Check::kAccepted,
         "caf\xC3\xA9.txt"},
        {"a dot inside", "a.b", Check::kAccepted, "a.b"},
        {"255 bytes", longest, Check::kAccepted, longest},
        {"255 bytes of UTF-8", longest_utf8, Check::kAccepted, longest_utf8},
        {"256 bytes", longest + "x", Check::kTooLong, ""},
        {"256 bytes after conversion from Windows-1252", std::string(254, 'a') + "\xE9",
         Check::kTooLong, ""},
        {"empty", "", Check::kEmpty, ""},
        {"dot", ".", Check::kDotName, ""},
        {"dot-dot", "..", Check::kDotName, ""},
        {"slash", "a/b", Check::kSeparator, ""},
        {"backslash", "a\\b", Check::kSeparator, ""},
        {"backslash in Windows-1252 text", "\xE9\\b", Check::kSeparator, ""},
        {"NUL", std::string("a\0b", 3), Check::kControlByte, ""},
        {"line feed", "a\nb", Check::kControlByte, ""},
        {"unit separator", "a\x1F", Check::kControlByte, ""},
        {"DEL", "a\x7F", Check::kControlByte, ""},
        {"C1 control in UTF-8",
         "a\xC2\x9B"
         "b",
         Check::kControlByte, ""},
        {"byte undefined in Windows-1252", "a\x81", Check::kControlByte, ""},
        {"hidden", ".htaccess", Check::kHidden, ""},
        {"a colon no page name holds", "12:30.jpg", Check::kUnservable, ""},
        {"a question mark", "why?.txt", Check::kUnservable, ""},
        {"an asterisk", "a*b", Check::kUnservable, ""},
        {"hidden with dots", "...", Check::kHidden, ""},
        {"settings", "Quorvane.ini", Check::kProgramFile, ""},
        {"settings in lower case", "quorvane.ini", Check::kProgramFile, ""},
        {"access log in upper case", "LOG.LOG", Check::kProgramFile, ""},
        {"counter in mixed case", "Counter.Ini", Check::kProgramFile, ""},
        {"guestbook", "GuestBook.ini", Check::kProgramFile, ""},
        {"held guestbook", "guestbook-HELD.ini", Check::kProgramFile, ""},
        {"block list", "Blocked.INI", Check::kProgramFile, ""},
        {"a store name as part of a longer name", "old-blocked.ini", Check::kAccepted,
         "old-blocked.ini"},
    };
    // Both the verdict and the name are compared, so a row fails if a refused name still comes
    // back filled, or an accepted one comes back altered.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const UploadName chosen = ChooseUploadName(row.decoded);
        EXPECT_EQ(chosen.check, row.check);
        EXPECT_EQ(chosen.name, row.stored);
    }
}

// The verdict falls on the decoded name, so "%2F" is refused just as "/" is. Decoding happens a
// single time: in "a%2541" the "%25" becomes "%", leaving the literal name "a%41". A second pass
// would turn that into "aA" and store the file under a name the client never sent.
TEST(UploadName, TheRawComponentIsDecodedOnceAndEscapedSeparatorsStayRefused) {
    const struct {
        const char* name;
        // The last part of the request target, still percent-encoded as the client wrote it.
        std::string raw;
        UploadNameCheck check;
        std::string stored;
    } rows[] = {
        {"escaped blank", "my%20photo.jpg", UploadNameCheck::kAccepted, "my photo.jpg"},
        {"escaped UTF-8", "%C3%A9.txt", UploadNameCheck::kAccepted, "\xC3\xA9.txt"},
        {"decoded once", "a%2541", UploadNameCheck::kAccepted, "a%41"},
        {"escaped slash", "a%2Fb", UploadNameCheck::kSeparator, ""},
        {"escaped backslash", "a%5cb", UploadNameCheck::kSeparator, ""},
        {"escaped dots", "%2e%2E", UploadNameCheck::kDotName, ""},
        {"escaped NUL", "a%00.txt", UploadNameCheck::kControlByte, ""},
        {"escaped leading dot", "%2Eenv", UploadNameCheck::kHidden, ""},
        {"escaped store name", "Log%2Elog", UploadNameCheck::kProgramFile, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const UploadName chosen = UploadNameFromTarget(row.raw);
        EXPECT_EQ(chosen.check, row.check);
        EXPECT_EQ(chosen.name, row.stored);
    }
}

// The number goes in front of the last dot, and the stem gives up bytes to make room. With 251 "s"
// and ".txt", the extension and " (1)" take 8 of the 255 bytes, so 247 "s" remain. Without an
// extension, " (12)" takes 5 bytes and leaves 250 of the "r".
TEST(NumberedUploadName, PutsTheNumberBeforeTheLastExtensionWithinTheNameLimit) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // 84 euro signs and ".txt": 256 bytes as a stem, which " (1)" must shorten.
    std::string euros;
    // 84 signs are 252 bytes. " (1).txt" leaves 247 for the stem, which falls inside the 83rd sign
    // (bytes 247 to 249), so the cut moves back to 246 bytes, or 82 whole signs, and the result is
    // 254 bytes long.
    for (int i = 0; i < 84; ++i) euros += euro;
    // The extension with its dot is 251 bytes, and " (1)" would fill the other 4, leaving nothing
    // for a stem. The whole name is then cut as if it had no extension: 252 bytes shrink to 251
    // and the number goes at the end.
    const std::string long_extension = "a." + std::string(250, 'x');
    const struct {
        const char* name;
        std::string original;
        unsigned number;
        std::string numbered;
    } rows[] = {
        {"number 0 is the name itself", "photo.jpg", 0, "photo.jpg"},
        {"one extension", "photo.jpg", 1, "photo (1).jpg"},
        {"the last of two extensions", "archive.tar.gz", 1, "archive.tar (1).gz"},
        {"no extension", "README", 2, "README (2)"},
        {"a dot at the end", "a.", 1, "a (1)."},
        {"a large number", "a.txt", 10000, "a (10000).txt"},
        {"a long stem is shortened", std::string(251, 's') + ".txt", 1,
         std::string(247, 's') + " (1).txt"},
        {"a long name without extension", std::string(255, 'r'), 12,
         std::string(250, 'r') + " (12)"},
        {"UTF-8 is cut between characters", euros + ".txt", 1, euros.substr(0, 246) + " (1).txt"},
        {"an extension too long for a stem counts as stem", long_extension, 1,
         long_extension.substr(0, 251) + " (1)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string numbered = NumberedUploadName(row.original, row.number);
        EXPECT_EQ(numbered, row.numbered);
        // Checked apart from the exact text, so a new row whose expected name is itself too long
        // fails as well.
        EXPECT_LE(numbered.size(), kMaxUploadNameBytes);
    }
}

// Only the last extension decides, in any case: "a.txt.html" is a download but "page.html.txt" is
// not. The bare name "html" has no dot and so no extension.
TEST(Attachment, ScriptedPagesAndImagesAreOfferedAsDownloads) {
    const struct {
        const char* name;
        bool attachment;
    } rows[] = {
        {"page.html", true}, {"page.HTM", true},   {"image.Svg", true},
        {"doc.xhtml", true}, {"a.txt.html", true}, {"page.html.txt", false},
        {"html", false},     {"photo.jpg", false}, {"page.shtml", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NeedsAttachment(row.name), row.attachment);
    }
}

// A name of printable ASCII gets the quoted form alone, with quote and backslash escaped. Any
// other name gets an underscore for each character outside that range, plus a second parameter
// holding its percent-encoded UTF-8 bytes. CR and LF must not pass through, as they would end the
// header line and let the rest of the name start a new header.
TEST(Attachment, TheHeaderQuotesTheNameAndEncodesWhatIsNotPrintableAscii) {
    const struct {
        const char* name;
        std::string file;
        // The complete header line with its closing CR LF, so that it can be put into a head as it
        // is.
        std::string line;
    } rows[] = {
        {"plain", "page.html", "Content-Disposition: attachment; filename=\"page.html\"\r\n"},
        {"quote and backslash escaped", "a\"b\\c.svg",
         "Content-Disposition: attachment; filename=\"a\\\"b\\\\c.svg\"\r\n"},
        {"UTF-8 as one underscore a character, and in full encoded", "\xC3\xA9t\xC3\xA9 1.htm",
         "Content-Disposition: attachment; filename=\"_t_ 1.htm\"; "
         "filename*=UTF-8''%C3%A9t%C3%A9%201.htm\r\n"},
        {"separators and quotes encoded in the extended form", "\xE2\x82\xAC;\"%.html",
         "Content-Disposition: attachment; filename=\"_;\\\"%.html\"; "
         "filename*=UTF-8''%E2%82%AC%3B%22%25.html\r\n"},
        {"control bytes never reach the header", "a\r\nSet-Cookie: x.html",
         "Content-Disposition: attachment; filename=\"a__Set-Cookie: x.html\"; "
         "filename*=UTF-8''a%0D%0ASet-Cookie%3A%20x.html\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(AttachmentHeader(row.file), row.line);
    }
}

}  // namespace
}  // namespace qv
