// ConfigEntry.h - the configuration entry that sfxpack writes for --dir: the
// program to start, its arguments, and the progress window's message lines,
// as INI text with CR LF line ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct TLaunchSettings {
  std::string File;                   // relative to the work folder, with backslashes
  std::string Arguments;              // ARG; left out when empty
  std::vector<std::string> Messages;  // [Message] Line1, Line2, ... in order
  std::optional<std::string> Caption; // [Window] Caption; left out when not given
};

// The entry's text. Throws EPackerError for a value the stub's profile reader
// would not give back as written: a line break or NUL inside it, more than
// 2047 bytes, or (for a message line or the caption) nothing at all.
std::string BuildConfigEntry(const TLaunchSettings &settings);
