// PackerError.h - the one exception type of sfxpack's commands: a message for
// stderr and the exit code the command ends with.
#pragma once

#include <stdexcept>
#include <string>

// Exit codes of sfxpack.
enum TExitCode : int {
  kExitSuccess = 0,
  kExitNoContainer = 1, // --list: the file holds no container or it is cut short
  kExitRefused = 2      // usage, refused input, I/O failure; nothing is left behind
};

class EPackerError : public std::runtime_error {
public:
  explicit EPackerError(const std::string &message, int exitCode = kExitRefused)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int ExitCode() const { return exitCode_; }

private:
  int exitCode_;
};
