#include "NameDecode.h"

#include "TextPlatform.h"
#include "Utf8.h"
#include "ZipFormat.h"

#include <zlib.h>

namespace {

// Code points of CP437's upper half, bytes 0x80..0xFF.
constexpr uint16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

} // namespace

std::string Cp437ToUtf8(std::string_view raw) {
  if (IsAscii(raw))
    return std::string(raw);
  std::string out;
  out.reserve(raw.size());
  for (unsigned char c : raw)
    AppendUtf8(out, c < 0x80 ? c : kCp437High[c - 0x80]);
  return out;
}

std::optional<ByteView> FindExtraField(ByteView extra, uint16_t id) {
  uint64_t pos = 0;
  while (extra.Holds(pos, 4)) {
    uint16_t fieldId = extra.U16(pos);
    uint16_t length = extra.U16(pos + 2);
    if (!extra.Holds(pos + 4, length))
      break;
    if (fieldId == id)
      return extra.Sub(pos + 4, length);
    pos += 4 + uint64_t(length);
  }
  return std::nullopt;
}

std::string DecodeMemberName(std::string_view raw, uint16_t flags, ByteView extra) {
  if ((flags & zipfmt::kFlagUtf8) && IsValidUtf8(raw))
    return std::string(raw);
  if (auto field = FindExtraField(extra, zipfmt::kExtraUnicodePath)) {
    // Only a field that was written for this very name is trusted: an
    // editor that renamed the member without updating it breaks the CRC.
    if (field->Holds(0, 5) && field->U8(0) == 1) {
      uint32_t nameCrc = field->U32(1);
      uint32_t actual = uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(raw.data()),
                                       static_cast<uInt>(raw.size())));
      std::string utf8 = field->Text(5, field->size() - 5);
      if (nameCrc == actual && IsValidUtf8(utf8))
        return utf8;
    }
  }
  return LegacyNameToUtf8(raw);
}
