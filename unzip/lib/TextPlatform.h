// The text conversions that depend on the platform (Text_win.cpp,
// Text_posix.cpp). Inside the library every name and path is UTF-8; the
// caller's texts are in the ANSI code page on Windows, UTF-8 elsewhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A legacy (not UTF-8 flagged) member name to UTF-8: OEM code page on
// Windows, CP437 elsewhere.
std::string LegacyNameToUtf8(std::string_view raw);

std::string CallerTextToUtf8(const char *text);
std::string Utf8ToCallerText(const std::string &utf8);

// Writes `utf8` in the caller's text into out[0..capacity), NUL-terminated,
// cut short at a character boundary when it does not fit.
void CopyCallerTextCut(const std::string &utf8, char *out, size_t capacity);

// The form in which two names compare as the platform's file system does:
// case-folded on Windows, unchanged elsewhere.
std::string FoldNameCase(const std::string &utf8);
// Whether FoldNameCase changes names at all: where it does not, a name is
// its own folded form and need not be copied.
bool FoldsNameCase();
