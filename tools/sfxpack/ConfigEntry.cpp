#include "ConfigEntry.h"

#include "ConfigFormat.h"
#include "LittleEndian.h"
#include "PackerError.h"
#include "ProfileText.h"
#include "Utf8.h"

#include <optional>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Why a Unicode entry's ARG is held to 2047 characters while an ASCII
// entry's is not: the stub reads the ANSI entry's [Launch] values whole, the
// Unicode entry's through its value buffer.
std::string UnicodeLimitNote(const std::string &what) {
  return what == "--args" ? " characters of a value in a Unicode entry, which text beyond ASCII "
                            "anywhere in the entry makes it; in an entry of ASCII text the "
                            "arguments are read whole, up to the command-line limit"
                          : "";
}

// The profile reader drops blanks around a value and one pair of quotes
// around it; a value that would lose either is written inside one more pair
// of double quotes, which the reader takes off again.
std::string ProfileValue(const std::string &value, const std::string &what, bool unicode,
                         bool readWhole = false) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EPackerError(what +
                       " holds a line break or NUL, which the configuration entry cannot hold");
  const size_t length = StubLength(value, unicode);
  const size_t limit = readWhole ? cfg::kMaxCommandLine : cfg::kMaxValueLength;
  if (length > limit)
    throw EPackerError(
        what + " is " + std::to_string(length) + (unicode ? " characters" : " bytes") + " long; " +
        (readWhole
             ? "the command that the stub starts holds at most 32766"
             : "the stub reads at most 2047" + (unicode ? UnicodeLimitNote(what) : std::string())));
  if (value.empty())
    return value;
  const bool blankAround = IsBlank(value.front()) || IsBlank(value.back());
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (blankAround || quoted) {
    if (length + 2 > limit)
      throw EPackerError(what + " needs quotes that take it beyond " + std::to_string(limit) +
                         " characters");
    return '"' + value + '"';
  }
  return value;
}

// Unicode when every text is UTF-8 and some of it lies beyond ASCII.
bool NeedsUnicode(const TLaunchSettings &settings) {
  std::vector<const std::string *> texts{&settings.File, &settings.Arguments, &settings.Caption};
  for (const std::string &line : settings.Messages)
    texts.push_back(&line);
  bool beyondAscii = false;
  for (const std::string *text : texts) {
    if (!IsValidUtf8(*text))
      return false;
    beyondAscii = beyondAscii || !IsAscii(*text);
  }
  return beyondAscii;
}

std::string Utf16LeWithMark(const std::u16string &text) {
  std::string bytes(cfg::kUnicodeMark);
  for (char16_t unit : text)
    AppendLe(bytes, unit, 2);
  return bytes;
}

} // namespace

std::string BuildConfigEntry(const TLaunchSettings &settings) {
  const bool unicode = NeedsUnicode(settings);
  const std::string crlf = "\r\n";
  auto section = [&](const char *name) { return "[" + std::string(name) + "]" + crlf; };
  auto line = [&](const std::string &key, const std::string &value) {
    return key + "=" + value + crlf;
  };
  std::string text = section(cfg::kLaunchSection);
  text += line(cfg::kFileKey, ProfileValue(settings.File, "--run", unicode));
  if (!settings.Arguments.empty())
    text += line(cfg::kArgKey, ProfileValue(settings.Arguments, "--args", unicode, !unicode));
  if (!settings.Messages.empty()) {
    text += section(cfg::kMessageSection);
    for (size_t i = 0; i < settings.Messages.size(); ++i) {
      const std::string what = "--message line " + std::to_string(i + 1);
      if (settings.Messages[i].empty())
        throw EPackerError(what + " is empty; the window shows no line for an empty value");
      text +=
          line("Line" + std::to_string(i + 1), ProfileValue(settings.Messages[i], what, unicode));
    }
  }
  if (!settings.Caption.empty())
    text += section(cfg::kWindowSection) +
            line(cfg::kCaptionKey, ProfileValue(settings.Caption, "--caption", unicode));
  const std::pair<bool, const char *> options[] = {{settings.PassExitCode, cfg::kPassExitCodeKey},
                                                   {settings.PassArgs, cfg::kPassArgsKey},
                                                   {settings.WaitAll, cfg::kWaitAllKey},
                                                   {settings.PerUser, cfg::kPerUserKey}};
  bool inOptions = false;
  for (const auto &[on, key] : options) {
    if (!on)
      continue;
    if (!inOptions)
      text += section(cfg::kOptionsSection);
    inOptions = true;
    text += line(key, "1");
  }
  return unicode ? Utf16LeWithMark(*Utf8ToUtf16(text)) : text;
}

bool EntryAsksPerUser(const std::string &entry) {
  return TProfileText(entry).Value(cfg::kOptionsSection, cfg::kPerUserKey) == "1";
}

size_t StubLength(const std::string &value, bool unicode) {
  if (!unicode)
    return value.size();
  size_t units = 0;
  for (unsigned char c : value)
    units += ((c & 0xC0) != 0x80) + (c >= 0xF0); // four-byte forms take two units
  return units;
}
