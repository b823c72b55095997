#include "VersionInfo.h"

#include "AsciiCase.h"
#include "LittleEndian.h"
#include "PackerError.h"
#include "Utf8.h"

#include <algorithm>
#include <cstdint>

namespace {

// The standard keys in the order they are written.
const char *const kKeys[] = {
    "CompanyName",    "FileDescription", "FileVersion",      "InternalName",
    "LegalCopyright", "LegalTrademarks", "OriginalFilename", "ProductName",
    "ProductVersion", "Comments",        "PrivateBuild",     "SpecialBuild",
};

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kFileFlagsMask = 0x3F;
constexpr uint32_t kOsNtWindows32 = 0x00040004; // VOS_NT_WINDOWS32
constexpr uint32_t kFileTypeApp = 1;            // VFT_APP
constexpr uint16_t kBinary = 0, kText = 1;

std::u16string Ascii16(const char *text) {
  std::u16string out;
  for (; *text; ++text)
    out.push_back(char16_t(*text));
  return out;
}

void Put16(std::string &b, uint16_t v) { AppendLe(b, v, 2); }

void Put32(std::string &b, uint32_t v) { AppendLe(b, v, 4); }

void Align4(std::string &b) { b.resize((b.size() + 3) & ~size_t(3), '\0'); }

// One block of the version resource: length, value length, type, key
// (UTF-16 with NUL), padding, value, padding, children. Every offset is
// counted from the start of the resource, which begins 4-aligned.
std::string Block(const std::u16string &key, uint16_t type, const std::string &value,
                  uint16_t valueLength, const std::vector<std::string> &children) {
  std::string b(6, '\0');
  for (char16_t c : key)
    Put16(b, uint16_t(c));
  Put16(b, 0);
  Align4(b);
  b += value;
  for (const std::string &child : children) {
    Align4(b);
    b += child;
  }
  if (b.size() > 0xFFFF)
    throw EPackerError("the --version-info strings are too long for a version resource "
                       "(64 KB in all)");
  PutLe(b, 0, b.size(), 2);
  PutLe(b, 2, valueLength, 2);
  PutLe(b, 4, type, 2);
  return b;
}

std::string StringBlock(const std::string &key, const std::string &value) {
  // AddVersionString has taken only UTF-8 values.
  std::u16string text = Utf8ToUtf16(value).value_or(std::u16string());
  text.push_back(u'\0');
  std::string bytes;
  for (char16_t c : text)
    Put16(bytes, uint16_t(c));
  return Block(Ascii16(key.c_str()), kText, bytes, uint16_t(text.size()), {});
}

const std::string *Find(const TVersionStrings &strings, const char *key) {
  for (const auto &entry : strings.Values)
    if (entry.first == key)
      return &entry.second;
  return nullptr;
}

} // namespace

void AddVersionString(TVersionStrings &strings, const std::string &assignment) {
  const size_t eq = assignment.find('=');
  const std::string key = assignment.substr(0, eq);
  const char *canonical = nullptr;
  for (const char *k : kKeys)
    if (SameIgnoringCase(key, k))
      canonical = k;
  if (eq == std::string::npos || !canonical) {
    std::string known;
    for (const char *k : kKeys)
      known += known.empty() ? k : std::string(", ") + k;
    throw EPackerError("--version-info \"" + assignment + "\" is not KEY=VALUE with one of " +
                       known);
  }
  const std::string value = assignment.substr(eq + 1);
  if (value.empty())
    throw EPackerError("--version-info " + std::string(canonical) + " needs a value");
  if (!IsValidUtf8(value))
    throw EPackerError("--version-info " + std::string(canonical) +
                       ": the value is not UTF-8 text");
  if (Find(strings, canonical))
    throw EPackerError("--version-info " + std::string(canonical) + " is given twice");
  strings.Values.emplace_back(canonical, value);
}

bool ParseFixedVersion(const std::string &text, uint32_t &high, uint32_t &low) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0, start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? dot : dot - start);
    if (count == 4 || part.empty() || part.size() > 5 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(part) > 0xFFFF)
      return false;
    parts[count++] = uint32_t(std::stoul(part));
    if (dot == std::string::npos)
      break;
    start = dot + 1;
  }
  high = parts[0] << 16 | parts[1];
  low = parts[2] << 16 | parts[3];
  return true;
}

std::string BuildVersionResource(const TVersionStrings &strings,
                                 std::vector<std::string> &warnings) {
  uint32_t fixed[4] = {0, 0, 0, 0};
  const char *const versionKeys[] = {"FileVersion", "ProductVersion"};
  for (int i = 0; i < 2; ++i) {
    const std::string *text = Find(strings, versionKeys[i]);
    if (text && !ParseFixedVersion(*text, fixed[2 * i], fixed[2 * i + 1]))
      warnings.push_back(std::string(versionKeys[i]) + " \"" + *text +
                         "\" is not dotted numbers (such as 2.1.0.7); the fixed " + versionKeys[i] +
                         " that Windows compares stays 0.0.0.0");
  }
  std::string fixedInfo;
  for (uint32_t v : {kFixedSignature, kFixedStructVersion, fixed[0], fixed[1], fixed[2], fixed[3],
                     kFileFlagsMask, uint32_t(0), kOsNtWindows32, kFileTypeApp, uint32_t(0),
                     uint32_t(0), uint32_t(0)})
    Put32(fixedInfo, v);

  std::vector<std::string> values;
  for (const char *key : kKeys)
    if (const std::string *value = Find(strings, key))
      values.push_back(StringBlock(key, *value));
  const std::string table = Block(u"040904b0", kText, "", 0, values);
  const std::string stringInfo = Block(u"StringFileInfo", kText, "", 0, {table});
  std::string translation;
  Put16(translation, 0x0409);
  Put16(translation, 1200);
  const std::string var = Block(u"Translation", kBinary, translation, 4, {});
  const std::string varInfo = Block(u"VarFileInfo", kText, "", 0, {var});
  return Block(u"VS_VERSION_INFO", kBinary, fixedInfo, uint16_t(fixedInfo.size()),
               {stringInfo, varInfo});
}
