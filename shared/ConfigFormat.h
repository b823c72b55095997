// ConfigFormat.h - the configuration entry as the stub reads it through the
// Windows profile functions and as the packer writes and checks it: its
// sections and keys, the mark of a Unicode entry, and the sizes of what the
// stub reads and starts.
#pragma once

#include <cstddef>
#include <string_view>

namespace cfg {

inline constexpr char kLaunchSection[] = "Launch";
inline constexpr char kFileKey[] = "File"; // the program to start, relative to the work folder
inline constexpr char kArgKey[] = "ARG";   // its arguments
inline constexpr char kMessageSection[] = "Message"; // the window's lines, one a key
inline constexpr char kWindowSection[] = "Window";
inline constexpr char kCaptionKey[] = "Caption";
// The run-time options, each on when its value is "1".
inline constexpr char kOptionsSection[] = "Options";
inline constexpr char kPassExitCodeKey[] = "PassExitCode";
inline constexpr char kPassArgsKey[] = "PassArgs";
inline constexpr char kWaitAllKey[] = "WaitAll";
inline constexpr char kPerUserKey[] = "PerUser";

// An entry that begins with the UTF-16LE byte-order mark is Unicode text;
// any other is text in the ANSI code page.
inline constexpr std::string_view kUnicodeMark = "\xFF\xFE";
inline bool IsUnicodeEntry(std::string_view entry) {
  return entry.substr(0, kUnicodeMark.size()) == kUnicodeMark;
}

// The stub reads each value through a buffer of this many characters (bytes
// of an ANSI entry, UTF-16 code units of a Unicode one), the NUL included,
// and one section's key names, each behind its NUL, through the other.
constexpr size_t kValueBufferSize = 2048;
constexpr size_t kMaxValueLength = kValueBufferSize - 1;
constexpr size_t kKeyListBufferSize = 16384;

// The longest command line that a process can be started with, in UTF-16
// code units, without its closing NUL.
constexpr size_t kMaxCommandLine = 32766;

} // namespace cfg
