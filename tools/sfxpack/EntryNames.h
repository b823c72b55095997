// EntryNames.h - which names sfxpack stores: the container's entry names,
// which the stub writes into its work folder under exactly that name, and
// the steps of the members' paths in a --dir archive. Both follow the
// engine's member-name rule (unzip/lib/MemberName), so that nothing is
// packed that the installer would then refuse to write.
#pragma once

#include <string>

// Why `step`, one folder or file name, cannot be stored, or empty when it can:
// empty, ".", a path separator (the stub and the engine would read it as a
// folder), or anything the engine's rule refuses in a component.
std::string PathStepProblem(const std::string &step);

// The same for a container entry's name, which the format also limits to 255 bytes.
std::string EntryNameProblem(const std::string &name);
