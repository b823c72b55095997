// MemberName: the one place that decides whether a member's name is safe
// to write and which path, relative to the destination, it maps to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folders and file name (in that order) that the UTF-8 member name
// `name` maps to under the destination, or nothing when the name is
// refused. Both '/' and '\' separate components; empty and "." components
// are dropped. Refused, on every platform alike so that a test run
// natively predicts the Windows extraction: an absolute path, a drive
// letter, a UNC name, any ".." component, any colon (alternate data
// streams), control characters, embedded NUL, any of < > " | ? *, a
// component ending in a dot or blank, a Windows device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9 with superscript digits, CONIN$, CONOUT$, CLOCK$)
// with or without extension, and a name with no component left.
std::optional<std::vector<std::string>> SafeRelativePath(std::string_view name);

// The same rule without copies: `parts` (cleared first) gets the components
// as views into `name`. Answers why the name is refused, or nullptr.
const char *SafeRelativeParts(std::string_view name, std::vector<std::string_view> &parts);

// What SafeRelativePath refuses in one component (a folder or file name: not
// empty, not ".", no separator), or None when the component may be written.
// The packer asks the same of the names it stores, so that it never packs a
// member that the engine would refuse.
enum class TNameFault {
  None,
  DotDot,             // ".."
  ControlCharacter,   // below 0x20, or 0x7F
  Colon,              // a drive or an alternate data stream
  ExcludedCharacter,  // one of < > " | ? *
  TrailingDotOrBlank, // Windows drops them, so the name would meet another
  DeviceName          // CON, NUL, COM1, CONIN$, ... with or without extension
};
TNameFault ComponentFault(std::string_view component);
// What is wrong with a component of that fault, said of it ("names a Windows
// device"), or nullptr for None: the words of the engine's messages
// ("a component of the name ...") and of the packer's.
const char *ComponentFaultText(TNameFault fault);

// Why SafeRelativePath refuses `name`, in words for a message ("a component
// of the name holds a control character"), or nullptr when it does not.
const char *UnsafeNameReason(std::string_view name);

// True for a relative name of "." components alone ("./", as some archivers
// write for the folder they were given): a folder member of that name is
// the destination itself, which SafeRelativePath has no path for.
bool IsOwnFolderName(std::string_view name);
