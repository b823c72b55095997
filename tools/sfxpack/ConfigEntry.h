// ConfigEntry.h - the configuration entry that sfxpack writes for --dir: the
// program to start, its arguments, the progress window's message lines and
// caption, and the run-time options, as INI text with CR LF line ends.
#pragma once

#include <string>
#include <vector>

struct TLaunchSettings {
  std::string File;                  // relative to the work folder, with backslashes
  std::string Arguments;             // ARG; left out when empty
  std::vector<std::string> Messages; // [Message] Line1, Line2, ... in order
  std::string Caption;               // [Window] Caption; left out when empty
  // [Options] keys, each written as 1 when on and left out otherwise.
  bool PassExitCode = false;
  bool PassArgs = false;
  bool WaitAll = false;
  bool PerUser = false;
};

// The entry's bytes. Text is taken as UTF-8: an entry whose text is all
// ASCII is written as it is, one with text beyond ASCII as UTF-16LE with a
// byte-order mark, which the stub reads as Unicode whatever the code page of
// the machine that runs it. Text that is not UTF-8 is written as the bytes
// given, for the stub to read in the ANSI code page. Throws EPackerError for a
// value the stub's profile reader would not give back as written: a line
// break or NUL inside it, more than 2047 characters, or (for a message line
// or the caption) nothing at all.
std::string BuildConfigEntry(const TLaunchSettings &settings);

// The characters the stub reads for `value` of an entry: UTF-16 code units
// of UTF-8 text in a Unicode entry, bytes in any other.
size_t StubLength(const std::string &value, bool unicode);

// Whether the entry (ANSI, UTF-8 or UTF-16LE text with its byte-order mark)
// sets [Options] PerUser=1, as the stub's profile reader would read it.
bool EntryAsksPerUser(const std::string &entry);
