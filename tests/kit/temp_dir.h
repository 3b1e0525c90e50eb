// A temporary directory for a test, removed with everything in it when the test ends.
#pragma once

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

}  // namespace qv::test
