#include "ConfigEntry.h"

#include "PackerError.h"

namespace {

// The stub reads each value through a 2048-byte buffer.
constexpr size_t kMaxValueLength = 2047;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The profile reader drops blanks around a value and one pair of quotes
// around it; a value that would lose either is written inside one more pair
// of double quotes, which the reader takes off again.
std::string ProfileValue(const std::string &value, const std::string &what) {
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    throw EPackerError(what +
                       " holds a line break or NUL, which the configuration entry cannot hold");
  if (value.size() > kMaxValueLength)
    throw EPackerError(what + " is " + std::to_string(value.size()) +
                       " bytes long; the stub reads at most 2047");
  if (value.empty())
    return value;
  const bool blankAround = IsBlank(value.front()) || IsBlank(value.back());
  const bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                      value.back() == value.front();
  if (blankAround || quoted) {
    if (value.size() + 2 > kMaxValueLength)
      throw EPackerError(what + " needs quotes that take it beyond 2047 bytes");
    return '"' + value + '"';
  }
  return value;
}

} // namespace

std::string BuildConfigEntry(const TLaunchSettings &settings) {
  const std::string crlf = "\r\n";
  std::string text = "[Launch]" + crlf;
  text += "File=" + ProfileValue(settings.File, "--run") + crlf;
  if (!settings.Arguments.empty())
    text += "ARG=" + ProfileValue(settings.Arguments, "--args") + crlf;
  if (settings.Caption) {
    if (settings.Caption->empty())
      throw EPackerError("--caption is empty; without it the window keeps its title");
    text += "[Window]" + crlf;
    text += "Caption=" + ProfileValue(*settings.Caption, "--caption") + crlf;
  }
  if (!settings.Messages.empty()) {
    text += "[Message]" + crlf;
    for (size_t i = 0; i < settings.Messages.size(); ++i) {
      const std::string what = "--message line " + std::to_string(i + 1);
      if (settings.Messages[i].empty())
        throw EPackerError(what + " is empty; the window shows no line for an empty value");
      text +=
          "Line" + std::to_string(i + 1) + "=" + ProfileValue(settings.Messages[i], what) + crlf;
    }
  }
  return text;
}
