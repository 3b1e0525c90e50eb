// Tests of the Windows-1252 case tables and of the conversions between Windows-1252 and UTF-8.
#include "support/cp1252.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

// Checks the Windows-1252 helpers in two halves: upper and lower case of single bytes and strings,
// then conversion to UTF-8 and back. Tables pin down chosen values, and sweeps over all 256 bytes
// catch a wrong entry that no table names. Byte turns a number into a one-byte string, which keeps
// the tables readable as hex codes. Conversion from UTF-8 can lose characters, so separate tests
// settle how many question marks stand for what was lost.
std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

// Every byte value once, in order.
std::string AllBytes() {
    std::string bytes;
    // The counter is an int because a char could never reach 256 and the loop would not end.
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// The codes are ints, since values above 0x7F may be negative as char; the tests cast them just
// before use.
struct CasePair {
    const char* name;
    int upper;
    int lower;
};

// Most pairs lie 0x20 apart, but S caron (0x8A, 0x9A) is 0x10 apart and Y diaeresis (0x9F, 0xFF)
// is 0x60 apart, so one fixed offset would not pass. A letter already in the wanted case has to
// stay as it is.
TEST(Cp1252Case, MapsEachLetterToItsPartnerBothWays) {
    const CasePair rows[] = {
        {"A", 'A', 'a'},          {"Z", 'Z', 'z'},
        {"A grave", 0xC0, 0xE0},  {"O diaeresis", 0xD6, 0xF6},
        {"O stroke", 0xD8, 0xF8}, {"thorn", 0xDE, 0xFE},
        {"S caron", 0x8A, 0x9A},  {"ligature OE", 0x8C, 0x9C},
        {"Z caron", 0x8E, 0x9E},  {"Y diaeresis", 0x9F, 0xFF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const char upper = static_cast<char>(row.upper);
        const char lower = static_cast<char>(row.lower);
        EXPECT_EQ(LowerCase1252(upper), lower);
        EXPECT_EQ(UpperCase1252(lower), upper);
        EXPECT_EQ(LowerCase1252(lower), lower);
        EXPECT_EQ(UpperCase1252(upper), upper);
    }
}

TEST(Cp1252Case, LeavesCharactersWithoutAPartnerAlone) {
    // Mostly values next to or inside the letter ranges, where a bound that is off by one shows.
    // The signs 0xD7 and 0xF7 lie exactly 0x20 apart among the accented letters, so plain
    // arithmetic would turn one into the other. Sharp s, 0xDF, would become 0xFF in the same way.
    const struct {
        const char* name;
        int value;
    } rows[] = {
        {"at sign before A", '@'},
        {"bracket after Z", '['},
        {"backquote before a", '`'},
        {"brace after z", '{'},
        {"digit", '7'},
        {"NUL", 0x00},
        {"euro sign", 0x80},
        {"single quote 0x91", 0x91},
        {"trade mark", 0x99},
        {"micro sign", 0xB5},
        {"feminine ordinal", 0xAA},
        {"multiplication sign", 0xD7},
        {"sharp s", 0xDF},
        {"division sign", 0xF7},
        {"A grave minus one", 0xBF},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const char c = static_cast<char>(row.value);
        EXPECT_EQ(LowerCase1252(c), c);
        EXPECT_EQ(UpperCase1252(c), c);
    }
}

// Sweeps every byte: a character changes under one direction exactly when it is one half of a
// pair, and changing it twice brings it back, so no stray entry hides in either table.
TEST(Cp1252Case, EveryByteEitherPairsUpOrStaysTheSame) {
    // States the expected letters apart from the tables under test. The range 0xC0 to 0xDE leaves
    // out the multiplication sign 0xD7, and the four capitals below 0xA0 are listed singly.
    auto is_upper = [](int b) {
        return (b >= 'A' && b <= 'Z') || (b >= 0xC0 && b <= 0xDE && b != 0xD7) || b == 0x8A ||
               b == 0x8C || b == 0x8E || b == 0x9F;
    };
    auto is_lower = [&](int b) {
        // Starts at 0xE0, which leaves out sharp s at 0xDF. 0xFF is listed by itself because its
        // capital is 0x9F and not 0xDF.
        return (b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7) || b == 0x9A ||
               b == 0x9C || b == 0x9E || b == 0xFF;
    };
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const char c = static_cast<char>(b);
        const char lower = LowerCase1252(c);
        const char upper = UpperCase1252(c);
        // Compares in both directions: a letter that fails to change and a sign that does change
        // are both caught.
        EXPECT_EQ(lower != c, is_upper(b));
        EXPECT_EQ(upper != c, is_lower(b));
        if (is_upper(b)) {
            EXPECT_EQ(UpperCase1252(lower), c);
        }
        if (is_lower(b)) {
            EXPECT_EQ(LowerCase1252(upper), c);
        }
    }
}

TEST(Cp1252Case, StringFormsKeepLengthAndPositions) {
    // The NUL is added as a string of its own, because a plain literal would end at it. It checks
    // that the conversion goes by length and carries on to the letters behind it.
    const std::string text =
        std::string("Caf\xC9 \x8A\x9F", 7) + std::string(1, '\0') + "xY\xD7\xF7";
    EXPECT_EQ(LowerCase1252(text),
              std::string("caf\xE9 \x9A\xFF", 7) + std::string(1, '\0') + "xy\xD7\xF7");
    EXPECT_EQ(UpperCase1252(text),
              std::string("CAF\xC9 \x8A\x9F", 7) + std::string(1, '\0') + "XY\xD7\xF7");
    // A default string_view has a null data pointer as well as length zero, and has to give an
    // empty string.
    EXPECT_EQ(LowerCase1252(std::string_view()), "");
    EXPECT_EQ(UpperCase1252(std::string_view()), "");
}

TEST(Cp1252ToUtf8, KeepsAsciiAndEncodesLatin1Range) {
    // From 0xA0 on the byte equals its code point and takes two UTF-8 bytes. For 0xE9 the top two
    // bits, 3, give 0xC3 and the low six bits, 0x29, give 0xA9. Bytes up to 0x7F stay single, the
    // NUL included.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"empty", "", ""},
        {"ascii", "index.htm?a=1", "index.htm?a=1"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"DEL", "\x7F", "\x7F"},
        {"no-break space", "\xA0", "\xC2\xA0"},
        {"inverted question mark", "\xBF", "\xC2\xBF"},
        {"A grave", "\xC0", "\xC3\x80"},
        {"e acute in a word", "caf\xE9", "caf\xC3\xA9"},
        {"y diaeresis", "\xFF", "\xC3\xBF"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Cp1252ToUtf8(row.input), row.expected);
    }
}

