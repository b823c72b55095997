// EntryNames.h - which names the stub can write into its work folder. The
// stub joins an entry's name to the work folder's path as it stands, so the
// packer refuses what would land elsewhere or fail there.
#pragma once

#include <string>

// Why `name` cannot be a file name in the work folder, or empty when it can:
// empty, "." or "..", longer than 255 bytes, a path separator, a drive or
// stream colon, a control character or a character Windows file names
// exclude, a trailing dot or blank (Windows drops them, so the name would
// meet another), or a device name (CON, NUL, COM1, ...).
std::string EntryNameProblem(const std::string &name);

// The same rules for one step of a member's path inside the archive (the
// length limit is the archive's business, not the container's).
std::string PathStepProblem(const std::string &step);

// Windows file names compare without regard to letter case.
bool SameFileName(const std::string &a, const std::string &b);
