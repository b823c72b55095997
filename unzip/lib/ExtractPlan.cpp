#include "Extract.h"

#include "FileSpec.h"
#include "Fs.h"
#include "LzmaDecode.h"
#include "MemberDecoder.h"
#include "MemberName.h"
#include "PageRelease.h"
#include "Sync.h"
#include "TextPlatform.h"
#include "ZipFormat.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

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
  } else if (e.method != zipfmt::kMethodLzma) {
    throw MemberFault(DUNZIP_ERR_UNSUPPORTED,
                      "compression method " + MethodName(e.method) + " is not supported", e);
  }
}

// An LZMA member's header, read before anything is written: properties
// that the decoder cannot take, and a dictionary that more than the whole
// budget would not fit, fail the plan, not a worker half-way through.
void CheckLzmaHeader(ByteView file, const PlannedMember &m) {
  const ZipEntry &e = *m.entry;
  if (e.method != zipfmt::kMethodLzma)
    return;
  try {
    ByteView data = file.Sub(m.data.dataOffset, e.compressedSize);
    const LzmaProperties p = ReadLzmaHeader(data.Sub(0, std::min(data.size(), kLzmaHeaderSize)));
    const uint64_t need = LzmaDecoderMemory(p, e.uncompressedSize);
    if (need > kDictionaryBudget)
      throw ZipError(DUNZIP_ERR_MEMORY,
                     "its LZMA dictionary of " + std::to_string(p.dictionarySize) +
                         " bytes needs " + std::to_string(need) + ", more than the " +
                         std::to_string(kDictionaryBudget) +
                         " bytes that the engine gives all LZMA members together");
  } catch (ZipError &fault) {
    fault.SetMemberIfUnset(e.name);
    throw;
  }
}

// DOS times as ticks, each distinct one converted once: the conversion
// goes through the C library's time-zone rules, a thousand instructions and
// more (glibc's also looks at the zone file again each time, under a lock
// that threads converting at once would queue for), while the members of an
// archive share few distinct times. For one thread. (A table of our own
// gave no gain on the bench's many-small corpus: planning 9.0 ms with it,
// 8.6 ms with this.)
class DosTimes {
public:
  int64_t Ticks(uint32_t dos) {
    auto slot = ticks_.try_emplace(dos, 0);
    if (slot.second)
      slot.first->second = DosTimeToTicks(dos);
    return slot.first->second;
  }

private:
  std::unordered_map<uint32_t, int64_t> ticks_;
};

// A member's modification time.
int64_t MemberTicks(const ZipEntry &e, DosTimes &dosTimes) {
  return e.modifiedTicks ? *e.modifiedTicks : dosTimes.Ticks(e.dosDateTime);
}

// What planning works out for one member on its own, on every thread (on
// Windows each name takes several conversions, and the paths and keys are
// most of planning's allocations), beside the member's PlannedMember, which
// gets its entry, report name, weight, time and target path there.
struct PreparedMember {
  bool selected = false;
  std::unique_ptr<ZipError> fault; // the member is refused (an unsafe name, a method)
  std::string folded;              // the components case-folded (where names fold), joined by
                                   // the separator: what two names of one file share
  size_t components = 0;           // in the target path below the destination
};

// Where a member's path below the destination starts in its target path:
// past the destination and its separator, or at once when there is no
// destination (a test).
size_t RootLength(const std::string &destination) {
  return destination.empty() ? 0 : destination.size() + 1;
}

struct PrepareOptions {
  const Selection &selection;
  const std::string &destination; // empty when testing
  bool recurse, testing, junkFolders;
};

