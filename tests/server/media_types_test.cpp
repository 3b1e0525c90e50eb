// Tests of the media types by extension, with the system's table and without it, and of the
// charset of pages.
#include "server/http/media_types.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

TEST(MediaTypes, TakesTheSystemTableInAnyLetterCase) {
    test::TempDir dir;
    // The table holds the forms a line may take: a comment alone, tabs or one blank after the
    // type, several extensions for one type, a comment after the extensions, two types claiming
    // one extension, and a type with no extension.
    test::WriteFile(dir / "mime.types",
                    "# comment line\n"
                    "text/html\t\t\thtml htm\n"
                    "text/javascript\tjs mjs # trailing comment\n"
                    "video/mp4 mp4\n"
                    "application/x-first qqq\n"
                    "application/x-second qqq\n"
                    "application/x-none\n");
    const MediaTypes types = MediaTypes::Load(dir / "mime.types");
    const struct {
        const char* name;
        const char* file;
        const char* type;
    } rows[] = {
        {"lower case", "index.html", "text/html"},
        {"upper case", "INDEX.HTM", "text/html"},
        {"module script", "app.mjs", "text/javascript"},
        {"in a folder", "sub/clip.Mp4", "video/mp4"},
        {"backslash folder", "sub\\clip.mp4", "video/mp4"},
        {"the first line wins", "x.qqq", "application/x-first"},
        {"unknown extension", "x.unknown", "application/octet-stream"},
        {"no extension", "README", "application/octet-stream"},
        {"a dot in the folder only", "v1.2/README", "application/octet-stream"},
        {"ends in a dot", "name.", "application/octet-stream"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(types.TypeOf(row.file), row.type);
    }
}

TEST(MediaTypes, FallsBackToBuiltInEntriesWithoutATable) {
    test::TempDir dir;
    // There are two ways to have no table: a path where nothing was written, and a path that
    // exists but is a folder and so cannot be read as a file. Both must give the built-in entries
    // instead of an error.
    for (const std::string& path : {dir / "missing", dir.path()}) {
        SCOPED_TRACE(path);
        const MediaTypes types = MediaTypes::Load(path);
        EXPECT_EQ(types.TypeOf("a.html"), "text/html");
        EXPECT_EQ(types.TypeOf("a.JS"), "text/javascript");
        EXPECT_EQ(types.TypeOf("a.css"), "text/css");
        EXPECT_EQ(types.TypeOf("a.png"), "image/png");
        EXPECT_EQ(types.TypeOf("a.zzz"), "application/octet-stream");
    }
}

TEST(MediaTypes, TheSystemTableKnowsTheWebTypes) {
    const MediaTypes types = MediaTypes::Load();
    EXPECT_EQ(types.TypeOf("a.html"), "text/html");
    EXPECT_EQ(types.TypeOf("a.mjs"), "text/javascript");
    EXPECT_EQ(types.TypeOf("a.svg"), "image/svg+xml");
    EXPECT_EQ(types.TypeOf("a.mp4"), "video/mp4");
}

TEST(PageCharset, IsUtf8OnlyForValidUtf8BeyondAscii) {
    // The broken forms look almost right. C0 AF would decode to 2F, a value that fits in one byte,
    // so it is overlong; ED A0 80 would be D800, a surrogate; F4 90 80 80 would be 110000 hex, one
    // past the last code point. E9 opens a three-byte form, but a blank follows it. Each of them
    // must turn the whole page to windows-1252, and so must bytes that are all ASCII.
    const struct {
        const char* name;
        std::string bytes;
        const char* charset;
    } rows[] = {
        {"ASCII only", "<p>plain</p>", "windows-1252"},
        {"empty", "", "windows-1252"},
        {"UTF-8 letters", "caf\xC3\xA9 \xE2\x82\xAC", "utf-8"},
        {"four-byte UTF-8", "\xF0\x9F\x98\x80", "utf-8"},
        {"Windows-1252 letters", "caf\xE9 \x80", "windows-1252"},
        {"UTF-8 cut at the end", "caf\xC3", "windows-1252"},
        {"overlong form", "\xC0\xAF", "windows-1252"},
        {"surrogate", "\xED\xA0\x80", "windows-1252"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "windows-1252"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PageCharset(row.bytes), row.charset);
    }
}

}  // namespace
}  // namespace qv
