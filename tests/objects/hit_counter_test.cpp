// Tests of the hit counter: reading and writing counts, and filling them into pages.
#include "objects/hit_counter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "support/store_file.h"
#include "tests/kit/temp_dir.h"

namespace qv {
namespace {

using test::Exists;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// Checks a counter kept as text in counter.ini: parsing the text to a double, printing a double
// for page and store, and the round of reading, adding one, storing and filling in that
// ApplyHitCounter performs. The two conversions come first because the counting tests build on
// their forms, such as " 41 \r\n" becoming " 42 \r\n". The later tests put the store into states
// in which it cannot be counted or written, and check both the returned page and what is left on
// disk.
TEST(ReadNumericText, ReadsASignedDecimalNumberWithBlanksAroundIt) {
    struct Row {
        const char* name;
        std::string text;
        double expected;
    };
    const Row rows[] = {
        {"store form", " 41 \r\n", 41},
        {"plain digits", "41", 41},
        {"negative", "-5", -5},
        {"explicit plus", "+6", 6},
        {"tabs and line ends", "\t\r\n7\n\t", 7},
        {"fraction", "42.5", 42.5},
        {"fraction without whole part", ".5", 0.5},
        {"exponent", " 1E+20 \r\n", 1e20},
        {"lower-case exponent", "25e-1", 2.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<double> value = ReadNumericText(row.text);
        ASSERT_TRUE(value.has_value());
        // Each expected value, 1e20 included, is exactly representable as a double, so the
        // comparison needs no tolerance.
        EXPECT_EQ(*value, row.expected);
    }
}

TEST(ReadNumericText, RejectsEverythingElse) {
    struct Row {
        const char* name;
        std::string text;
    };
    // The text has to be a number from end to end, apart from blanks, tabs, CR and LF around it,
    // so "41abc" gives nothing instead of 41. Forms that strtod would take, such as "inf", "nan"
    // and "0x10", are refused as well. "1E999" lies beyond the largest double, about 1.8E308, and
    // gives nothing instead of infinity.
    const Row rows[] = {
        {"empty", ""},
        {"only line ends", "\r\n"},
        {"letters", "abc"},
        {"digits then letters", "41abc"},
        {"blank inside", "4 1"},
        {"sign alone", "-"},
        {"two signs", "--5"},
        {"blank after sign", "- 5"},
        {"point alone", "."},
        {"exponent without digits", "1E"},
        {"infinity word", "inf"},
        {"not-a-number word", "nan"},
        {"hexadecimal", "0x10"},
        {"beyond a double", "1E999"},
        {"other white space", "\v41"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(ReadNumericText(row.text).has_value());
    }
}

TEST(CountPageForm, WritesTheSignPositionAndTheShortestDigits) {
    struct Row {
        const char* name;
        double count;
        std::string expected;
    };
    // The first character is a blank from zero up and a minus below. Fifteen significant digits at
    // most drop the noise of 0.1 + 0.2, held as 0.30000000000000004. The whole number 2^53 still
    // appears with all its sixteen digits, but 2^53 + 2 = 9007199254740994 is cut to fifteen and
    // takes an exponent.
    const Row rows[] = {
        {"positive", 7, " 7"},
        {"negative", -4, "-4"},
        {"zero", 0, " 0"},
        {"negative zero", -0.0, " 0"},
        {"largest exact whole", std::pow(2.0, 53), " 9007199254740992"},
        {"fraction", 42.5, " 42.5"},
        {"fifteen significant digits", 123456789.123456789, " 123456789.123457"},
        {"rounding noise dropped", 0.1 + 0.2, " 0.3"},
        {"very large", 1e20, " 1E+20"},
        {"very large negative", -1e20, "-1E+20"},
        {"whole beyond exact range", std::pow(2.0, 53) + 2, " 9.00719925474099E+15"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CountPageForm(row.count), row.expected);
    }
    // The store form is the page form plus a blank and CR LF, which ReadNumericText accepts around
    // a number.
    EXPECT_EQ(CountStoreForm(7), " 7 \r\n");
    EXPECT_EQ(CountStoreForm(-4), "-4 \r\n");
}

TEST(ApplyHitCounter, CountsPagesThatAskForTheCount) {
    StoreRegistry stores;
    struct Row {
        const char* name;
        std::optional<std::string> store;  // nothing: no store exists
        std::string page;
        std::string expected_page;
        std::optional<std::string> expected_store;  // nothing: the store must not exist
    };
    // Only the lower-case "$counter" starts a count, but then placeholders in other cases are
    // filled with the same number: a store of 1 becomes 2 once, however many there are. A missing
    // store counts from 0, whereas one that holds no number is not taken as 0; page and store then
    // stay as they are.
    const Row rows[] = {
        {"first count without a store", std::nullopt, "Visits:$counter", "Visits: 1", " 1 \r\n"},
        {"store form", " 41 \r\n", "$counter", " 42", " 42 \r\n"},
        {"digits typed by hand", "41", "$counter", " 42", " 42 \r\n"},
        {"negative count", "-5", "[$counter]", "[-4]", "-4 \r\n"},
        {"placeholder twice counted once", " 9 \r\n", "$counter/$counter", " 10/ 10", " 10 \r\n"},
        {"other letter cases filled once counted", " 1 \r\n", "$counter $COUNTER $Counter",
         " 2  2  2", " 2 \r\n"},
        {"fraction", " 41.5 \r\n", "$counter", " 42.5", " 42.5 \r\n"},
        {"other case only", " 3 \r\n", "$COUNTER", "$COUNTER", " 3 \r\n"},
        {"other case only without a store", std::nullopt, "$Counter", "$Counter", std::nullopt},
        {"no placeholder without a store", std::nullopt, "plain page", "plain page", std::nullopt},
        {"letters in the store", "abc\r\n", "$counter", "$counter", "abc\r\n"},
        {"empty store", "", "$counter", "$counter", ""},
        {"only a line end in the store", "\r\n", "$counter", "$counter", "\r\n"},
        {"digits then letters in the store", "41abc", "$counter", "$counter", "41abc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir app;
        const std::string store = app / "counter.ini";
        if (row.store) WriteFile(store, *row.store);

        EXPECT_EQ(ApplyHitCounter(stores, row.page, app.path()), row.expected_page);

        if (row.expected_store) {
            EXPECT_EQ(ReadFile(store), *row.expected_store);
        } else {
            EXPECT_FALSE(Exists(store));
        }
        // Nothing may remain at the temporary path, whether the store was written or left alone.
        EXPECT_FALSE(Exists(TemporaryPathFor(store)));
    }
}

TEST(ApplyHitCounter, CountsOnFromWhatItStored) {
    StoreRegistry stores;
    TempDir app;
    EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path()), " 1");
    // The trailing slash has to lead to the same store, so this goes on to 2 instead of starting
    // again at 1.
    EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path() + "/"), " 2");
    EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path()), " 3");
    EXPECT_EQ(ReadFile(app / "counter.ini"), " 3 \r\n");
}

