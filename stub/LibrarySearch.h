// LibrarySearch.h - where the stub's libraries come from: the search
// limited to the system folder, and the system functions that the stub looks
// up at run time rather than imports, in one table typed after their own
// declarations.
#pragma once

#include <windows.h>

#include <commctrl.h>

// The functions looked up at run time; null where the system lacks one or
// its library has not been loaded yet.
struct TSystemCalls {
  // kernel32, which every process has loaded: Windows 8 and later (and 7 with
  // KB2533623). Looked up so that a system without it still starts.
  decltype(&::SetDefaultDllDirectories) SetDefaultDllDirectories = nullptr;
  // comctl32 (LoadCommonControls).
  decltype(&::InitCommonControlsEx) InitCommonControlsEx = nullptr;
};
const TSystemCalls &SystemCalls();

// Limits the library search of this process to the system folder, so that a
// DLL planted beside the installer (typically in a download folder) is never
// loaded; where the system cannot, at least the current folder leaves the
// search. Called first thing, before anything else can load a library.
void RestrictLibrarySearch();

// Loads the common controls (once) and looks up their functions.
// comctl32 is not one of the system's known libraries, so as an import the
// loader would look for it, and for the libraries it imports in turn
// (version.dll), in the installer's folder before any code of ours had
// limited the search; loaded after RestrictLibrarySearch, it comes from the
// system folder. It is loaded by its name, not by a full path, so that the
// manifest's choice of version 6 still applies. It stays loaded for the life
// of the process.
void LoadCommonControls();
