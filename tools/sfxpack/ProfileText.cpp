#include "ProfileText.h"

#include "AsciiCase.h"
#include "ConfigFormat.h"
#include "LittleEndian.h"
#include "MessageLines.h"
#include "Utf8.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Trim(const std::string &s) {
  size_t begin = 0, end = s.size();
  while (begin < end && IsBlank(s[begin]))
    ++begin;
  while (end > begin && IsBlank(s[end - 1]))
    --end;
  return s.substr(begin, end - begin);
}

// The text to parse: byte-order marks taken off, UTF-16LE made UTF-8.
std::string Decoded(const std::string &text) {
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
    return text.substr(3);
  if (!cfg::IsUnicodeEntry(text))
    return text;
  std::string out;
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    uint32_t unit = uint32_t(GetLe(text, i, 2));
    if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < text.size()) {
      const uint32_t low = uint32_t(GetLe(text, i + 2, 2));
      if (low >= 0xDC00 && low < 0xE000) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, unit);
  }
  return out;
}

std::string WithoutQuotes(const std::string &value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    return value.substr(1, value.size() - 2);
  return value;
}

} // namespace

TProfileText::TProfileText(const std::string &stored) {
  const std::string text = Decoded(stored);
  TSection *current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';')
      continue;
    // A section's name ends at the line's last ']'; a line without one is
    // no section header but a key like any other.
    const size_t close = line.rfind(']');
    if (line[0] == '[' && close != std::string::npos) {
      sections_.push_back({Trim(line.substr(1, close - 1)), {}});
      current = &sections_.back();
      continue;
    }
    if (!current)
      continue; // a key before any section belongs to none
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      current->Entries.push_back({line, "", false}); // a key without a value reads as missing
    else
      current->Entries.push_back({Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), true});
  }
}

const TProfileText::TSection *TProfileText::Find(const std::string &section) const {
  for (const TSection &s : sections_)
    if (SameIgnoringCase(s.Name, section))
      return &s;
  return nullptr;
}

std::optional<std::string> TProfileText::Value(const std::string &section,
                                               const std::string &key) const {
  if (const TSection *s = Find(section))
    for (const TEntry &e : s->Entries)
      if (SameIgnoringCase(e.Key, key))
        return e.HasValue ? std::optional<std::string>(WithoutQuotes(e.Value)) : std::nullopt;
  return std::nullopt;
}

std::vector<std::string> TProfileText::KeyNames(const std::string &section) const {
  std::vector<std::string> names;
  if (const TSection *s = Find(section))
    for (const TEntry &e : s->Entries)
      if (!e.Key.empty())
        names.push_back(e.Key);
  return names;
}

std::vector<std::string> TProfileText::MessageLines() const {
  std::vector<std::string> lines;
  MergeMessageLines(
      KeyNames(cfg::kMessageSection),
      [this](const std::string &name) { return Value(cfg::kMessageSection, name).value_or(""); },
      SameIgnoringCase, lines);
  return lines;
}
