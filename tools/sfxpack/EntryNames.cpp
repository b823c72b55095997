#include "EntryNames.h"

#include "PayloadFormat.h"

#include <cctype>

namespace {

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices in every folder, with
// any extension ("nul.txt" too).
bool IsDeviceName(const std::string &step) {
  std::string base = step.substr(0, step.find('.'));
  while (!base.empty() && base.back() == ' ')
    base.pop_back();
  for (char &c : base)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
    return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

} // namespace

std::string PathStepProblem(const std::string &step) {
  if (step.empty())
    return "is empty";
  if (step == "." || step == "..")
    return "is a \"" + step + "\" step";
  if (step.back() == '.' || step.back() == ' ')
    return "ends in a dot or blank, which Windows drops from file names";
  if (IsDeviceName(step))
    return "names a Windows device";
  for (unsigned char c : step) {
    if (c == '/' || c == '\\')
      return "holds a path separator";
    if (c == ':')
      return "holds a colon (a drive or a stream)";
    if (c < 0x20)
      return "holds a control character";
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return std::string("holds the character ") + char(c) + ", which Windows file names exclude";
  }
  return "";
}

std::string EntryNameProblem(const std::string &name) {
  if (name.size() > size_t(payload::kMaxEntryNameLength))
    return "is " + std::to_string(name.size()) + " bytes long; the format holds at most 255";
  return PathStepProblem(name);
}

bool SameFileName(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}
