#include "EntryNames.h"

#include "MemberName.h"
#include "PayloadFormat.h"

namespace {

const char *FaultText(TNameFault fault) {
  switch (fault) {
  case TNameFault::None:
    break;
  case TNameFault::DotDot:
    return "is a \"..\" step";
  case TNameFault::ControlCharacter:
    return "holds a control character";
  case TNameFault::Colon:
    return "holds a colon (a drive or a stream)";
  case TNameFault::ExcludedCharacter:
    return "holds one of < > \" | ? *, which Windows file names exclude";
  case TNameFault::TrailingDotOrBlank:
    return "ends in a dot or blank, which Windows drops from file names";
  case TNameFault::DeviceName:
    return "names a Windows device";
  }
  return "";
}

} // namespace

std::string PathStepProblem(const std::string &step) {
  if (step.empty())
    return "is empty";
  if (step == ".")
    return "is a \".\" step";
  if (step.find_first_of("/\\") != std::string::npos)
    return "holds a path separator";
  return FaultText(ComponentFault(step));
}

std::string EntryNameProblem(const std::string &name) {
  if (name.size() > size_t(payload::kMaxEntryNameLength))
    return "is " + std::to_string(name.size()) + " bytes long; the format holds at most 255";
  return PathStepProblem(name);
}
