// ShownText.h - the one rule by which a name or text that came from an
// archive, a configuration entry or the command line is shown to a person in
// a status line or a message: control characters as \xNN, and the characters
// that turn the direction of the text around them (the bidirectional
// embeddings, overrides, isolates and marks) as \uXXXX. Otherwise "setup",
// U+202E, "exe.txt" shows as a name that ends in ".exe". Header-only and
// portable: the stub, sfxpack and the engine library share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace shown_text {

// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069.
constexpr bool IsBidiControl(uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

constexpr bool IsControl(uint32_t c) { return c < 0x20 || c == 0x7F; }

namespace detail {
inline void AppendHex(std::string &out, uint32_t value, int digits) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += kHex[(value >> shift) & 0xF];
}
} // namespace detail

// UTF-8 text (or bytes of any 8-bit code page, where the bidirectional
// characters' UTF-8 sequences stand for nothing else that is shown) with the
// rule applied; every other byte stays as it is.
inline std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (IsControl(c)) {
      out += "\\x";
      detail::AppendHex(out, c, 2);
      continue;
    }
    // The bidirectional characters take two (U+061C) or three bytes in UTF-8.
    if ((c == 0xD8 || c == 0xE2) && i + (c == 0xD8 ? 1 : 2) < text.size()) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      uint32_t code = 0;
      size_t length = 0;
      if (c == 0xD8) {
        code = 0x600 | (b1 & 0x3F);
        length = (b1 & 0xC0) == 0x80 ? 2 : 0;
      } else {
        const auto b2 = static_cast<unsigned char>(text[i + 2]);
        code = 0x2000 | uint32_t(b1 & 0x3F) << 6 | (b2 & 0x3F);
        length = (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80 ? 3 : 0;
      }
      if (length && IsBidiControl(code)) {
        out += "\\u";
        detail::AppendHex(out, code, 4);
        i += length - 1;
        continue;
      }
    }
    out += char(c);
  }
  return out;
}

// The same for UTF-16 (or UTF-32) text, as the stub's Unicode texts are.
inline std::wstring Escaped(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t unit : text) {
    const auto c = static_cast<uint32_t>(unit);
    if (!IsControl(c) && !IsBidiControl(c)) {
      out += unit;
      continue;
    }
    std::string hex;
    detail::AppendHex(hex, c, IsControl(c) ? 2 : 4);
    out += IsControl(c) ? L"\\x" : L"\\u";
    out.append(hex.begin(), hex.end());
  }
  return out;
}

} // namespace shown_text
