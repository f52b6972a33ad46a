#pragma once
// Which files of the user storage folder a bug report packs: relative paths matched against a
// fixed list of patterns. The pattern language compares character by character, both sides lower
// case. "{...}" is a character class up to the next "}": "\d" adds the digits, "\a" the letters
// a-z, "\\" a backslash, any other escape makes the match fail, and every other character adds
// itself. A class takes as many consecutive path characters as belong to it, none at all
// included, without backtracking. A path matches when it and the pattern end together; a pattern
// whose class is never closed matches nothing.
#include <span>
#include <string_view>

namespace BugReportPattern {

bool Matches(std::string_view pattern, std::string_view path);

// The 18 patterns of the files a report gathers, in the order they are tried.
std::span<const std::string_view> FilePatterns();

// Whether the path (relative to the user storage folder, "/" between folders) is gathered.
bool IsGathered(std::string_view path);

}  // namespace BugReportPattern
