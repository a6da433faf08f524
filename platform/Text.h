// Text and path helpers shared by every layer: trimming, prefix tests, real paths, drive
// letters and the "%s" fill-in of translated texts.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Blanks and control characters (every byte up to ' ') removed at both ends.
std::string Trim(const std::string& s);

bool StartsWith(const std::string& s, const std::string& prefix);
bool EndsWith(const std::string& s, const std::string& suffix);

// The absolute path with every symbolic link, "." and ".." resolved; empty when the path
// does not exist (errno says why).
std::string RealPath(const std::string& path);
// RealPath, or the path as given when it cannot be resolved.
std::string RealPathOr(const std::string& path);

// The last component of a path ("/dev/sdb1" gives "sdb1"), the whole text without a slash.
std::string BaseName(const std::string& path);
// The folder of a path ("/a/b" gives "/a"); "/" for a path in the root or without a slash.
std::string DirName(const std::string& path);

// A field of a mount table with its octal escapes undone (a blank, tab, newline and
// backslash stand there as \040, \011, \012 and \134).
std::string UnescapeMountField(const std::string& s);

// The letter named by a drive root: "E", "e:", "E:\" or "E:/" give 'E'; anything else 0.
char ParseDriveLetter(const std::string& text);

// Fills "%s" in order with the arguments ("%%" is a percent sign); a "%s" without an argument
// gives nothing, other "%" sequences are kept as they stand.
std::string Format(const std::string& format, const std::vector<std::string>& args);

}  // namespace platform
