// Startup.cpp - start-up: the paths of the run, the work folder, and the
// first walk of the payload container over a read-only mapping of the
// executable file (the library installed, the configuration entry written).
#include "Startup.h"

#include "AppError.h"
#include "FileImage.h"
#include "SelfExtractUnit.h"
#include "StrmApi.h"
#include "Utils.h"
#include "WorkFolder.h"
#include "ZipUtil.h"

#include <windows.h>

#include <cstdint>
#include <new>
#include <utility>

std::string DllPath;

namespace {

const char kLibraryName[] = "Dunzip32.dll";

// The first walk of the container over the file image: the library installed
// unless one is there already, the configuration entry written into the work
// folder, and where the archive entry stands kept for the run sequence. Both
// the image and the walk's state are released when this returns, on every path.
TStartupOutcome ReadContainer() {
  ArchiveEntryPos = 0;
  TFileImage image(ExeNameWide, ExeName);
  TMemoryView stream(image.Data(), image.Size());

  std::optional<TContainerHeader> header = ReadContainerHeader(stream);
  if (!header)
    return TStartupOutcome::EndSilently;
  HeaderOffset = header->HeaderOffset;
  FormatVersion = header->FormatVersion;
  ShowWindowFlag = header->ShowWindowFlag;

  // Each part is checked against the file's end before its file is made, and
  // then written from the file itself. A file already at DllPath is kept,
  // whatever its version; the carried image is then only stepped over.
  const TLibraryImage library = ReadLibraryImage(stream, nullptr);
  if (!FileExists(DllPath))
    image.SaveRange(DllPath, library.DataPos, static_cast<size_t>(library.DataSize));

  const TNamedEntry config = ReadNamedEntry(stream, nullptr);
  ConfigName = config.Name;
  ConfigSize = config.DataSize;
  // The name is joined to the work folder: one that climbs out of it or names
  // another folder is refused like a file that cannot be created there.
  if (!IsPlainFileName(ConfigName))
    throw app_error::CannotCreate(WorkDir + ConfigName);
  image.SaveRange(WorkDir + ConfigName, config.DataPos, static_cast<size_t>(ConfigSize));

  ArchiveEntryPos = CurrentArchiveEntryPos(stream);
  return TStartupOutcome::Continue;
}

} // namespace

std::string IncludeTrailingBackslash(const std::string &path, unsigned codePage) {
  const bool endsInBackslash =
      !path.empty() && LastSeparator(path, "\\", codePage) == path.size() - 1;
  return endsInBackslash ? path : path + '\\';
}

std::string ExtractFileFolder(const std::string &path, unsigned codePage) {
  const size_t last = LastSeparator(path, "\\:", codePage);
  return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

void RestrictLibrarySearch() {
  // Looked up rather than imported: a system without it still starts, and
  // then at least the current folder leaves the search.
  HMODULE kernel = GetModuleHandleA("kernel32.dll");
  auto setDefault = reinterpret_cast<decltype(&SetDefaultDllDirectories)>(
      reinterpret_cast<void *>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (!setDefault || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32))
    SetDllDirectoryA("");
}

// Where a path would be empty, the trailing-backslash rule makes it "\", the
// root of the current drive, which the run would fill and then remove: such
// a path ends start-up with an error instead, as does a folder that the ANSI
// calls cannot reach. Nothing is written before these checks.
TStartupOutcome RunStartup() {
  const unsigned codePage = GetACP();
  uint32_t failure = 0;
  ExeNameWide = RunningExecutablePathW(&failure);
  ExeName = RunningExecutablePath();
  if (ExeNameWide.empty())
    throw app_error::CannotOpen(ExeName, failure);
  if (!AnsiPathOf(WideFolderPart(ExeNameWide)))
    throw app_error::NoAnsiForm(ExtractFileFolder(ExeName, codePage));
  StartDir = IncludeTrailingBackslash(ExtractFileFolder(ExeName, codePage), codePage);

  const std::string systemDir = GetSystemDir();
  if (systemDir.empty())
    throw app_error::NoSystemFolder(GetLastError());
  DllPath = IncludeTrailingBackslash(systemDir, codePage) + kLibraryName;
  UnzipLibraryPath = DllPath;

  const TTempFolder temp = QueryTempFolder();
  if (temp.Outcome == TFolderQuery::Unknown)
    throw app_error::NoTempFolder(temp.Error);
  if (temp.Outcome == TFolderQuery::NoAnsiForm)
    throw app_error::NoAnsiForm(temp.Path);
  WorkDir = TakeWorkFolder(IncludeTrailingBackslash(temp.Path, codePage));
  if (WorkDir.empty())
    return TStartupOutcome::EndSilently;

  try {
    return ReadContainer();
  } catch (const std::bad_alloc &) {
    throw app_error::OutOfMemory();
  }
}
