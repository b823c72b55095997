#include "PackReport.h"

#include "ShownText.h"

#include <cstdio>
#include <unistd.h>

namespace {

std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(elapsed).count());
  return text;
}

void Line(const std::string &text) {
  std::fprintf(stderr, "sfxpack: %s\n", shown_text::Escaped(text).c_str());
  std::fflush(stderr);
}

} // namespace

std::string Thousands(uint64_t value) {
  std::string digits = std::to_string(value);
  // Works from the right, so that a comma put in does not shift the places still to come: 1234567
  // gets one at 4, then one at 1, and 123 starts at 0 and gets none.
  for (int at = int(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(size_t(at), ",");
  return digits;
}

TPackReport::TPackReport(bool quiet) : quiet_(quiet), start_(TClock::now()), phaseStart_(start_) {}

bool TPackReport::ShowProgress() const { return !quiet_ && isatty(fileno(stderr)); }

void TPackReport::Phase(const std::string &text) {
  const TClock::time_point now = TClock::now();
  if (!quiet_)
    Line(text + " (" + Seconds(now - phaseStart_) + ")");
  phaseStart_ = now;
}

void TPackReport::Warning(const std::string &text) {
  if (!quiet_)
    Line("warning: " + text);
}

std::string Counted(uint64_t count, const std::string &noun) {
  return Thousands(count) + " " + noun + (count == 1 ? "" : "s");
}

void TPackReport::Summary(const std::string &output, uint64_t files, uint64_t bytesIn,
                          uint64_t bytesOut) {
  if (!quiet_)
    Line("packed " + output + ": " + Counted(files, "file") + ", " + Thousands(bytesIn) +
         " bytes in, " + Thousands(bytesOut) + " bytes out, " + Seconds(TClock::now() - start_));
}
