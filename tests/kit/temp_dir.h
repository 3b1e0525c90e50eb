// A temporary directory for a test, removed with everything in it when the test ends.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qv::test {

class TempDir {
  public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::string& path() const { return path_; }
    // The path of `name` inside the directory.
    std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// Writes `bytes` to `path` exactly, creating missing parent directories; fails the test on error.
void WriteFile(const std::string& path, std::string_view bytes);
// Reads a whole file; fails the test on error.
std::string ReadFile(const std::string& path);
// Creates a directory and its missing parents.
void MakeDirectories(const std::string& path);
// Whether anything, a dangling link included, has this name.
bool Exists(const std::string& path);

// Waits until the coarse wall clock, which stamps changes, has passed the last change of `path`,
// so that a later change of it is told apart by its times; fails the test after a second.
void WaitPastLastChange(const std::string& path);

// Runs `step` in a child process as an ordinary user who owns `dir` and everything in it, so that
// permission bits bind even when the tests run as root (there the child becomes uid and gid
// 65534 after `dir` is handed to them). Returns what `step` returned; false when the child could
// not run it.
bool AsOrdinaryOwnerOf(const TempDir& dir, const std::function<bool()>& step);

}  // namespace qv::test