void PrepareMember(const ZipEntry &e, const PrepareOptions &o, std::vector<std::string_view> &parts,
                   PlannedMember &m, PreparedMember &p) {
  m.reportName = Utf8ToCallerText(e.name);
  p.selected = o.selection.Selects(e, m.reportName, o.recurse);
  if (!p.selected)
    return;
  const char *unsafe = SafeRelativeParts(e.name, parts);
  // A folder member named "./" is the destination itself.
  if (unsafe && e.isDirectory && IsOwnFolderName(e.name)) {
    unsafe = nullptr;
    parts.clear();
  }
  if (unsafe) {
    p.fault = std::make_unique<ZipError>(MemberFault(DUNZIP_ERR_UNSAFE_NAME, unsafe, e));
    return;
  }
  try {
    CheckMethodAndRatio(e);
  } catch (const ZipError &fault) {
    p.fault = std::make_unique<ZipError>(fault);
    return;
  }
  m.entry = &e;
  m.weight = (e.isDirectory ? 0 : e.uncompressedSize) + 1;
  // A file of a member whose folders are dropped goes into the destination.
  if (o.junkFolders && !e.isDirectory)
    parts.erase(parts.begin(), parts.end() - 1);
  // A test has no destination: the paths are relative, for the same survey
  // of names as an extraction's (and for its messages).
  const char separator = PathSeparator();
  const size_t root = RootLength(o.destination);
  size_t length = root;
  for (std::string_view part : parts)
    length += 1 + part.size();
  m.targetPath.reserve(length);
  m.targetPath = o.destination;
  for (std::string_view part : parts) {
    if (!m.targetPath.empty())
      m.targetPath += separator;
    m.targetPath += part;
  }
  p.components = parts.size();
  if (FoldsNameCase() && !parts.empty()) {
    p.folded = FoldNameCase(m.targetPath.substr(root));
    // Folding keeps every separator; should a conversion not, the
    // components are folded one by one.
    if (size_t(std::count(p.folded.begin(), p.folded.end(), separator)) + 1 != parts.size()) {
      p.folded.clear();
      for (std::string_view part : parts) {
        if (!p.folded.empty())
          p.folded += separator;
        p.folded += FoldNameCase(std::string(part));
      }
    }
  }
}

// Prepares every member, in pieces on all threads: members[i] and
// prepared[i] for archive entry i.
void PrepareMembers(const ZipArchive &archive, const PrepareOptions &o,
                    std::vector<PlannedMember> &members, std::vector<PreparedMember> &prepared) {
  members.resize(archive.entries.size());
  prepared.resize(archive.entries.size());
  std::atomic<bool> outOfMemory{false};
  ForEachPiece(prepared.size(), [&](size_t begin, size_t end) {
    try {
      std::vector<std::string_view> parts;
      for (size_t i = begin; i < end; ++i)
        PrepareMember(archive.entries[i], o, parts, members[i], prepared[i]);
    } catch (const std::bad_alloc &) {
      outOfMemory = true;
    }
  });
  if (outOfMemory)
    throw std::bad_alloc();
}

// (folder, name) to a number, for the survey. The names are views, never
// empty, whose text must outlive the table. A table of our own (open
// addressing in one array) was measured against this one on the bench's
// many-small corpus (20,001 files, 29,542 members, into /dev/shm): planning
// took 9.0 ms with it and 9.7 ms with this, and the whole `sfxpack
// --extract` 0.38 s either way (ratio 1.00 over 20 paired runs), so the
// standard container serves.
class NameTable {
public:
  explicit NameTable(size_t expected) { map_.reserve(expected); }

  // The number of (folder, name), which becomes `value` if there is none:
  // a pointer to it, and whether it is new.
  std::pair<size_t *, bool> Insert(size_t folder, std::string_view name, size_t value) {
    auto found = map_.try_emplace(Key{folder, name}, value);
    return {&found.first->second, found.second};
  }

