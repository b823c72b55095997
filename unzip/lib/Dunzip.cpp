// The `dunzip` entry: checks the request, runs the action and turns every
// failure into its DunzipResult. No exception leaves this file. And the
// `dunzip_version` entry, which answers the build's version (DunzipVersion.h).
#include "DunzipApi.h"
#include "DunzipVersion.h"

#include "Extract.h"
#include "FileSpec.h"
#include "Fs.h"
#include "PageRelease.h"
#include "ShownText.h"
#include "TextPlatform.h"
#include "ZipReader.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#ifdef _WIN32
#define DUNZIP_EXPORT __declspec(dllexport)
#else
#define DUNZIP_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// Read pages of the archive are released in pieces of this many bytes.
constexpr uint64_t kReleaseBatch = 8 * 1024 * 1024;

// What NEXT_ITEM hands out, captured by COUNT: the listing stays the one
// that was counted even if the file changes between the calls.
struct ListedItem {
  uint32_t index;
  uint64_t uncompressedSize, compressedSize;
  uint32_t crc32, dosDateTime, externalAttributes;
  uint16_t method, flags, isDirectory;
  std::string name; // UTF-8
};

struct Session {
  static constexpr uint32_t kMagic = 0x445A5353; // guards against a stray pointer
  uint32_t magic = kMagic;
  std::vector<ListedItem> items;
  size_t cursor = 0;
  bool counted = false;
  // The outcome of the last COUNT or EXTRACT, for FAULT_INFO.
  int32_t faultCode = DUNZIP_OK;
  std::string faultText; // UTF-8
};

void Put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void Put32(uint8_t *p, uint32_t v) { Put16(p, uint16_t(v)), Put16(p + 2, uint16_t(v >> 16)); }
void Put64(uint8_t *p, uint64_t v) { Put32(p, uint32_t(v)), Put32(p + 4, uint32_t(v >> 32)); }

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// `utf8` into out[0..capacity), NUL-terminated, cut short before a whole
// character when it does not fit.
void CopyUtf8Cut(const std::string &utf8, char *out, size_t capacity) {
  size_t n = utf8.size() < capacity ? utf8.size() : capacity - 1;
  if (n < utf8.size())
    while (n > 0 && IsUtf8Continuation(utf8[n]))
      --n;
  std::memcpy(out, utf8.data(), n);
  out[n] = '\0';
}

// The member's name goes in the caller's text, or with `utf8` as it is.
void FillItemInfo(const ListedItem &item, uint8_t *info, bool utf8) {
  std::memset(info, 0, DUNZIP_ITEM_INFO_SIZE);
  Put32(info + DUNZIP_ITEM_INDEX_OFFSET, item.index);
  Put64(info + DUNZIP_ITEM_UNCOMPRESSED_SIZE_OFFSET, item.uncompressedSize);
  Put64(info + DUNZIP_ITEM_COMPRESSED_SIZE_OFFSET, item.compressedSize);
  Put32(info + DUNZIP_ITEM_CRC32_OFFSET, item.crc32);
  Put16(info + DUNZIP_ITEM_METHOD_OFFSET, item.method);
  Put32(info + DUNZIP_ITEM_DOS_TIME_OFFSET, item.dosDateTime);
  Put32(info + DUNZIP_ITEM_ATTRIBUTES_OFFSET, item.externalAttributes);
  Put16(info + DUNZIP_ITEM_FLAGS_OFFSET, item.flags);
  Put16(info + DUNZIP_ITEM_IS_DIRECTORY_OFFSET, item.isDirectory);
  char *name = reinterpret_cast<char *>(info + DUNZIP_ITEM_NAME_OFFSET);
  constexpr size_t kRoom = DUNZIP_ITEM_INFO_SIZE - DUNZIP_ITEM_NAME_OFFSET;
  if (utf8)
    CopyUtf8Cut(item.name, name, kRoom);
  else
    CopyCallerTextCut(item.name, name, kRoom);
}

