#include "Extract.h"

#include "FileSpec.h"
#include "Fs.h"
#include "MemberName.h"
#include "Sync.h"
#include "TextPlatform.h"
#include "ZipFormat.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <new>
#include <optional>

namespace {

// The file spec's names, ready for matching: an installer lists every
// member by name, so a name without wildcards is looked up, not compared
// with each in turn.
class Selection {
public:
  explicit Selection(const std::vector<SpecName> &names) {
    for (const SpecName &n : names) {
      callerTexts_.push_back(n.callerText);
      std::string folded = FoldNameCase(n.utf8);
      if (HasWildcard(n.utf8))
        wildcards_.push_back(std::move(folded));
      else
        exact_.push_back(std::move(folded));
    }
    SortUnique(callerTexts_);
    SortUnique(exact_);
  }

  bool empty() const { return callerTexts_.empty(); }

  bool Selects(const ZipEntry &e, const std::string &callerName, bool recurse) const {
    if (empty())
      return true;
    if (Has(callerTexts_, callerName))
      return true;
    // NEXT_ITEM cuts a long name short to fit itemInfo; the cut form, as
    // the installer passes it back, still selects its member.
    if (callerName.size() >= DUNZIP_ITEM_INFO_SIZE - DUNZIP_ITEM_NAME_OFFSET) {
      char cut[DUNZIP_ITEM_INFO_SIZE - DUNZIP_ITEM_NAME_OFFSET];
      CopyCallerTextCut(e.name, cut, sizeof cut);
      if (Has(callerTexts_, cut))
        return true;
    }
    std::string name = FoldNameCase(e.name);
    if (Has(exact_, name))
      return true;
    for (const std::string &pattern : wildcards_)
      if (MatchesPattern(pattern, name, recurse))
        return true;
    return false;
  }

private:
  static void SortUnique(std::vector<std::string> &v) {
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
  }
  static bool Has(const std::vector<std::string> &sorted, const std::string &s) {
    return std::binary_search(sorted.begin(), sorted.end(), s);
  }

