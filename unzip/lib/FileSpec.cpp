/*
 * Splits a spec into names and matches names against wildcard patterns. Blanks, quotes and
 * literals are compared byte by byte, while a wildcard consumes whole UTF-8 characters.
 */
#include "FileSpec.h"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Length of the UTF-8 character at name[i], so that '?' takes one
// character, not one byte.
size_t CharLength(std::string_view name, size_t i) {
  size_t n = 1;
  while (i + n < name.size() && IsContinuation(name[i + n]))
    ++n;
  return n;
}

} // namespace

std::vector<std::string> ParseFileSpec(std::string_view spec) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < spec.size()) {
    if (spec[i] == ' ' || spec[i] == '\t') {
      ++i;
      continue;
    }
    size_t end;
    std::string_view name;
    if (spec[i] == '"') {
      end = spec.find('"', i + 1);
      if (end == std::string_view::npos)
        end = spec.size();
      name = spec.substr(i + 1, end - i - 1);
      // Without a closing quote the name runs to the end and i becomes spec.size() + 1, so the
      // loop test must stay '<'.
      i = end + 1;
    } else {
      // A quote inside a bare name is ordinary: a"b c gives a"b and c.
      end = spec.find_first_of(" \t", i);
      if (end == std::string_view::npos)
        end = spec.size();
      name = spec.substr(i, end - i);
      i = end;
    }
    if (!name.empty())
      names.emplace_back(name);
  }
  return names;
}

bool HasWildcard(std::string_view pattern) {
  return pattern.find_first_of("*?") != std::string_view::npos;
}

bool MatchesPattern(std::string_view pattern, std::string_view name, bool crossFolders) {
  // Iterative matching with one backtrack point for the last '*': linear in
  // practice and never recursive, whatever the pattern.
  size_t p = 0, n = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '?' && (crossFolders || name[n] != '/')) {
      ++p;
      n += CharLength(name, n);
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == name[n] && pattern[p] != '?') {
      ++p;
      ++n;
    } else if (starP != std::string_view::npos && (crossFolders || name[starN] != '/')) {
      // On a mismatch the last '*' takes one more character and the rest is retried: for a*c and
      // abcc, starN goes 1, 2, 3 before the final c fits. A '/' it may not take ends the match.
      p = starP + 1;
      starN += CharLength(name, starN);
      n = starN;
    } else {
      return false;
    }
  }
  // Leftover stars match nothing, so a* accepts a.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}
