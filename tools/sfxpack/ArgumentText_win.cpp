/*
 * Converts an argument from the ANSI code page to UTF-8 by way of UTF-16. Each conversion runs
 * twice, first for the size and then for the text; an empty argument or a failed size query
 * returns the input.
 */
#include "ArgumentText.h"

#include <windows.h>

std::string ArgumentAsUtf8(const std::string &argument) {
  if (argument.empty())
    return argument;
  const int wide =
      MultiByteToWideChar(CP_ACP, 0, argument.data(), int(argument.size()), nullptr, 0);
  if (wide <= 0)
    return argument;
  std::wstring text(size_t(wide), L'\0');
  MultiByteToWideChar(CP_ACP, 0, argument.data(), int(argument.size()), text.data(), wide);
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0)
    return argument;
  std::string utf8(size_t(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}
