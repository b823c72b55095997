#include "TextPlatform.h"

#include "NameDecode.h"

#include <cstring>

std::string LegacyNameToUtf8(std::string_view raw) { return Cp437ToUtf8(raw); }

std::string CallerTextToUtf8(const char *text) { return text ? std::string(text) : std::string(); }

std::string Utf8ToCallerText(const std::string &utf8) { return utf8; }

void CopyCallerTextCut(const std::string &utf8, char *out, size_t capacity) {
  if (capacity == 0)
    return;
  size_t n = utf8.size();
  if (n >= capacity) {
    n = capacity - 1;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
      --n;
  }
  std::memcpy(out, utf8.data(), n);
  out[n] = '\0';
}

std::string FoldNameCase(const std::string &utf8) { return utf8; }

bool FoldsNameCase() { return false; }
