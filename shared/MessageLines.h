// MessageLines.h - how the [Message] keys become the window's lines, for the
// ANSI and the Unicode reader alike: one line per key name (names that differ
// only in letter case are one name), at the place of its first key; a key
// with an empty value takes its name's line out again.
#pragma once

#include <utility>
#include <vector>

// `names` in the section's order; `readValue(name)` gives a key's value and
// `sameName(a, b)` compares two names. Replaces `lines` and answers true when
// at least one line was found; otherwise answers false and leaves `lines` as
// it was.
template <typename TString, typename TReadValue, typename TSameName>
bool MergeMessageLines(const std::vector<TString> &names, TReadValue readValue, TSameName sameName,
                       std::vector<TString> &lines) {
  struct TPair {
    TString name;
    TString value;
  };
  std::vector<TPair> pairs;
  for (const TString &name : names) {
    TString value = readValue(name);
    auto same = pairs.begin();
    while (same != pairs.end() && !sameName(same->name, name))
      ++same;
    if (value.empty()) {
      if (same != pairs.end())
        pairs.erase(same);
    } else if (same != pairs.end()) {
      same->value = std::move(value);
    } else {
      pairs.push_back({name, std::move(value)});
    }
  }
  if (pairs.empty())
    return false;
  lines.clear();
  for (TPair &pair : pairs)
    lines.push_back(std::move(pair.value));
  return true;
}
