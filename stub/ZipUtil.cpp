// ZipUtil.cpp - the program's side of archive extraction: which members to
// ask the engine for, with which options, and the bridge to the progress
// procedure. Portable; the dialogs and file queries are in ZipUtil_<platform>.cpp.
#include "ZipUtil.h"

#include <cstring>
#include <exception>
#include <memory>
#include <string_view>
#include <vector>

#include "MemberName.h"
#include "StubExtractOptions.h"
#include "UnzipFile.h"

std::string UnzipLibraryPath;

namespace {

// A text that does not fit the buffer it would be handed through.
// Not a std::length_error: its message would bring the run-time's second
// string implementation along (AppError.h).
class ETextTooLong : public std::exception {
public:
  const char *what() const noexcept override { return "text does not fit the buffer"; }
};

// Gives `text` to `setting` as if through a buffer of `capacity` bytes.
void SetBufferedText(TLPStr &setting, const std::string &text, size_t capacity) {
  if (text.size() >= capacity)
    throw ETextTooLong();
  setting.SetText(text.c_str());
}

std::string FolderPart(const std::string &path) {
  return path.substr(0, ziputil_platform::FolderPartLength(path));
}

std::string NamePart(const std::string &path) {
  return path.substr(ziputil_platform::FolderPartLength(path));
}

// The member's name in ItemInfo. The library ends it with a NUL inside the
// buffer; should one be missing, the name stops at the buffer's end.
std::string_view MemberName(const TUnzipFile &unzip) {
  const auto *name =
      reinterpret_cast<const char *>(unzip.ItemInfo.data()) + DUNZIP_ITEM_NAME_OFFSET;
  const size_t room = unzip.ItemInfo.size() - DUNZIP_ITEM_NAME_OFFSET;
  const void *end = std::memchr(name, '\0', room);
  return std::string_view(name, end ? static_cast<const char *>(end) - name : room);
}

// Creates a component over the library at UnzipLibraryPath. When the library
// or its entry cannot be loaded, the process ends in the warning dialog.
std::unique_ptr<TUnzipFile> CreateUnzipFile() {
  try {
    return std::make_unique<TUnzipFile>(UnzipLibraryPath);
  } catch (const EUnzipLoadError &error) {
    ziputil_platform::FailLibraryLoad(error.Kind() == EUnzipLoadError::TKind::LibraryMissing
                                          ? kCouldNotLoadLibrary
                                          : kCouldNotLoadEntry);
  }
}

} // namespace

std::optional<uint64_t> ServingLibraryVersion(const std::string &path) {
  std::string why;
  TDynLib library = TDynLib::Open(path, why);
  auto version = reinterpret_cast<DunzipVersionFn>(library.Entry("dunzip_version"));
  if (!library.Entry("dunzip") || !version)
    return std::nullopt;
  return version();
}

int32_t CountZipEntries(TUnzipFile &unzip) {
  return unzip.ExecuteAction(DUNZIP_ACTION_COUNT) ? unzip.ReturnCount : 0;
}

void TMemberList::Add(std::string_view name) {
  // Quote, name, quote, blank: the blank still counts while the list grows.
  if (!fits_ || list_.size() + name.size() + 3 >= kMemberListBuffer) {
    fits_ = false;
    list_.clear();
    return;
  }
  list_ += '"';
  list_ += name;
  list_ += "\" ";
}

std::string TMemberList::FileSpec() const {
  if (!fits_)
    return DUNZIP_SPEC_ALL_MEMBERS;
  return list_.empty() ? list_ : list_.substr(0, list_.size() - 1);
}

