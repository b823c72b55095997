#include "Utf8.h"

namespace {

// The code point that begins at `text[i]` and the bytes it takes; a length
// of 0 when the bytes there are not well-formed UTF-8.
struct TDecoded {
  uint32_t CodePoint = 0;
  size_t Length = 0;
};

TDecoded DecodeAt(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t extra;
  uint32_t cp, least;
  if (lead < 0x80)
    return {lead, 1};
  if ((lead & 0xE0) == 0xC0)
    extra = 1, cp = lead & 0x1F, least = 0x80;
  else if ((lead & 0xF0) == 0xE0)
    extra = 2, cp = lead & 0x0F, least = 0x800;
  else if ((lead & 0xF8) == 0xF0)
    extra = 3, cp = lead & 0x07, least = 0x10000;
  else
    return {};
  if (text.size() - i <= extra)
    return {};
  for (size_t k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80)
      return {};
    cp = cp << 6 | (next & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
    return {};
  return {cp, extra + 1};
}

} // namespace

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80)
      return false;
  return true;
}

void AppendUtf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = DecodeAt(text, i).Length;
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

std::optional<std::u16string> Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size();) {
    const TDecoded d = DecodeAt(text, i);
    if (d.Length == 0)
      return std::nullopt;
    if (d.CodePoint >= 0x10000) {
      out += char16_t(0xD800 + ((d.CodePoint - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((d.CodePoint - 0x10000) & 0x3FF));
    } else {
      out += char16_t(d.CodePoint);
    }
    i += d.Length;
  }
  return out;
}
