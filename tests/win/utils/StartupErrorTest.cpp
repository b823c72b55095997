// The message of the "Application Error" box for each kind of error that can
// leave start-up, and the exit code after it: before, anything but EAppError
// and std::bad_alloc ended the process without a word.
#include "AppError.h"
#include "ExitCodes.h"
#include "Startup.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

struct ErrorCase {
  const char *name;
  std::function<void()> raise;
  std::string message;
  int exitCode = exit_code::kStartupError;
};

std::exception_ptr Raised(const std::function<void()> &raise) {
  try {
    raise();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

class StartupErrorMessageTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(StartupErrorMessageTest, EveryErrorGetsItsMessageAndExitCode) {
  EXPECT_EQ(StartupErrorMessage(Raised(GetParam().raise)), GetParam().message);
  EXPECT_EQ(StartupExitCode(Raised(GetParam().raise)), GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupErrorMessageTest,
    ::testing::Values(
        ErrorCase{"app_error", [] { throw app_error::CannotOpen("C:\\x.exe"); },
                  "Cannot open file C:\\x.exe"},
        ErrorCase{"bad_alloc", [] { throw std::bad_alloc(); },
                  "Out of memory while expanding memory stream"},
        ErrorCase{"length_error", [] { throw std::length_error("basic_string::_M_create"); },
                  "basic_string::_M_create"},
        ErrorCase{"runtime_error", [] { throw std::runtime_error("no such thing"); },
                  "no such thing"},
        ErrorCase{"not_an_exception", [] { throw 42; }, "Start-up met an unexpected error"},
        ErrorCase{"no_work_folder", [] { throw app_error::NoWorkFolder("C:\\Temp\\", 183); },
                  "Cannot create a work folder in C:\\Temp\\ (system error 183)",
                  exit_code::kNoWorkFolder}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
