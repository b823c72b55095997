#include "EntryNames.h"

#include "MemberName.h"
#include "PayloadFormat.h"

std::string PathStepProblem(const std::string &step) {
  if (step.empty())
    return "is empty";
  if (step == ".")
    return "is a \".\" step";
  if (step.find_first_of("/\\") != std::string::npos)
    return "holds a path separator";
  const char *fault = ComponentFaultText(ComponentFault(step));
  return fault ? fault : "";
}

std::string EntryNameProblem(const std::string &name) {
  if (name.size() > size_t(payload::kMaxEntryNameLength))
    return "is " + std::to_string(name.size()) + " bytes long; the format holds at most 255";
  return PathStepProblem(name);
}
