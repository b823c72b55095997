// SelfExtractUnit.cpp - the run-time globals, and the run sequence's archive
// step: a second walk of the executable file writes the archive entry into
// the work folder, where it is extracted.
#include "SelfExtractUnit.h"

#include "AppError.h"
#include "FileImage.h"
#include "StrmApi.h"
#include "Utils.h"

std::string StartDir;
std::string WorkDir;
std::string ExeName;
std::wstring ExeNameWide;
TRunHolds RunHolds;
std::string ConfigName;
int32_t HeaderOffset = 0;
int32_t FormatVersion = 0;
int32_t ConfigSize = 0;
bool ShowWindowFlag = false;
int32_t ArchiveEntryPos = 0;

void TRunHolds::Release() {
  CarriedLibrary.reset();
  Archive.reset();
  Config.reset();
  WorkFolder.reset();
}

void RemoveWorkFolder() {
  // The engine is not loaded any more, and nothing is read again: the files
  // and the folder may go.
  RunHolds.Release();
  DeleteDirTree(WorkDir);
}

bool ExtractPayloadArchive(const TUnzipProgressProc &progress, TExtraction *outcome) {
  TExtraction ignored;
  TExtraction &result = outcome ? *outcome : ignored;
  result = TExtraction();
  std::string &archivePath = result.ArchivePath;
  {
    // The walk reads the file image through its window; the entry's data
    // goes from the file to the archive file in pieces, so that neither the
    // heap nor the working set grows with the payload. Both go before
    // extraction begins.
    TFileImage image(ExeNameWide, ExeName);
    // The walk checks that the entry's data lies inside the file and steps
    // over it, so a container cut short writes nothing.
    TNamedEntry entry = ReadArchiveEntry(image, ArchiveEntryPos, nullptr);
    archivePath = WorkDir + entry.Name;
    // A name that would leave the work folder is a file that cannot be made there.
    if (!IsSafeEntryName(entry.Name))
      throw app_error::CannotCreate(archivePath);
    RunHolds.Archive =
        image.SaveRangeHeld(archivePath, entry.DataPos, static_cast<size_t>(entry.DataSize));
  }
  try {
    return UnzipArchive(archivePath, WorkDir, progress, &result.EngineResult);
  } catch (...) {
    // Every error of the extraction is absorbed: the run goes on to its closing steps.
    return false;
  }
}
