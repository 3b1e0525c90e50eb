// Temporary directories and file fixtures for tests.
#include "tests/kit/temp_dir.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace qv::test {

// Gives tests a directory of their own and the file work around it. mkdtemp fills in the pattern's
// last six characters in place, and that result is the path the destructor later clears. The
// helpers report trouble as GoogleTest failures, so they belong inside a running test. Two of them
// deal with conditions a test can't otherwise rely on: permission bits that bind under root, and a
// clock that has moved past a file's last change.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may take permissions away; give them back so everything can be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are left out because changing permissions follows them and would reach a directory
        // outside the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            // This comes before the iterator's next step, which has to open the directory to go
            // into it.
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

void MakeDirectories(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
}

void WriteFile(const std::string& path, std::string_view bytes) {
    const auto parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, and then there is nothing to create.
    if (!parent.empty()) MakeDirectories(parent.string());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so the check after it also catches a write that
    // fails only then.
    out.close();
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Because `step` runs in a forked child, what it changes in memory is lost to the caller; only its
// effects on files and its result come back.
bool AsOrdinaryOwnerOf(const TempDir& dir, const std::function<bool()>& step) {
    constexpr uid_t kOrdinaryId = 65534;
    const bool root = geteuid() == 0;
    if (root) {
        std::error_code ignored;
        // lchown changes a link itself, so the target of a link in the tree keeps its owner.
        lchown(dir.path().c_str(), kOrdinaryId, kOrdinaryId);
        for (auto it = std::filesystem::recursive_directory_iterator(dir.path(), ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            lchown(it->path().c_str(), kOrdinaryId, kOrdinaryId);
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first: once the user is dropped, it may no longer change groups.
        if (root &&
            (setgroups(0, nullptr) != 0 || setgid(kOrdinaryId) != 0 || setuid(kOrdinaryId) != 0)) {
            _exit(2);
        }
        // _exit ends the child without running destructors, so its copy of the TempDir does not
        // remove the parent's directory. Status 0 stands for true, 1 for false, and 2 is kept for
        // a failed drop of root.
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "the child could not drop root";
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WaitPastLastChange(const std::string& path) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    // 500 rounds of 2 ms make up the second's limit.
    for (int i = 0; i < 500; ++i) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        // An equal time is not enough: if the change is stamped 100.004 s and the clock still
        // reads 100.004 s, a new change would get the same stamp.
        if (now.tv_sec > st.st_ctim.tv_sec ||
            (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec > st.st_ctim.tv_nsec)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the clock does not pass the last change of " << path;
}

}  // namespace qv::test