// The 0x80 to 0x9F block is where the code page differs from Latin-1; every entry is checked
// against its Unicode character, the five undefined bytes included.
TEST(Cp1252ToUtf8, MapsTheHighControlBlockToItsCodePoints) {
    // The undefined bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D become the control character of the same
    // number, 0x81 giving C2 81. That keeps them distinct, so they can be turned back without
    // loss.
    const struct {
        int byte;
        const char* utf8;
    } rows[] = {
        {0x80, "\xE2\x82\xAC"}, {0x81, "\xC2\x81"},     {0x82, "\xE2\x80\x9A"},
        {0x83, "\xC6\x92"},     {0x84, "\xE2\x80\x9E"}, {0x85, "\xE2\x80\xA6"},
        {0x86, "\xE2\x80\xA0"}, {0x87, "\xE2\x80\xA1"}, {0x88, "\xCB\x86"},
        {0x89, "\xE2\x80\xB0"}, {0x8A, "\xC5\xA0"},     {0x8B, "\xE2\x80\xB9"},
        {0x8C, "\xC5\x92"},     {0x8D, "\xC2\x8D"},     {0x8E, "\xC5\xBD"},
        {0x8F, "\xC2\x8F"},     {0x90, "\xC2\x90"},     {0x91, "\xE2\x80\x98"},
        {0x92, "\xE2\x80\x99"}, {0x93, "\xE2\x80\x9C"}, {0x94, "\xE2\x80\x9D"},
        {0x95, "\xE2\x80\xA2"}, {0x96, "\xE2\x80\x93"}, {0x97, "\xE2\x80\x94"},
        {0x98, "\xCB\x9C"},     {0x99, "\xE2\x84\xA2"}, {0x9A, "\xC5\xA1"},
        {0x9B, "\xE2\x80\xBA"}, {0x9C, "\xC5\x93"},     {0x9D, "\xC2\x9D"},
        {0x9E, "\xC5\xBE"},     {0x9F, "\xC5\xB8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.byte);
        EXPECT_EQ(Cp1252ToUtf8(Byte(row.byte)), row.utf8);
        // The way back is checked on the same row, so the two directions cannot drift apart.
        EXPECT_EQ(Utf8ToCp1252(row.utf8), Byte(row.byte));
    }
}

// No byte may be lost on the way through UTF-8. The single bytes show which value fails, and the
// joined string shows that the sequences, one to three bytes long, are also cut at the right
// places when they follow each other.
TEST(Cp1252RoundTrip, EveryByteSurvivesAloneAndTogether) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(Byte(b))), Byte(b));
    }
    const std::string all = AllBytes();
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
}

