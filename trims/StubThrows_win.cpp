// The stub's replacements of the run-time's container error paths
// (ThrowWraps.h says why they are replaced). The stub shows an error's what()
// to the user, so these keep each message as the run-time words it,
// out_of_range's numbers included; only the type differs: nothing in the stub
// catches the logic_error family by name, and the allocation failures keep
// theirs.
#include "ThrowWraps.h"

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