// The name as a message shows it: control characters and the characters that
// turn the text's direction escaped (ShownText.h), and a name longer than
// `room` bytes cut in its middle, so that both ends still show.
std::string ShownName(const std::string &name, size_t room) {
  const std::string shown = shown_text::Escaped(name);
  if (shown.size() <= room)
    return shown;
  size_t keep = room > 3 ? (room - 3) / 2 : 0;
  size_t headEnd = keep;
  while (headEnd > 0 && IsUtf8Continuation(shown[headEnd]))
    --headEnd;
  size_t tailStart = shown.size() - keep;
  while (tailStart < shown.size() && IsUtf8Continuation(shown[tailStart]))
    ++tailStart;
  return shown.substr(0, headEnd) + "..." + shown.substr(tailStart);
}

// What FAULT_INFO says: the member first, shortened so that the reason
// still fits the record.
std::string FaultText(const char *what, const std::string *member) {
  std::string reason = what ? what : "";
  if (!member || member->empty())
    return reason;
  constexpr size_t kRoom = DUNZIP_ITEM_INFO_SIZE - DUNZIP_FAULT_TEXT_OFFSET - 1;
  constexpr size_t kFrame = sizeof "member \"\": " - 1;
  constexpr size_t kLeastName = 40;
  size_t room =
      reason.size() + kFrame + kLeastName < kRoom ? kRoom - reason.size() - kFrame : kLeastName;
  return "member \"" + ShownName(*member, room) + "\": " + reason;
}

Session *SessionOf(DunzipRequest *r) {
  auto *s = static_cast<Session *>(r->session);
  if (s && s->magic != Session::kMagic)
    throw ZipError(DUNZIP_ERR_ARGUMENTS, "not a session of this library");
  return s;
}

int32_t Count(DunzipRequest *r) {
  MappedFile file = MappedFile::Open(CallerTextToUtf8(r->zipFile));
  ZipArchive archive = ReadZipArchive(file.View());
  Session *s = SessionOf(r);
  if (!s) {
    s = new Session;
    r->session = s;
  }
  s->items.clear();
  s->counted = false;
  s->cursor = 0;
  s->items.reserve(archive.entries.size());
  for (const ZipEntry &e : archive.entries)
    s->items.push_back({e.index, e.uncompressedSize, e.compressedSize, e.crc32, e.dosDateTime,
                        e.externalAttributes, e.method, e.flags, uint16_t(e.isDirectory ? 1 : 0),
                        e.name});
  s->counted = true;
  r->returnCount = archive.entries.size() > INT32_MAX ? INT32_MAX : int32_t(archive.entries.size());
  return DUNZIP_OK;
}

int32_t NextItem(DunzipRequest *r, bool utf8) {
  Session *s = SessionOf(r);
  if (!s || !s->counted || s->cursor >= s->items.size())
    return DUNZIP_ERR_NO_MORE_ITEMS;
  FillItemInfo(s->items[s->cursor++], r->itemInfo, utf8);
  return DUNZIP_OK;
}

// The last action's fault, kept where FAULT_INFO finds it: in the request's
// session, which a failure starts if there is none. Never throws: a fault
// that cannot be kept is only not told.
void KeepFault(DunzipRequest *r, int32_t code, const char *what,
               const std::string *member = nullptr) noexcept {
  try {
    auto *s = static_cast<Session *>(r->session);
    if (s && s->magic != Session::kMagic)
      return;
    if (!s) {
      if (code == DUNZIP_OK)
        return;
      s = new Session;
      r->session = s;
    }
    s->faultCode = code;
    s->faultText.clear();
    if (code != DUNZIP_OK)
      s->faultText = FaultText(what, member);
  } catch (...) {
  }
}

int32_t FaultInfo(DunzipRequest *r) {
  Session *s = SessionOf(r);
  if (!s)
    return DUNZIP_ERR_NO_MORE_ITEMS;
  std::memset(r->itemInfo, 0, DUNZIP_ITEM_INFO_SIZE);
  Put32(r->itemInfo + DUNZIP_FAULT_RESULT_OFFSET, uint32_t(s->faultCode));
  CopyCallerTextCut(s->faultText, reinterpret_cast<char *>(r->itemInfo + DUNZIP_FAULT_TEXT_OFFSET),
                    DUNZIP_ITEM_INFO_SIZE - DUNZIP_FAULT_TEXT_OFFSET);
  return DUNZIP_OK;
}

