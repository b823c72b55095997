// Extraction: planning on the calling thread (which members, where, and
// every check that can fail before anything is written), then running the
// plan on worker threads while the calling thread delivers the reports.
#pragma once

#include "ByteView.h"
#include "DunzipApi.h"
#include "ZipReader.h"

#include <cstdint>
#include <string>
#include <vector>

struct StatusCallbacks {
  void *context = nullptr;
  DunzipStatusFn major = nullptr;
  DunzipStatusFn minor = nullptr;
  bool minorCancels = false; // DUNZIP_SUB_MINORCANCEL: a minor report's -1 cancels too
};

// A name of the file spec, in UTF-8 and as the caller wrote it. A name that
// NEXT_ITEM handed out in the ANSI code page may have lost characters that
// the code page lacks; it still selects its member by that exact form.
struct SpecName {
  std::string utf8;
  std::string callerText;
};

struct ExtractRequest {
  std::string destination;     // UTF-8; unused when testing
  std::vector<SpecName> names; // the file spec's names; empty = every member
  uint16_t options = 0;
  uint8_t subOptions = 0;
  StatusCallbacks status;
};

enum class MemberAction { Write, Test, MakeFolder, Skip };

constexpr size_t kNoFolder = SIZE_MAX;

// A folder on the members' paths under the destination. Missing folders are
// made while the members are written, each by the first member that needs
// it, parents first.
struct PlannedFolder {
  std::string path;
  size_t parent = kNoFolder; // the destination (folder 0) has none
  bool exists = false;       // a folder stood there when planned
};

struct PlannedMember {
  const ZipEntry *entry = nullptr;
  MemberData data;
  MemberAction action = MemberAction::Skip;
  std::string targetPath;       // the file or folder to create
  size_t folder = kNoFolder;    // the folder that holds targetPath; a folder member's own folder
  bool replaceReadOnly = false; // a read-only file stands at targetPath and may be replaced
  int64_t modifiedTicks = 0;
  std::string reportName;     // the member's name in the caller's text
  uint64_t weight = 0;        // share of the overall percent
  size_t group = 0;           // members writing the same path run in order, in one group
};

struct ExtractPlan {
  std::vector<PlannedMember> members; // in central-directory order
  std::vector<PlannedFolder> folders; // parents before children, the destination first
  size_t groupCount = 0;
};

// Selects and checks the members. Throws ZipError before anything is
// written: NO_MATCH, UNSAFE_NAME (also for a link on a member's path),
// ENCRYPTED, UNSUPPORTED, FORMAT, BOMB, WRITE (no destination, a file where
// a folder must go, not enough free space), SKIPPED (a read-only file would
// be replaced without DUNZIP_SUB_OVERWRITE_RO).
// `done` (optional) hears of the file's byte ranges once they are read.
ExtractPlan PlanExtraction(ByteView file, const ZipArchive &archive, const ExtractRequest &request,
                           const RangeDoneFn &done = nullptr);

// Writes (or tests) the members and makes the missing folders on worker
// threads, and delivers every report on the calling thread. Returns the number of
// members extracted or tested. Throws ZipError; a failed or cancelled
// member leaves nothing behind.
int32_t RunExtraction(ByteView file, const ExtractPlan &plan, const ExtractRequest &request,
                      const RangeDoneFn &done = nullptr);
