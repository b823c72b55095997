// PackReport.h - what sfxpack tells while it packs: one line per phase on
// stderr, each with the time it took, warnings, and a closing summary, so
// that a CI log shows what went into the installer. --quiet leaves only the
// errors.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class TPackReport {
public:
  explicit TPackReport(bool quiet);

  bool Quiet() const { return quiet_; }
  // A live progress line is worth drawing: stderr is a terminal and not quiet.
  bool ShowProgress() const;

  // "sfxpack: TEXT (1.2 s)": the phase that ends now, timed from the end of
  // the one before.
  void Phase(const std::string &text);
  void Warning(const std::string &text);
  // "sfxpack: packed OUT: N files, X bytes in, Y bytes out, T s"
  void Summary(const std::string &output, uint64_t files, uint64_t bytesIn, uint64_t bytesOut);

private:
  using TClock = std::chrono::steady_clock;
  bool quiet_;
  TClock::time_point start_;
  TClock::time_point phaseStart_;
};

// 1234567 as "1,234,567".
std::string Thousands(uint64_t value);
// "1 file", "2 files".
std::string Counted(uint64_t count, const std::string &noun);