TEST(Utf8ToCp1252, DecodesMappableCharacters) {
    // Several input bytes shrink to one: E2 82 AC is U+20AC, the euro sign, and comes out as the
    // single byte 0x80.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"empty", "", ""},
        {"ascii", "page.htm", "page.htm"},
        {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"e acute", "caf\xC3\xA9", "caf\xE9"},
        {"no-break space", "\xC2\xA0", "\xA0"},
        {"y diaeresis", "\xC3\xBF", "\xFF"},
        {"euro between ascii", "5 \xE2\x82\xAC!", "5 \x80!"},
        {"capital Y diaeresis", "\xC5\xB8", "\x9F"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8ToCp1252(row.input), row.expected);
    }
}

TEST(Utf8ToCp1252, WritesOneQuestionMarkPerUnmappableCharacter) {
    // A well-formed sequence counts as one character whatever its length, so the four-byte emoji
    // gives one "?". U+0080 has no place either, because byte 0x80 already stands for the euro.
    // The CJK literal is split before "b", which the compiler would otherwise read as another hex
    // digit of the escape.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"C1 control U+0080 the code page gives to the euro", "\xC2\x80", "?"},
        {"C1 control U+009F", "\xC2\x9F", "?"},
        {"A macron U+0100", "\xC4\x80", "?"},
        {"CJK character",
         "a\xE4\xB8\xAD"
         "b",
         "a?b"},
        {"replacement character", "\xEF\xBF\xBD", "?"},
        {"four-byte emoji", "\xF0\x9F\x98\x80", "?"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "?"},
        {"two in a row", "\xE4\xB8\xAD\xE4\xB8\xAD", "??"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8ToCp1252(row.input), row.expected);
    }
}

TEST(Utf8ToCp1252, WritesOneQuestionMarkPerByteOfAMalformedSequence) {
    // Decoding goes on at the byte after the bad one, so nothing valid is swallowed: C3 C3 A9
    // gives "?" for the first lead byte and then a proper e acute. Overlong forms, surrogates and
    // values past U+10FFFF are malformed as a whole, so each of their bytes gives its own "?", as
    // F4 90 80 80 gives four.
    const struct {
        const char* name;
        std::string input;
        std::string expected;
    } rows[] = {
        {"lone continuation", "a\x80z", "a?z"},
        {"lead byte at the end", "a\xC3", "a?"},
        {"three-byte sequence cut short at the end", "a\xE2\x82", "a??"},
        {"sequence broken by ascii",
         "\xE2\x82"
         "A",
         "??A"},
        {"two-byte lead before ascii", "\xC3(", "?("},
        {"lead byte before a new lead", "\xC3\xC3\xA9", "?\xE9"},
        {"overlong slash, two bytes", "\xC0\xAF", "??"},
        {"overlong C1 lead", "\xC1\xBF", "??"},
        {"overlong, three bytes", "\xE0\x80\xAF", "???"},
        {"overlong euro, four bytes", "\xF0\x82\x82\xAC", "????"},
        {"high surrogate", "\xED\xA0\x80", "???"},
        {"low surrogate", "\xED\xBF\xBF", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"F5 lead", "\xF5\x80\x80\x80", "????"},
        {"FE and FF", "\xFE\xFF", "??"},
        {"good after bad", "\xFF\xC3\xA9", "?\xE9"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Utf8ToCp1252(row.input), row.expected);
    }
}

}  // namespace
}  // namespace qv
