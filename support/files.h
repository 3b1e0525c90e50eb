// File routines over host paths: whole-file reads, the directory-listing file test and joining.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// Returns the whole content of the file at `path`, byte for byte. Returns an empty string, at
// once and without waiting, when the path is empty, when `FileExists` of it is false, when the
// file cannot be opened or read to its end, or when another program holds an exclusive lock on it.
std::string ReadWholeFile(std::string_view path);

// Tells whether listing `path` finds at least one ordinary file, the way a directory listing with
// a pattern does: "*" and "?" in the last component are wildcards, and a path ending in "/" lists
// every entry of that directory. Only regular files (after following symlinks) whose names do not
// begin with "." count. Every error of the listing gives false, as does an empty path.
bool FileExists(std::string_view path);

// Returns `path` ending with the host's separator "/", appending one when it is missing.
// Returns nothing for an empty path, which names no directory.
std::optional<std::string> WithTrailingBackslash(std::string_view path);

// Tells whether `name` matches `pattern`, where "*" stands for any run of characters and "?" for
// any one character; every other character matches only itself.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

}  // namespace qv
