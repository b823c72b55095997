// Startup.cpp - start-up: the paths of the run, the check of the file against
// its payload record, the work folder, and the first walk of the payload
// container over the executable file (the library installed, the
// configuration entry written).
#include "Startup.h"

#include "AppError.h"
#include "ExitCodes.h"
#include "FileImage.h"
#include "LaunchOptions.h"
#include "PayloadRecord.h"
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

void UseCarriedLibrary(TFileImage &image, const TLibraryImage &library);

// The library that the run loads: the one at DllPath, as always, when it can
// serve (it loads, has both entries, and is not older than the carried one);
// else the carried copy, written into the work folder and held there. A copy
// that cannot be written and held as it was carried is a file that could not
// be created.
void ChooseLibrary(TFileImage &image, const TLibraryImage &library, bool installedNow) {
  UnzipLibraryPath = DllPath;
  if (installedNow)
    return;
  const std::vector<uint8_t> bytes =
      image.ReadRange(library.DataPos, static_cast<size_t>(library.DataSize));
  TMemoryView carried(bytes.data(), bytes.size());
  const uint64_t carriedVersion = ReadFileVersion(carried).value_or(0);
  const std::optional<uint64_t> installed = ServingLibraryVersion(DllPath);
  if (installed && *installed >= carriedVersion)
    return;
  UseCarriedLibrary(image, library);
}

// The carried copy, written into the work folder under a name that no member
// can take, held there and loaded by its full path. A copy that cannot be
// written and held as it was carried is a file that could not be created.
void UseCarriedLibrary(TFileImage &image, const TLibraryImage &library) {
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
bool InstallLibrary(TFileImage &image, const TLibraryImage &library) {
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
// the PerUser key. Looks ahead and comes back to where it began, and never
// throws for the entry: one cut short is left for the walk itself to report,
// in its place.
bool ConfigMayNamePerUser(TFileImage &image) {
  const int64_t start = image.Position();
  bool may = false;
  try {
    const TNamedEntry config = ReadNamedEntry(image, nullptr);
    const std::vector<uint8_t> text =
        image.ReadRange(config.DataPos, static_cast<size_t>(config.DataSize));
    may = MayNamePerUser(text.data(), text.size());
  } catch (const EAppError &e) {
    if (e.Kind() != EAppError::TKind::Read || e.SystemCode() != 0)
      throw;
  }
  image.SetPosition(start);
  return may;
}

// The damage check, before anything is written: a file whose stub image
// carries a payload record must hold, byte for byte, the container that the
// record describes; bytes behind it (signing's, or appended ones) are not
// read. Gives where that container ends; nothing for a file without a
// record, which is read as it always was. Throws app_error::Damaged.
std::optional<int64_t> CheckOwnFile() {
  TFileImage image(ExeNameWide, ExeName);
  const TFoundRecord found = FindPayloadRecord(image);
  switch (found.State) {
  case TRecordState::None:
    return std::nullopt;
  case TRecordState::Malformed:
    throw app_error::Damaged("its payload record is damaged");
  case TRecordState::Present:
    break;
  }
  const TRecordCheck check = CheckAgainstRecord(image, found.Record);
  if (!check.Intact)
    throw app_error::Damaged(check.Problem);
  return found.Record.ContainerEnd();
}

// The first walk of the container over the file image: the library installed
// unless one is there already, the configuration entry written into the work
// folder, and where the archive entry stands kept for the run sequence. The
// container ends at `containerEnd` when the damage check found a record, else
// where its trailer is found. The image and the walk's state are released
// when this returns, on every path.
TStartupOutcome ReadContainer(std::optional<int64_t> containerEnd) {
  ArchiveEntryPos = 0;
  TFileImage image(ExeNameWide, ExeName);

  std::optional<TContainerHeader> header =
      containerEnd ? ReadContainerHeaderAt(image, *containerEnd) : ReadContainerHeader(image);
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
  const TLibraryImage library = ReadLibraryImage(image, nullptr);
  const bool mayBePerUser = ConfigMayNamePerUser(image);
  bool installNow = !mayBePerUser && !FileExists(DllPath) && InstallLibrary(image, library);

  const TNamedEntry config = ReadNamedEntry(image, nullptr);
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

  ArchiveEntryPos = CurrentArchiveEntryPos(image);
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
    if (e.Kind() == EAppError::TKind::WorkFolder)
      return exit_code::kNoWorkFolder;
    if (e.Kind() == EAppError::TKind::Damaged)
      return exit_code::kDamaged;
    return exit_code::kStartupError;
  } catch (...) {
    return exit_code::kStartupError;
  }
}

// Where a path would be empty, the trailing-backslash rule makes it "\", the
// root of the current drive, which the run would fill and then remove: such
// a path ends start-up with an error instead, as does a folder that the ANSI
// calls cannot reach, and a file that fails its payload record. Nothing is
// written before these checks.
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

  const std::optional<int64_t> containerEnd = CheckOwnFile();

  const TTempFolder temp = QueryTempFolder();
  if (temp.Outcome == TFolderQuery::Unknown)
    throw app_error::NoTempFolder(temp.Error);
  if (temp.Outcome == TFolderQuery::NoAnsiForm)
    throw app_error::NoAnsiForm(temp.Path);
  TakeRunWorkFolder(IncludeTrailingBackslash(temp.Path, codePage));

  try {
    return ReadContainer(containerEnd);
  } catch (const std::bad_alloc &) {
    throw app_error::OutOfMemory();
  }
}