  std::vector<std::string> callerTexts_;
  std::vector<std::string> exact_;
  std::vector<std::string> wildcards_;
};

// What the methods that the engine does not read are called, for messages.
std::string MethodName(uint16_t method) {
  const char *name = nullptr;
  switch (method) {
  case 1:
    name = "Shrink";
    break;
  case 2:
  case 3:
  case 4:
  case 5:
    name = "Reduce";
    break;
  case 6:
    name = "Implode";
    break;
  case 9:
    name = "Deflate64";
    break;
  case 10:
    name = "PKWARE DCL Implode";
    break;
  case 12:
    name = "BZIP2";
    break;
  case 14:
    name = "LZMA";
    break;
  case 93:
    name = "Zstandard";
    break;
  case 95:
    name = "XZ";
    break;
  case 98:
    name = "PPMd";
    break;
  case 99:
    name = "AES encryption";
    break;
  }
  return std::to_string(method) + (name ? std::string(" (") + name + ")" : std::string());
}

// A failure that concerns member `e`.
ZipError MemberFault(DunzipResult code, const std::string &what, const ZipEntry &e) {
  ZipError error(code, what);
  error.SetMemberIfUnset(e.name);
  return error;
}

// Planning shares out its passes over the members from this many on: fewer
// take less time than starting a thread.
constexpr size_t kSharedWork = 1024;

// Runs body(begin, end) over [0, count) in pieces, on the calling thread and
// on helpers where there is enough to share: planning's passes over every
// member are most of an extraction of many small files. `body` must not
// throw on a helper.
void ForEachPiece(size_t count, const std::function<void(size_t, size_t)> &body) {
  constexpr size_t kPiece = kSharedWork / 4;
  std::atomic<size_t> next{0};
  const std::function<void()> work = [&] {
    for (size_t begin; (begin = next.fetch_add(kPiece)) < count;)
      body(begin, std::min(count, begin + kPiece));
  };
  size_t pieces = (count + kPiece - 1) / kPiece;
  ThreadGroup helpers;
  helpers.Start(std::min<size_t>(UsableHardwareThreads(), pieces) - 1, work);
  work();
}

// A member's name in the caller's text, and whether the file spec selects
// it: on Windows two conversions for each member, which go on every thread.
struct CheckedName {
  bool selected = false;
  std::string callerName;
};

std::vector<CheckedName> CheckNames(const ZipArchive &archive, const Selection &selection,
                                    bool recurse) {
  std::vector<CheckedName> names(archive.entries.size());
  std::atomic<bool> outOfMemory{false};
  ForEachPiece(names.size(), [&](size_t begin, size_t end) {
    try {
      for (size_t i = begin; i < end; ++i) {
        const ZipEntry &e = archive.entries[i];
        CheckedName &n = names[i];
        n.callerName = Utf8ToCallerText(e.name);
        n.selected = selection.Selects(e, n.callerName, recurse);
      }
    } catch (const std::bad_alloc &) {
      outOfMemory = true;
    }
  });
  if (outOfMemory)
    throw std::bad_alloc();
  return names;
}

void CheckMethodAndRatio(const ZipEntry &e) {
  if (e.IsEncrypted())
    throw MemberFault(DUNZIP_ERR_ENCRYPTED, "the member is encrypted", e);
  if (e.isDirectory)
    return;
  if (e.method == zipfmt::kMethodStored) {
    if (e.compressedSize != e.uncompressedSize)
      throw MemberFault(DUNZIP_ERR_FORMAT, "the stored member's two sizes differ", e);
  } else if (e.method == zipfmt::kMethodDeflate) {
    if (e.uncompressedSize / zipfmt::kMaxDeflateRatio > e.compressedSize)
      throw MemberFault(DUNZIP_ERR_BOMB,
                        "it claims " + std::to_string(e.uncompressedSize) + " bytes from " +
                            std::to_string(e.compressedSize) + ", more than Deflate can give",
                        e);
  } else {
    throw MemberFault(DUNZIP_ERR_UNSUPPORTED,
                      "compression method " + MethodName(e.method) + " is not supported", e);
  }
}

// DOS times as ticks, each distinct one converted once: the conversion
// goes through the C library's time-zone rules, a thousand instructions and
// more, while the members of an archive share few distinct times.
class DosTimes {
public:
  int64_t Ticks(uint32_t dos) {
    Slot &s = slots_[(dos * 2654435761u) >> 24];
    if (!s.used || s.dos != dos)
      s = {true, dos, DosTimeToTicks(dos)};
    return s.ticks;
  }

private:
  struct Slot {
    bool used;
    uint32_t dos;
    int64_t ticks;
  };
  Slot slots_[256] = {};
};

// Remembers what stands on the paths inside the destination, as a tree of
// the folders met so far: each folder is looked at once, a member's folder
// is found by its components (never by comparing whole paths, which share
// long beginnings), and a link anywhere on a member's path is refused.
class PathSurvey {
public:
  explicit PathSurvey(std::string destination) {
    folders_.emplace_back(std::move(destination), EntryKind::Directory);
  }

  // The folder of `parts[0..count)` under the destination (0: the
  // destination itself); every existing folder on the way checked, every
  // missing one not yet queued added to `toMake`.
  size_t FolderFor(const std::vector<std::string> &parts, size_t count,
                   std::vector<size_t> &toMake) {
    // Members come folder by folder: the walk starts where this path parts
    // from the last one, whose folders have passed the checks below.
    size_t same = 0;
    while (same < count && same < lastNames_.size() && parts[same] == lastNames_[same])
      ++same;
    lastNames_.resize(same);
    lastWalk_.resize(same);
    for (size_t folder : lastWalk_)
      if (IsMissing(folder) && !folders_[folder].queued)
        toMake.push_back(folder);
    size_t at = same == 0 ? 0 : lastWalk_.back();
    for (size_t i = same; i < count; ++i) {
      std::string key = FoldNameCase(parts[i]);
      auto known = folders_[at].children.find(key);
      if (known != folders_[at].children.end()) {
        at = known->second;
      } else {
        std::string path = folders_[at].path + PathSeparator() + parts[i];
        EntryKind kind = IsMissing(at) ? EntryKind::Missing : Inspect(path).kind;
        folders_[at].children.emplace(std::move(key), folders_.size());
        at = folders_.size();
        folders_.emplace_back(std::move(path), kind);
      }
      const Folder &f = folders_[at];
      if (f.kind == EntryKind::Missing && !f.queued)
        toMake.push_back(at);
      if (f.kind == EntryKind::Link)
        throw ZipError(DUNZIP_ERR_UNSAFE_NAME, "a link stands on the path " + f.path);
      if (f.kind == EntryKind::File || f.kind == EntryKind::Other)
        throw ZipError(DUNZIP_ERR_WRITE, "a file stands where a folder must go: " + f.path);
      lastNames_.push_back(parts[i]);
      lastWalk_.push_back(at);
    }
    return at;
  }