  // The number of (folder, name), or null when there is none.
  const size_t *Find(size_t folder, std::string_view name) const {
    auto found = map_.find(Key{folder, name});
    return found == map_.end() ? nullptr : &found->second;
  }

private:
  struct Key {
    size_t folder;
    std::string_view name;
    bool operator==(const Key &other) const { return folder == other.folder && name == other.name; }
  };
  struct KeyHash {
    size_t operator()(const Key &k) const {
      return std::hash<std::string_view>()(k.name) ^ (k.folder * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<Key, size_t, KeyHash> map_;
};

// Remembers what stands on the paths inside the destination, as a tree of
// the folders met so far: each folder is looked at once, a member's folder
// is found by its components (never by comparing whole paths, which share
// long beginnings), and a link anywhere on a member's path is refused.
// Member i is members[i] with prepared[i]; neither moves while the survey
// lives, as its tables hold views of their keys.
class PathSurvey {
public:
  // `expected`: about how many members it is to see.
  PathSurvey(std::string destination, ExtractPlan &plan, const std::vector<PlannedMember> &members,
             const std::vector<PreparedMember> &prepared, size_t expected)
      : plan_(plan), members_(members), prepared_(prepared), children_(expected / 4),
        files_(expected) {
    // Without a destination (a test) nothing on the disk is looked at: every
    // folder counts as one still to be made.
    const bool exists = !destination.empty();
    plan_.folders.push_back({std::move(destination), kNoFolder, exists});
  }

  // The folder of the first `depth` components of member `i` (0: the
  // destination itself), every folder on the way that was not met before
  // looked at and checked. Each member walks its path from the destination:
  // a walk that went on from where the last member's parted was measured on
  // the bench's many-small corpus, planning 9.0 ms with it and 9.6 ms
  // without, the whole `sfxpack --extract` 0.38 s either way (ratio 1.00
  // over 20 paired runs), so the simpler walk serves.
  size_t FolderFor(size_t i, size_t depth) {
    const char separator = PathSeparator();
    const std::string_view path = members_[i].targetPath;
    const std::string_view key = KeyOf(i);
    size_t at = 0, keyAt = 0, pathAt = RootLength(plan_.folders[0].path);
    for (size_t c = 0; c < depth; ++c) {
      size_t keyEnd = std::min(key.find(separator, keyAt), key.size());
      size_t pathEnd = std::min(path.find(separator, pathAt), path.size());
      const std::string_view name = key.substr(keyAt, keyEnd - keyAt);
      auto found = children_.Insert(at, name, plan_.folders.size());
      if (found.second) {
        if (const size_t *file = files_.Find(at, name); file && *file != kNoGroup)
          throw OneNameFault(path.substr(0, pathEnd));
        Add(at, std::string(path.substr(0, pathEnd)));
      }
      at = *found.first;
      keyAt = keyEnd + 1;
      pathAt = pathEnd + 1;
    }
    return at;
  }

  // Nothing stands in a folder that is still to be made.
  bool IsMissing(size_t folder) const { return !plan_.folders[folder].exists; }

  // The group of the members planned to write member `i`'s file in
  // `folder`, if any; else `group` becomes it.
  const size_t *GroupOf(size_t folder, size_t i, size_t group) {
    auto found = files_.Insert(folder, LeafOf(i), group);
    if (!found.second && *found.first == kNoGroup) {
      *found.first = group;
      return nullptr;
    }
    return found.second ? nullptr : found.first;
  }
  // Where one member is to be written as a file and another needs a folder
  // of that name, neither can be, whichever comes first (and which fails
  // would depend on the workers' pace): the archive is refused before
  // anything is written. FolderFor checks the other order.
  void CheckNoFolderOfName(size_t folder, size_t i) const {
    if (children_.Find(folder, LeafOf(i)))
      throw OneNameFault(members_[i].targetPath);
  }
  // Takes back what GroupOf claimed for a member that is not written.
  void ForgetGroup(size_t folder, size_t i) {
    *files_.Insert(folder, LeafOf(i), kNoGroup).first = kNoGroup;
  }

private:
  static constexpr size_t kNoGroup = SIZE_MAX;

  // What a member's names compare by: its folded components, or where
  // names do not fold, its target path below the destination.
  std::string_view KeyOf(size_t i) const {
    const PreparedMember &p = prepared_[i];
    if (p.components == 0)
      return std::string_view();
    if (FoldsNameCase())
      return p.folded;
    return std::string_view(members_[i].targetPath).substr(RootLength(plan_.folders[0].path));
  }
  std::string_view LeafOf(size_t i) const {
    std::string_view key = KeyOf(i);
    size_t leaf = key.rfind(PathSeparator());
    return leaf == key.npos ? key : key.substr(leaf + 1);
  }

  static ZipError OneNameFault(std::string_view path) {
    return ZipError(DUNZIP_ERR_WRITE,
                    "the archive holds a file and a folder of one name: " + std::string(path));
  }

  void Add(size_t parent, std::string path) {
    EntryKind kind = IsMissing(parent) ? EntryKind::Missing : Inspect(path).kind;
    if (kind == EntryKind::Link)
      throw ZipError(DUNZIP_ERR_UNSAFE_NAME, "a link stands on the path " + path);
    if (kind == EntryKind::File || kind == EntryKind::Other)
      throw ZipError(DUNZIP_ERR_WRITE, "a file stands where a folder must go: " + path);
    plan_.folders.push_back({std::move(path), parent, kind == EntryKind::Directory});
  }

  ExtractPlan &plan_;
  const std::vector<PlannedMember> &members_;
  const std::vector<PreparedMember> &prepared_;
  NameTable children_; // a folder's child folder: its index in plan_.folders
  NameTable files_;    // a folder's file: the group writing it
};

// Everything but the local headers and the times: selection, names,
// methods, the survey of the destination and the groups. The members' data
// and times are left to the caller.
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
  std::vector<PlannedMember> members;
  std::vector<PreparedMember> prepared;
  PrepareMembers(archive,
                 {selection, destination, (opt & DUNZIP_OPT_RECURSE) != 0, testing, junkFolders},
                 members, prepared);
  PathSurvey survey(destination, plan, members, prepared, members.size());
  DosTimes dosTimes; // for the few members that meet a file
  uint64_t bytesToWrite = 0;
  size_t selected = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    const PreparedMember &p = prepared[i];
    if (!p.selected)
      continue;
    if (p.fault)
      throw *p.fault;
    ++selected;
    PlannedMember &m = members[i];
    const ZipEntry &e = *m.entry;

    if (testing) {
      // The same survey of the names as an extraction's, with nothing on the
      // disk: a file and a folder of one name fail a test too.
      if (!e.isDirectory) {
        m.folder = survey.FolderFor(i, p.components - 1);
        survey.GroupOf(m.folder, i, plan.groupCount);
        survey.CheckNoFolderOfName(m.folder, i);
      } else if (!junkFolders && !noFolderItems) {
        m.folder = survey.FolderFor(i, p.components);
      }
      m.action = e.isDirectory ? MemberAction::Skip : MemberAction::Test;
      m.group = plan.groupCount++;
      continue;
    }
    if (e.isDirectory) {
      if (junkFolders || noFolderItems) {
        m.action = MemberAction::Skip;
      } else {
        m.folder = survey.FolderFor(i, p.components);
        m.action = MemberAction::MakeFolder;
      }
      continue;
    }

    m.folder = survey.FolderFor(i, p.components - 1);
    EntryInfo target = survey.IsMissing(m.folder) ? EntryInfo() : Inspect(m.targetPath);
    if (target.kind == EntryKind::Link)
      throw ZipError(DUNZIP_ERR_UNSAFE_NAME, "a link stands at " + m.targetPath);
    if (target.kind == EntryKind::Directory || target.kind == EntryKind::Other)
      throw ZipError(DUNZIP_ERR_WRITE, "a folder stands where a file must go: " + m.targetPath);
    bool newer =
        target.kind != EntryKind::File || MemberTicks(e, dosTimes) > target.modifiedTicks;
    // Only a member that is written claims the file for a group.
    const size_t *earlier = survey.GroupOf(m.folder, i, plan.groupCount);
    bool exists = target.kind == EntryKind::File || earlier;

    bool write;
    if (freshen)
      write = exists && newer;
    else if (update)
      write = !exists || newer;
    else
      write = !exists || overwrite;
    if (!write) {
      if (!earlier)
        survey.ForgetGroup(m.folder, i);
      m.action = MemberAction::Skip;
      continue;
    }
    if (target.kind == EntryKind::File && target.readOnly) {
      if (!(req.subOptions & DUNZIP_SUB_OVERWRITE_RO))
        throw ZipError(DUNZIP_ERR_SKIPPED, "read-only file in the way: " + m.targetPath);
      m.replaceReadOnly = true;
    }
    survey.CheckNoFolderOfName(m.folder, i);
    m.action = MemberAction::Write;
    m.group = earlier ? *earlier : plan.groupCount++;
    bytesToWrite += e.uncompressedSize;
  }