TEST(ApplyHitCounter, NeverRewritesAStoreItDoesNotCount) {
    StoreRegistry stores;
    TempDir app;
    WriteFile(app / "counter.ini", "abc");
    // The content alone could not tell a rewrite with the same bytes from no write, hence the
    // registry's own count.
    const unsigned long writes = stores.WriteCount();
    EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path()), "$counter");
    EXPECT_EQ(ApplyHitCounter(stores, "no placeholder", app.path()), "no placeholder");
    EXPECT_EQ(stores.WriteCount(), writes);
}

TEST(ApplyHitCounter, ShowsTheNewCountWhenTheStoreCannotBeWritten) {
    StoreRegistry stores;
    TempDir app;
    const std::string store = app / "counter.ini";
    WriteFile(store, " 5 \r\n");
    // Neither written in place nor replaced.
    ASSERT_EQ(chmod(store.c_str(), 0444), 0);
    // Creating or renaming a file needs write permission on its directory, so this mode blocks a
    // replacement, which the store's own 0444 would not.
    ASSERT_EQ(chmod(app.path().c_str(), 0555), 0);

    // Permission bits do not hold root back, hence the ordinary owner. Both calls show 6, because
    // the stored 5 never changes and is read again each time.
    EXPECT_TRUE(test::AsOrdinaryOwnerOf(app, [&] {
        return ApplyHitCounter(stores, "$counter", app.path()) == " 6" &&
               ApplyHitCounter(stores, "$counter", app.path()) == " 6";
    }));
    EXPECT_EQ(ReadFile(store), " 5 \r\n");
}