  const std::string &PathOf(size_t folder) const { return folders_[folder].path; }
  // Nothing stands in a folder that is still to be made.
  bool IsMissing(size_t folder) const { return folders_[folder].kind == EntryKind::Missing; }

  // The folders of `toMake` go to the plan, each once, parents first.
  void Queue(const std::vector<size_t> &toMake, ExtractPlan &plan) {
    for (size_t folder : toMake)
      if (!folders_[folder].queued) {
        folders_[folder].queued = true;
        plan.foldersToMake.push_back(folders_[folder].path);
      }
  }

  // The group of the members planned to write `name` in `folder`, if any.
  const size_t *GroupOf(size_t folder, const std::string &name) const {
    auto it = folders_[folder].files.find(FoldNameCase(name));
    return it == folders_[folder].files.end() ? nullptr : &it->second;
  }
  void SetGroup(size_t folder, const std::string &name, size_t group) {
    folders_[folder].files[FoldNameCase(name)] = group;
  }

private:
  struct Folder {
    Folder(std::string folderPath, EntryKind folderKind)
        : path(std::move(folderPath)), kind(folderKind) {}
    std::string path;
    EntryKind kind;
    bool queued = false;                    // in the plan's folders to make
    std::map<std::string, size_t> children; // folded name: index in folders_
    std::map<std::string, size_t> files;    // folded name: group writing it
  };
  std::vector<Folder> folders_;
  // The last walk: its components as the member named them, and the folder
  // that each led to.
  std::vector<std::string> lastNames_;
  std::vector<size_t> lastWalk_;
};

// Everything but the local headers: selection, names, methods, the survey
// of the destination and the groups. The members' data is left to the caller.
ExtractPlan PlanMembers(const ZipArchive &archive, const ExtractRequest &req) {
  const uint16_t opt = req.options;
  const bool testing = (opt & DUNZIP_OPT_TEST) != 0;
  const bool junkFolders = (opt & DUNZIP_OPT_NO_DIRECTORY_NAMES) != 0;
  const bool noFolderItems = (opt & DUNZIP_OPT_NO_DIRECTORY_ITEMS) != 0;
  const bool freshen = (opt & DUNZIP_OPT_FRESHEN) != 0;
  const bool update = (opt & DUNZIP_OPT_UPDATE) != 0;
  const bool overwrite = (opt & DUNZIP_OPT_OVERWRITE) != 0;

  ExtractPlan plan;
  if (archive.entries.empty())
    return plan;
  const Selection selection(req.names);

  std::string destination;
  if (!testing) {
    destination = PrepareDestination(req.destination);
    EntryInfo d = Inspect(destination);
    if (d.kind != EntryKind::Directory && d.kind != EntryKind::Link)
      throw ZipError(DUNZIP_ERR_WRITE, "the destination is not a folder: " + req.destination);
  }
  PathSurvey survey(destination);
  DosTimes dosTimes;
  uint64_t bytesToWrite = 0;

  std::vector<CheckedName> names = CheckNames(archive, selection, (opt & DUNZIP_OPT_RECURSE) != 0);
  plan.members.reserve(size_t(
      std::count_if(names.begin(), names.end(), [](const CheckedName &n) { return n.selected; })));
  for (const ZipEntry &e : archive.entries) {
    std::string callerName = std::move(names[e.index].callerName);
    if (!names[e.index].selected)
      continue;
    auto parts = SafeRelativePath(e.name);
    // A folder member named "./" is the destination itself.
    if (!parts && e.isDirectory && IsOwnFolderName(e.name))
      parts.emplace();
    if (!parts)
      throw MemberFault(DUNZIP_ERR_UNSAFE_NAME, UnsafeNameReason(e.name), e);
    CheckMethodAndRatio(e);

    PlannedMember m;
    m.entry = &e;
    m.reportName = std::move(callerName);
    m.weight = (e.isDirectory ? 0 : e.uncompressedSize) + 1;
    m.modifiedTicks = e.modifiedTicks ? *e.modifiedTicks : dosTimes.Ticks(e.dosDateTime);

    if (testing) {
      m.action = e.isDirectory ? MemberAction::Skip : MemberAction::Test;
      m.group = plan.groupCount++;
      plan.members.push_back(std::move(m));
      continue;
    }
    if (e.isDirectory) {
      if (junkFolders || noFolderItems) {
        m.action = MemberAction::Skip;
      } else {
        std::vector<size_t> toMake;
        m.targetPath = survey.PathOf(survey.FolderFor(*parts, parts->size(), toMake));
        survey.Queue(toMake, plan);
        m.action = MemberAction::MakeFolder;
      }
      plan.members.push_back(std::move(m));
      continue;
    }

    size_t folderDepth = junkFolders ? 0 : parts->size() - 1;
    std::vector<size_t> toMake;
    size_t folder = survey.FolderFor(*parts, folderDepth, toMake);
    m.folderPath = survey.PathOf(folder);
    m.targetPath = m.folderPath + PathSeparator() + parts->back();
    EntryInfo target = survey.IsMissing(folder) ? EntryInfo() : Inspect(m.targetPath);
    if (target.kind == EntryKind::Link)
      throw ZipError(DUNZIP_ERR_UNSAFE_NAME, "a link stands at " + m.targetPath);
    if (target.kind == EntryKind::Directory || target.kind == EntryKind::Other)
      throw ZipError(DUNZIP_ERR_WRITE, "a folder stands where a file must go: " + m.targetPath);
    const size_t *earlier = survey.GroupOf(folder, parts->back());
    bool exists = target.kind == EntryKind::File || earlier;
    bool newer = target.kind != EntryKind::File || m.modifiedTicks > target.modifiedTicks;

    bool write;
    if (freshen)
      write = exists && newer;
    else if (update)
      write = !exists || newer;
    else
      write = !exists || overwrite;
    if (!write) {
      m.action = MemberAction::Skip;
      plan.members.push_back(std::move(m));
      continue;
    }
    if (target.kind == EntryKind::File && target.readOnly) {
      if (!(req.subOptions & DUNZIP_SUB_OVERWRITE_RO))
        throw ZipError(DUNZIP_ERR_SKIPPED, "read-only file in the way: " + m.targetPath);
      m.replaceReadOnly = true;
    }
    survey.Queue(toMake, plan);
    m.action = MemberAction::Write;
    if (earlier) {
      m.group = *earlier;
    } else {
      m.group = plan.groupCount++;
      survey.SetGroup(folder, parts->back(), m.group);
    }
    bytesToWrite += e.uncompressedSize;
    plan.members.push_back(std::move(m));
  }

  if (plan.members.empty() && !selection.empty())
    throw ZipError(DUNZIP_ERR_NO_MATCH, "the file spec names no member");
  if (!testing && bytesToWrite > FreeBytes(destination))
    throw ZipError(DUNZIP_ERR_WRITE, "not enough free space in the destination");
  return plan;
}

// Reads every local header (ReadAllMemberData) on a thread of its own, so
// that it goes along with the rest of the plan. Finish() waits, then hands
// over the members' data or throws what the reading threw.
class HeaderReader {
public:
  HeaderReader(ByteView file, const ZipArchive &archive, const RangeDoneFn &done)
      : read_([this, file, &archive, &done] { Read(file, archive, done); }) {
    if (archive.entries.size() < kSharedWork || thread_.Start(1, read_) == 0)
      read_();
  }