  if (selected == 0 && !selection.empty())
    throw ZipError(DUNZIP_ERR_NO_MATCH, "the file spec names no member");
  if (!testing && bytesToWrite > FreeBytes(destination))
    throw ZipError(DUNZIP_ERR_WRITE, "not enough free space in the destination");
  // The selected members, in order, where they stand (the survey's views
  // of their keys are done with): with every member selected, none moves.
  size_t kept = 0;
  for (size_t i = 0; i < members.size(); ++i)
    if (prepared[i].selected) {
      if (kept != i)
        members[kept] = std::move(members[i]);
      ++kept;
    }
  members.resize(kept);
  plan.members = std::move(members);
  return plan;
}

// Reads every local header (ReadAllMemberData) and converts every
// member's time on a thread of its own, so that it goes along with the rest
// of the plan. Finish() waits, then hands over the members' data and times
// or throws what the reading threw.
class HeaderReader {
public:
  HeaderReader(ByteView file, const ZipArchive &archive, const RangeDoneFn &done)
      : read_([this, file, &archive, &done] { Read(file, archive, done); }) {
    if (archive.entries.size() < kSharedWork || thread_.Start(1, read_) == 0)
      read_();
  }

  void Finish(std::vector<MemberData> &data, std::vector<int64_t> &ticks) {
    thread_.JoinAll();
    if (outOfMemory_)
      throw std::bad_alloc();
    if (error_)
      throw *error_;
    data = std::move(data_);
    ticks = std::move(ticks_);
  }

private:
  void Read(ByteView file, const ZipArchive &archive, const RangeDoneFn &done) {
    try {
      // The headers lie all over the archive: their ranges go on together.
      RangeBatch batch(done);
      RangeDoneFn headerDone;
      if (done)
        headerDone = [&batch](uint64_t offset, uint64_t length) { batch.Done(offset, length); };
      data_ = ReadAllMemberData(file, archive, headerDone);
      batch.Flush();
      DosTimes dosTimes;
      ticks_.reserve(archive.entries.size());
      for (const ZipEntry &e : archive.entries)
        ticks_.push_back(MemberTicks(e, dosTimes));
    } catch (const ZipError &e) {
      error_ = e;
    } catch (const std::bad_alloc &) {
      outOfMemory_ = true;
    } catch (const std::exception &e) {
      error_ = ZipError(DUNZIP_ERR_INTERNAL, e.what());
    }
  }

  std::vector<MemberData> data_;
  std::vector<int64_t> ticks_;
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
    std::vector<MemberData> data;
    std::vector<int64_t> ticks;
    headers.Finish(data, ticks);
    throw;
  }
  std::vector<MemberData> data;
  std::vector<int64_t> ticks;
  headers.Finish(data, ticks);
  for (PlannedMember &m : plan.members) {
    m.data = data[m.entry->index];
    m.modifiedTicks = ticks[m.entry->index];
    if (m.action == MemberAction::Write || m.action == MemberAction::Test)
      CheckLzmaHeader(file, m);
  }
  return plan;
}
