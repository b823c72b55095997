// ProfileText.h - configuration text read as the Windows profile functions
// read it (GetPrivateProfileString), so that sfxpack can check on any build
// host what the stub will read from an entry: sections and keys compared
// without letter case, the first section of a name the only one looked at,
// blanks around keys and values dropped, one pair of enclosing quotes
// removed from a value, lines that begin with ';' ignored, a key without '='
// read as missing. tests/win/config/ProfileTextTest.cpp holds it to the
// profile functions' own reading.
#pragma once

#include <optional>
#include <string>
#include <vector>

class TProfileText {
public:
  // `text` as stored: ANSI bytes, or UTF-16LE after a byte-order mark (read
  // as UTF-8 here), or UTF-8 after its byte-order mark.
  explicit TProfileText(const std::string &text);

  // The value of `key` in `section`, whole (the stub's reader stops at 2047
  // bytes); nothing when the key is missing.
  std::optional<std::string> Value(const std::string &section, const std::string &key) const;

  // The key names of `section` in their order, as the profile functions list
  // them (a name given twice is listed twice).
  std::vector<std::string> KeyNames(const std::string &section) const;

  // The window's message lines as the stub makes them from [Message]: one per
  // key in order, a later key of the same name (in any letter case) taking
  // the earlier one's place, an empty value removing it.
  std::vector<std::string> MessageLines() const;

private:
  struct TEntry {
    std::string Key;
    std::string Value;
    bool HasValue = true;
  };
  struct TSection {
    std::string Name;
    std::vector<TEntry> Entries;
  };
  const TSection *Find(const std::string &section) const;
  std::vector<TSection> sections_;
};