  std::vector<MemberData> Finish() {
    thread_.JoinAll();
    if (outOfMemory_)
      throw std::bad_alloc();
    if (error_)
      throw *error_;
    return std::move(data_);
  }

private:
  void Read(ByteView file, const ZipArchive &archive, const RangeDoneFn &done) {
    try {
      data_ = ReadAllMemberData(file, archive, done);
    } catch (const ZipError &e) {
      error_ = e;
    } catch (const std::bad_alloc &) {
      outOfMemory_ = true;
    } catch (const std::exception &e) {
      error_ = ZipError(DUNZIP_ERR_INTERNAL, e.what());
    }
  }

  std::vector<MemberData> data_;
  std::optional<ZipError> error_;
  bool outOfMemory_ = false;
  const std::function<void()> read_;
  ThreadGroup thread_; // last: joined before the rest goes
};

} // namespace

ExtractPlan PlanExtraction(ByteView file, const ZipArchive &archive, const ExtractRequest &req,
                           const RangeDoneFn &done) {
  if (req.options & DUNZIP_OPT_LF2CRLF)
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "line-end conversion is not supported");
  HeaderReader headers(file, archive, done);
  ExtractPlan plan;
  try {
    plan = PlanMembers(archive, req);
  } catch (...) {
    // The headers are read first: a fault of theirs is the one to report.
    headers.Finish();
    throw;
  }
  std::vector<MemberData> data = headers.Finish();
  for (PlannedMember &m : plan.members)
    m.data = data[m.entry->index];
  return plan;
}
