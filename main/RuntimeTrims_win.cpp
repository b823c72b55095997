// The containers' error paths of the static C++ run-time, replaced at link
// time in the stub (CMakeLists.txt adds one -Wl,--wrap option each). The
// run-time's versions throw the standard logic_error family, whose message
// strings are the run-time's second, reference-counted string implementation
// with all its members. The stub shows an error's what() to the user, so
// these keep each message as the run-time words it, out_of_range's numbers
// included; only the type differs: nothing in the stub catches the
// logic_error family by name, and the allocation failures keep theirs.
#include "RuntimeWrap.h"

#include <cstdarg>
#include <cstddef>
#include <exception>
#include <functional>
#include <new>
#include <string>
#include <utility>

namespace {

class ERunTimeError : public std::exception {
public:
  explicit ERunTimeError(std::string message) : message_(std::move(message)) {}
  const char *what() const noexcept override { return message_.c_str(); }

private:
  std::string message_;
};

// The run-time's own formatting of these messages knows %s, %zu and %%, and
// prints any other '%' as it stands.
std::string FormatMessage(const char *format, va_list args) {
  std::string text;
  for (const char *at = format; *at; ++at) {
    if (at[0] == '%' && at[1] == 's') {
      text += va_arg(args, const char *);
      ++at;
    } else if (at[0] == '%' && at[1] == 'z' && at[2] == 'u') {
      char digits[24];
      char *first = digits + sizeof digits;
      size_t value = va_arg(args, size_t);
      do {
        *--first = static_cast<char>('0' + value % 10);
        value /= 10;
      } while (value);
      text.append(first, digits + sizeof digits);
      at += 2;
    } else if (at[0] == '%' && at[1] == '%') {
      text += '%';
      ++at;
    } else {
      text += *at;
    }
  }
  return text;
}

} // namespace

[[noreturn]] void ThrowBadAlloc() SFX_WRAP_OF("_ZSt17__throw_bad_allocv");
[[noreturn]] void ThrowBadArrayNewLength() SFX_WRAP_OF("_ZSt28__throw_bad_array_new_lengthv");
[[noreturn]] void ThrowLengthError(const char *) SFX_WRAP_OF("_ZSt20__throw_length_errorPKc");
[[noreturn]] void ThrowLogicError(const char *) SFX_WRAP_OF("_ZSt19__throw_logic_errorPKc");
[[noreturn]] void ThrowOutOfRange(const char *, ...)
    SFX_WRAP_OF("_ZSt24__throw_out_of_range_fmtPKcz");
[[noreturn]] void ThrowBadFunctionCall() SFX_WRAP_OF("_ZSt25__throw_bad_function_callv");

void ThrowBadAlloc() { throw std::bad_alloc(); }
void ThrowBadArrayNewLength() { throw std::bad_array_new_length(); }
void ThrowLengthError(const char *what) { throw ERunTimeError(what); }
void ThrowLogicError(const char *what) { throw ERunTimeError(what); }
void ThrowOutOfRange(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string message = FormatMessage(format, args);
  va_end(args);
  throw ERunTimeError(std::move(message));
}
void ThrowBadFunctionCall() { throw std::bad_function_call(); }