int32_t ExtractAction(DunzipRequest *r) {
  ExtractRequest req;
  req.options = r->options;
  req.subOptions = r->subOptions;
  bool testing = (r->options & DUNZIP_OPT_TEST) != 0;
  if (!testing && (!r->destination || !*r->destination))
    throw ZipError(DUNZIP_ERR_ARGUMENTS, "no destination folder was given");
  if (!testing)
    req.destination = CallerTextToUtf8(r->destination);
  // Split in the caller's bytes: a blank or a double quote is never the
  // trail byte of a double-byte character.
  if (r->fileSpec)
    for (std::string &name : ParseFileSpec(r->fileSpec))
      req.names.push_back({CallerTextToUtf8(name.c_str()), std::move(name)});
  req.status.context = r->statusContext;
  req.status.major = r->majorStatus;
  req.status.minor = r->minorStatus;
  req.status.minorCancels = (r->subOptions & DUNZIP_SUB_MINORCANCEL) != 0;

  MappedFile file = MappedFile::Open(CallerTextToUtf8(r->zipFile));
  ZipArchive archive = ReadZipArchive(file.View());
  BatchedPageRelease pages(file, kReleaseBatch);
  auto release = [&pages](uint64_t offset, uint64_t length) { pages.Done(offset, length); };
  ExtractPlan plan = PlanExtraction(file.View(), archive, req, release);
  r->returnCount = RunExtraction(file.View(), plan, req, release);
  return DUNZIP_OK;
}

int32_t EndSession(DunzipRequest *r) {
  Session *s = static_cast<Session *>(r->session);
  if (s && s->magic == Session::kMagic) {
    s->magic = 0;
    delete s;
  }
  r->session = nullptr;
  return DUNZIP_OK;
}

void NeedArchiveName(const DunzipRequest *r) {
  if (!r->zipFile || !*r->zipFile)
    throw ZipError(DUNZIP_ERR_ARGUMENTS, "no archive was named");
}

int32_t Dispatch(DunzipRequest *r) {
  switch (r->action) {
  case DUNZIP_ACTION_COUNT:
    NeedArchiveName(r);
    return Count(r);
  case DUNZIP_ACTION_NEXT_ITEM:
    return NextItem(r, false);
  case DUNZIP_ACTION_NEXT_ITEM_UTF8:
    return NextItem(r, true);
  case DUNZIP_ACTION_FAULT_INFO:
    return FaultInfo(r);
  case DUNZIP_ACTION_EXTRACT:
    // 0 on every failure, a refused request's too (DunzipApi.h).
    r->returnCount = 0;
    NeedArchiveName(r);
    return ExtractAction(r);
  case DUNZIP_ACTION_END_SESSION:
    return EndSession(r);
  default:
    return DUNZIP_ERR_ARGUMENTS;
  }
}

} // namespace

extern "C" DUNZIP_EXPORT uint64_t DUNZIP_CALL dunzip_version(void) {
  return DUNZIP_VERSION_OF(DUNZIP_VERSION_MAJOR, DUNZIP_VERSION_MINOR, DUNZIP_VERSION_PATCH,
                           DUNZIP_VERSION_BUILD);
}

extern "C" DUNZIP_EXPORT int32_t DUNZIP_CALL dunzip(DunzipRequest *request) {
  if (!request || request->structSize < sizeof(DunzipRequest))
    return DUNZIP_ERR_ARGUMENTS;
  // The actions whose outcome FAULT_INFO tells.
  const bool told =
      request->action == DUNZIP_ACTION_COUNT || request->action == DUNZIP_ACTION_EXTRACT;
  int32_t code = DUNZIP_ERR_INTERNAL;
  try {
    code = Dispatch(request);
    if (told)
      KeepFault(request, code, "");
  } catch (const ZipError &e) {
    code = e.code();
    if (told)
      KeepFault(request, code, e.what(), &e.member());
  } catch (const std::bad_alloc &) {
    code = DUNZIP_ERR_MEMORY;
    if (told)
      KeepFault(request, code, "out of memory");
  } catch (...) {
    code = DUNZIP_ERR_INTERNAL;
    if (told)
      KeepFault(request, code, "an unexpected failure inside the library");
  }
  return code;
}
