// Startup.cpp - start-up: the paths of the run, the work folder, and the
// first walk of the payload container over a read-only mapping of the
// executable file (the library installed, the configuration entry written).
#include "Startup.h"

#include "AppError.h"
#include "ExitCodes.h"
#include "FileImage.h"
#include "LaunchOptions.h"
#include "PeHeader.h"
#include "SelfExtractUnit.h"
#include "StrmApi.h"
#include "Utils.h"
#include "WorkFolder.h"
#include "ZipUtil.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

std::string DllPath;

namespace {

const char kLibraryName[] = "Dunzip32.dll";
// The carried library's name in the work folder, when the run loads it from
// there: with a DEL character (0x7F), which the engine refuses in a member's
// name and every Windows file system takes, so no member can ever meet it.
const char kCarriedLibraryName[] = "Dunzip32\x7F.dll";

void UseCarriedLibrary(const TFileImage &image, const TLibraryImage &library);

// The library that the run loads: the one at DllPath, as always, when it can
// serve (it loads, has both entries, and is not older than the carried one);
// else the carried copy, written into the work folder and held there. A copy
// that cannot be written and held as it was carried is a file that could not
// be created.
void ChooseLibrary(const TFileImage &image, const TLibraryImage &library, bool installedNow) {
  UnzipLibraryPath = DllPath;
  if (installedNow)
    return;
  TMemoryView carried(image.Data() + library.DataPos, static_cast<size_t>(library.DataSize));
  const uint64_t carriedVersion = ReadFileVersion(carried).value_or(0);
  const std::optional<uint64_t> installed = ServingLibraryVersion(DllPath);
  if (installed && *installed >= carriedVersion)
    return;
  UseCarriedLibrary(image, library);
}

// The carried copy, written into the work folder under a name that no member
// can take, held there and loaded by its full path. A copy that cannot be
// written and held as it was carried is a file that could not be created.
void UseCarriedLibrary(const TFileImage &image, const TLibraryImage &library) {
  const std::string path = WorkDir + kCarriedLibraryName;
  RunHolds.CarriedLibrary =
      image.SaveRangeHeld(path, library.DataPos, static_cast<size_t>(library.DataSize));
  UnzipLibraryPath = path;
}

// The carried library installed at DllPath, where no file stood: written
// whole into a file of its own beside it and then moved into place, so that
// no process ever loads a library cut short by a failed write, and never over
// a file that appeared there meanwhile. False when one did (it is left as it
// is; the run then weighs it as any library it finds installed). A library
// that cannot be written there is a file that could not be created at DllPath.
bool InstallLibrary(const TFileImage &image, const TLibraryImage &library) {
  const std::string temporary = DllPath + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
  try {
    image.SaveRange(temporary, library.DataPos, static_cast<size_t>(library.DataSize));
  } catch (const EAppError &error) {
    DeleteFileA(temporary.c_str());
    if (error.Kind() == EAppError::TKind::Create)
      throw app_error::CannotCreate(DllPath, error.SystemCode());
    throw;
  }
  if (MoveFileExA(temporary.c_str(), DllPath.c_str(), MOVEFILE_WRITE_THROUGH))
    return true;
  const DWORD error = GetLastError();
  DeleteFileA(temporary.c_str());
  if (FileExists(DllPath))
    return false;
  throw app_error::CannotCreate(DllPath, error);
}

// Whether the configuration entry that follows the library image could name
// the PerUser key. Looks ahead on a copy of the walk and never throws: an
// entry cut short is left for the walk itself to report, in its place.
bool ConfigMayNamePerUser(const TFileImage &image, const TMemoryView &stream) {
  TMemoryView ahead = stream;
  try {
    const TNamedEntry config = ReadNamedEntry(ahead, nullptr);
    return MayNamePerUser(image.Data() + config.DataPos, static_cast<size_t>(config.DataSize));
  } catch (const EAppError &) {
    return false;
  }
}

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
  // An entry that may ask for a per-user run has the library's place decided
  // once the entry is on disk and can be read.
  const TLibraryImage library = ReadLibraryImage(stream, nullptr);
  const bool mayBePerUser = ConfigMayNamePerUser(image, stream);
  bool installNow = !mayBePerUser && !FileExists(DllPath) && InstallLibrary(image, library);

  const TNamedEntry config = ReadNamedEntry(stream, nullptr);
  ConfigName = config.Name;
  ConfigSize = config.DataSize;
  // The name is joined to the work folder: one that climbs out of it or names
  // another folder is refused like a file that cannot be created there.
  if (!IsSafeEntryName(ConfigName))
    throw app_error::CannotCreate(WorkDir + ConfigName);
  // Held from its writing until the clean-up: the run acts on the entry it
  // carries, however often it reads the file.
  RunHolds.Config =
      image.SaveRangeHeld(WorkDir + ConfigName, config.DataPos, static_cast<size_t>(ConfigSize));
  if (mayBePerUser && ReadRunOptions(WorkDir + ConfigName).PerUser) {
    UseCarriedLibrary(image, library);
  } else {
    if (mayBePerUser && !FileExists(DllPath))
      installNow = InstallLibrary(image, library);
    ChooseLibrary(image, library, installNow);
  }

  ArchiveEntryPos = CurrentArchiveEntryPos(stream);
  return TStartupOutcome::Continue;
}

// WorkDir and its hold. A run that can have no work folder at all ends with
// the start-up error of its own exit code, never as if it had succeeded:
// every installer of this kind would otherwise end so on that machine.
void TakeRunWorkFolder(const std::string &tempDir) {
  TWorkFolder taken = TakeWorkFolder(tempDir, RunsElevated());
  if (taken.Path.empty())
    throw app_error::NoWorkFolder(tempDir, taken.Error);
  WorkDir = std::move(taken.Path);
  RunHolds.WorkFolder = std::move(taken.Hold);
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

std::string StartupErrorMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc &) {
    return app_error::kOutOfMemory;
  } catch (const std::exception &e) {
    return e.what();
  } catch (...) {
    return "Start-up met an unexpected error";
  }
}

int StartupExitCode(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EAppError &e) {
    return e.Kind() == EAppError::TKind::WorkFolder ? exit_code::kNoWorkFolder
                                                    : exit_code::kStartupError;
  } catch (...) {
    return exit_code::kStartupError;
  }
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

  const TTempFolder temp = QueryTempFolder();
  if (temp.Outcome == TFolderQuery::Unknown)
    throw app_error::NoTempFolder(temp.Error);
  if (temp.Outcome == TFolderQuery::NoAnsiForm)
    throw app_error::NoAnsiForm(temp.Path);
  TakeRunWorkFolder(IncludeTrailingBackslash(temp.Path, codePage));

  try {
    return ReadContainer();
  } catch (const std::bad_alloc &) {
    throw app_error::OutOfMemory();
  }
}