bool ExtractAllEntries(TUnzipFile &unzip, const std::string &dest, int32_t count) {
  TMemberList members;
  // Once the names no longer fit, the rest of them need not be read.
  for (int32_t pass = 0; pass < count && members.Fits(); ++pass)
    if (unzip.ExecuteAction(DUNZIP_ACTION_NEXT_ITEM))
      members.Add(MemberName(unzip));

  unzip.lpszDestination.SetText(dest.c_str());
  unzip.lpszFileSpec.SetText(members.FileSpec().c_str());
  unzip.Options = kStubAllMembersOptions;
  unzip.wUnzipSubOptions = kStubSubOptions;
  return unzip.ExecuteAction(DUNZIP_ACTION_EXTRACT);
}

bool UnzipArchive(const std::string &zipFile, const std::string &dest,
                  const TUnzipProgressProc &progress, int32_t *engineResult) {
  if (engineResult)
    *engineResult = DUNZIP_OK;
  if (!ziputil_platform::FileExists(zipFile))
    return false;
  // An empty destination means the archive's own folder, so that a
  // one-member archive's member lands where SingleEntryTarget says. An archive
  // named without a folder keeps the empty destination, which the engine
  // refuses.
  const std::string destination = dest.empty() ? FolderPart(zipFile) : dest;

  // Declared in this order so that the component goes first on every path.
  std::unique_ptr<TDummyObject> bridge;
  std::unique_ptr<TUnzipFile> unzip = CreateUnzipFile();
  bridge = std::make_unique<TDummyObject>();
  bridge->ProgressProc = progress;

  TDummyObject *events = bridge.get();
  unzip->OnMajorCallback = [events](const char *szItem, int32_t Percent, bool &DoCancel) {
    events->HandleMajorCallback(szItem, Percent, DoCancel);
  };
  unzip->OnMinorCallback = [events](const char *szItem, int32_t Percent, bool &DoCancel) {
    events->HandleMinorCallback(szItem, Percent, DoCancel);
  };

  bool result = false;
  try {
    SetBufferedText(unzip->lpszZipFile, zipFile, kUnzipTextBuffer);
    const int32_t count = CountZipEntries(*unzip);
    if (count != 0) {
      result = ExtractAllEntries(*unzip, destination, count);
    } else {
      SetBufferedText(unzip->lpszDestination, FolderPart(destination), kUnzipTextBuffer);
      SetBufferedText(unzip->lpszFileSpec, '"' + NamePart(destination) + '"', kUnzipTextBuffer);
      unzip->Options = kStubSingleMemberOptions;
      unzip->wUnzipSubOptions = kStubSubOptions;
      result = unzip->ExecuteAction(DUNZIP_ACTION_EXTRACT);
    }
    // A failed extract action leaves its code; a refusal of the program's
    // own (a text beyond its buffers) leaves 0.
    if (!result && engineResult)
      *engineResult = unzip->LastResult();
  } catch (...) {
    // Whatever went wrong inside the engine work, the extraction just failed.
    result = false;
  }

  unzip.reset();
  bridge.reset();
  return result;
}

std::string SingleEntryTarget(const std::string &zipFile) {
  std::string target;
  if (zipFile.size() >= kSingleTargetBuffer)
    return target;
  std::unique_ptr<TUnzipFile> unzip = CreateUnzipFile();
  unzip->lpszZipFile.SetText(zipFile.c_str());
  if (unzip->ExecuteAction(DUNZIP_ACTION_COUNT) && unzip->ReturnCount == 1 &&
      unzip->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM)) {
    target = FolderPart(zipFile);
    if (target.empty() || target.back() != '\\')
      target += '\\';
    target += MemberName(*unzip);
  }
  return target;
}

