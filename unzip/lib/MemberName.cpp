#include "MemberName.h"

#include <array>
#include <iterator>

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Windows opens a device for these names whatever the extension, and also
// when blanks follow the name before the dot.
bool IsDeviceName(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ')
    stem.remove_suffix(1);
  // From "CON" to "CONOUT$": most components are ruled out here. The rest
  // is compared in ASCII capitals, without a copy on the heap: every
  // component of every member comes through here.
  if (stem.size() < 3 || stem.size() > 7)
    return false;
  char buffer[7];
  for (size_t i = 0; i < stem.size(); ++i)
    buffer[i] = stem[i] >= 'a' && stem[i] <= 'z' ? char(stem[i] - 'a' + 'A') : stem[i];
  const std::string_view upper(buffer, stem.size());
  static const char *const kPlain[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
  for (const char *name : kPlain)
    if (upper == name)
      return true;
  if (upper.size() < 4 || (upper.substr(0, 3) != "COM" && upper.substr(0, 3) != "LPT"))
    return false;
  std::string_view digit = upper.substr(3);
  if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9')
    return true;
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

} // namespace

TNameFault ComponentFault(std::string_view c) {
  if (c == "..")
    return TNameFault::DotDot;
  for (unsigned char ch : c) {
    if (ch < 0x20 || ch == 0x7F)
      return TNameFault::ControlCharacter;
    switch (ch) {
    case ':':
      return TNameFault::Colon;
    case '<':
    case '>':
    case '"':
    case '|':
    case '?':
    case '*':
      return TNameFault::ExcludedCharacter;
    }
  }
  // Windows drops trailing dots and blanks, so "a." would write "a" and
  // "..." would climb; refuse rather than guess what the writer meant.
  if (!c.empty() && (c.back() == '.' || c.back() == ' '))
    return TNameFault::TrailingDotOrBlank;
  return IsDeviceName(c) ? TNameFault::DeviceName : TNameFault::None;
}

namespace {

// What is wrong with a component, said of it; the engine's messages say the
// same of a component of the name. Joined when compiled, so that each text is
// written once and nothing is built at run time.
constexpr char kDotDot[] = "is a \"..\" step, which would climb out of its folder";
constexpr char kControlCharacter[] = "holds a control character";
constexpr char kColon[] = "holds a colon (a drive or a stream)";
constexpr char kExcludedCharacter[] = "holds one of < > \" | ? *, which Windows file names exclude";
constexpr char kTrailingDotOrBlank[] =
    "ends in a dot or blank, which Windows drops from file names";
constexpr char kDeviceName[] = "names a Windows device";

template <size_t A, size_t B>
constexpr std::array<char, A + B - 1> Joined(const char (&a)[A], const char (&b)[B]) {
  std::array<char, A + B - 1> text{};
  for (size_t i = 0; i + 1 < A; ++i)
    text[i] = a[i];
  for (size_t i = 0; i < B; ++i)
    text[A - 1 + i] = b[i];
  return text;
}

constexpr char kOfTheName[] = "a component of the name ";
constexpr auto kDotDotReason = Joined(kOfTheName, kDotDot);
constexpr auto kControlCharacterReason = Joined(kOfTheName, kControlCharacter);
constexpr auto kColonReason = Joined(kOfTheName, kColon);
constexpr auto kExcludedCharacterReason = Joined(kOfTheName, kExcludedCharacter);
constexpr auto kTrailingDotOrBlankReason = Joined(kOfTheName, kTrailingDotOrBlank);
constexpr auto kDeviceNameReason = Joined(kOfTheName, kDeviceName);

// By TNameFault: what the packer says of a component, and the engine of a name.
constexpr const char *kComponentTexts[] = {
    nullptr,    kDotDot, kControlCharacter, kColon, kExcludedCharacter, kTrailingDotOrBlank,
    kDeviceName};
constexpr const char *kNameReasons[] = {nullptr,
                                        kDotDotReason.data(),
                                        kControlCharacterReason.data(),
                                        kColonReason.data(),
                                        kExcludedCharacterReason.data(),
                                        kTrailingDotOrBlankReason.data(),
                                        kDeviceNameReason.data()};
static_assert(std::size(kComponentTexts) == size_t(TNameFault::DeviceName) + 1);

const char *FaultReason(TNameFault fault) { return kNameReasons[size_t(fault)]; }

} // namespace

const char *ComponentFaultText(TNameFault fault) { return kComponentTexts[size_t(fault)]; }

const char *SafeRelativeParts(std::string_view name, std::vector<std::string_view> &parts) {
  parts.clear();
  if (name.empty())
    return "the name is empty";
  if (IsSeparator(name.front()))
    return "the name is absolute";
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = start;
    while (end < name.size() && !IsSeparator(name[end]))
      ++end;
    std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") {
      if (const char *fault = FaultReason(ComponentFault(component)))
        return fault;
      parts.push_back(component);
    }
    start = end + 1;
  }
  if (parts.empty())
    return "the name has no component but \".\"";
  return nullptr;
}

std::optional<std::vector<std::string>> SafeRelativePath(std::string_view name) {
  std::vector<std::string_view> views;
  if (SafeRelativeParts(name, views))
    return std::nullopt;
  return std::vector<std::string>(views.begin(), views.end());
}

const char *UnsafeNameReason(std::string_view name) {
  std::vector<std::string_view> parts;
  return SafeRelativeParts(name, parts);
}

bool IsOwnFolderName(std::string_view name) {
  if (name.empty() || IsSeparator(name.front()))
    return false;
  for (char c : name)
    if (c != '.' && !IsSeparator(c))
      return false;
  return name.find("..") == std::string_view::npos;
}
