// FileSpec: the list of names that an extract request selects, and how a
// name of the list matches a member.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The names of a file spec: each between double quotes, or a run of
// non-blank characters; separated by blanks. Empty names ("") are dropped.
std::vector<std::string> ParseFileSpec(std::string_view spec);

bool HasWildcard(std::string_view pattern);

// True when `name` matches `pattern`. Without wildcards the two must be
// equal. '*' matches any run of characters and '?' one character; neither
// matches a '/' unless `crossFolders`. Both texts come already case-folded
// where the platform compares without letter case.
bool MatchesPattern(std::string_view pattern, std::string_view name, bool crossFolders);