std::string ExtractionFailureText(int32_t engineResult) {
  const char *meaning = nullptr;
  switch (engineResult) {
  case DUNZIP_OK:
    return "the archive could not be extracted";
  case DUNZIP_ERR_ARGUMENTS:
    meaning = "the engine refused the request";
    break;
  case DUNZIP_ERR_OPEN:
    meaning = "the archive cannot be opened or read";
    break;
  case DUNZIP_ERR_FORMAT:
    meaning = "the archive is damaged or not a ZIP archive";
    break;
  case DUNZIP_ERR_UNSUPPORTED:
    meaning = "a member uses a method that the engine does not handle";
    break;
  case DUNZIP_ERR_ENCRYPTED:
    meaning = "a member is encrypted";
    break;
  case DUNZIP_ERR_CHECKSUM:
    meaning = "a member is damaged: its CRC or size does not match";
    break;
  case DUNZIP_ERR_WRITE:
    meaning = "a file or folder cannot be written (is the disk full?)";
    break;
  case DUNZIP_ERR_UNSAFE_NAME:
    meaning = "a member's name would lead outside the work folder";
    break;
  case DUNZIP_ERR_BOMB:
    meaning = "the archive's members overlap or expand implausibly";
    break;
  case DUNZIP_ERR_CANCELLED:
    meaning = "the extraction was cancelled";
    break;
  case DUNZIP_ERR_NO_MORE_ITEMS:
    meaning = "the member list ended early";
    break;
  case DUNZIP_ERR_NO_MATCH:
    meaning = "no member was selected";
    break;
  case DUNZIP_ERR_MEMORY:
    meaning = "out of memory";
    break;
  case DUNZIP_ERR_SKIPPED:
    meaning = "a read-only file stands in the way";
    break;
  case DUNZIP_ERR_INTERNAL:
    meaning = "the engine failed";
    break;
  default:
    meaning = "the engine reported an error";
    break;
  }
  return std::string(meaning) + " (engine code " + std::to_string(engineResult) + ")";
}

namespace {

bool SamePath(const std::vector<std::string> &a, const std::vector<std::string> &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!ziputil_platform::SameMemberName(a[i], b[i]))
      return false;
  return true;
}

} // namespace

std::optional<TMemberRecord> FindMemberRecord(const std::string &zipFile,
                                              const std::string &relativePath) {
  // Both paths as the engine maps a member's name to the disk (its own rule).
  const std::optional<std::vector<std::string>> wanted = SafeRelativePath(relativePath);
  if (!wanted)
    return std::nullopt;
  std::unique_ptr<TUnzipFile> unzip = CreateUnzipFile();
  unzip->lpszZipFile.SetText(zipFile.c_str());
  if (!unzip->ExecuteAction(DUNZIP_ACTION_COUNT))
    return std::nullopt;
  // Every action sets ReturnCount: the count must be kept before the first
  // NEXT_ITEM_UTF8, which leaves 0 there.
  const int32_t count = unzip->ReturnCount;
  for (int32_t pass = 0; pass < count; ++pass) {
    if (!unzip->ExecuteAction(DUNZIP_ACTION_NEXT_ITEM_UTF8))
      return std::nullopt;
    const uint8_t *info = unzip->ItemInfo.data();
    const bool isDirectory = (info[DUNZIP_ITEM_IS_DIRECTORY_OFFSET] |
                              info[DUNZIP_ITEM_IS_DIRECTORY_OFFSET + 1] << 8) != 0;
    const std::optional<std::vector<std::string>> path = SafeRelativePath(MemberName(*unzip));
    if (isDirectory || !path || !SamePath(*path, *wanted))
      continue;
    TMemberRecord record;
    for (int i = 3; i >= 0; --i)
      record.Crc32 = record.Crc32 << 8 | info[DUNZIP_ITEM_CRC32_OFFSET + i];
    for (int i = 7; i >= 0; --i)
      record.Size = record.Size << 8 | info[DUNZIP_ITEM_UNCOMPRESSED_SIZE_OFFSET + i];
    return record;
  }
  return std::nullopt;
}

void TDummyObject::HandleMajorCallback(const char *szItem, int32_t Percent, bool &DoCancel) {
  const std::string item = szItem ? szItem : "";
  if (ProgressProc)
    ProgressProc(item, std::string(), Percent, DoCancel);
}

void TDummyObject::HandleMinorCallback(const char *, int32_t, bool &) {}