// The highest resident size of the process so far, which Linux gives in KiB. It never falls, so
// only the rise between two readings says something.
long PeakResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(ApplyHitCounter, ReadsTheStoreOnlyAsFarAsACountCanReach) {
    StoreRegistry stores;
    struct Row {
        const char* name;
        std::string text;       // written first
        off_t sparse_size = 0;  // then the file is stretched to this size with a hole
        std::string expected_page;
    };
    // " 41" has three characters, and the blanks fill it up to exactly kLongestCountStore. Blanks
    // after a number are allowed, so the length alone decides between this row and the next.
    const std::string longest = " 41" + std::string(kLongestCountStore - 3, ' ');
    const Row rows[] = {
        {"a count padded to the longest store", longest, 0, " 42"},
        {"one byte longer", longest + " ", 0, "$counter"},
        {"256 MiB", " 41 \r\n", off_t{256} << 20, "$counter"},
        {"64 GiB", " 41 \r\n", off_t{64} << 30, "$counter"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir app;
        const std::string store = app / "counter.ini";
        WriteFile(store, row.text);
        // Zero leaves the file alone; passing it to truncate would empty the store. The stretched
        // part is a hole that reads as zero bytes and takes hardly any disk space where sparse
        // files are supported.
        if (row.sparse_size > 0) {
            ASSERT_EQ(truncate(store.c_str(), row.sparse_size), 0);
        }
        struct stat before {};
        ASSERT_EQ(stat(store.c_str(), &before), 0);
        const long peak_before = PeakResidentKiB();
        const auto started = std::chrono::steady_clock::now();

        EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path()), row.expected_page);

        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
        // Reading the 256 MiB row whole into memory would exceed this bound many times over.
        EXPECT_LT(PeakResidentKiB() - peak_before, 16 * 1024) << "KiB more at the peak";
        if (row.expected_page == "$counter") {
            // Left as it is: neither replaced nor rewritten.
            struct stat after {};
            ASSERT_EQ(stat(store.c_str(), &after), 0);
            // A file renamed into place would have another inode, and a count written in place
            // would change the size.
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_size, before.st_size);
        }
    }
}

TEST(ApplyHitCounter, NeitherReadsNorWritesALinkedStore) {
    StoreRegistry stores;
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "a dangling link" : "a link to a count outside");
        TempDir app, outside;
        const std::string target = outside / "count.txt";
        // The target holds a valid 41, so a page showing 42 would prove that the link was
        // followed.
        if (!dangling) WriteFile(target, " 41 \r\n");
        ASSERT_EQ(symlink(target.c_str(), (app / "counter.ini").c_str()), 0);

        // As for any store that cannot be written: the page shows a count, the store keeps its.
        EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path()), " 1");
        EXPECT_EQ(ApplyHitCounter(stores, "$counter", app.path()), " 1");

        struct stat st {};
        // lstat looks at the link itself, where stat would follow it. A store replaced by renaming
        // would now be a regular file.
        ASSERT_EQ(lstat((app / "counter.ini").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        if (dangling) {
            EXPECT_FALSE(Exists(target));
        } else {
            EXPECT_EQ(ReadFile(target), " 41 \r\n");
        }
    }
}

TEST(ApplyHitCounter, DoesNothingWithoutAnApplicationDirectory) {
    StoreRegistry stores;
    // Run from a directory of its own, so that a store written relative to the working
    // directory would show.
    TempDir cwd;
    const std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(cwd.path());
    // The working directory belongs to the whole process. EXPECT lets the test go on after a
    // failure, so that the next line can restore it for later tests.
    EXPECT_EQ(ApplyHitCounter(stores, "$counter", ""), "$counter");
    std::filesystem::current_path(previous);
    EXPECT_FALSE(Exists(cwd / "counter.ini"));
}

}  // namespace
}  // namespace qv
