#include "Extract.h"

#include "FileSpec.h"
#include "Fs.h"
#include "MemberName.h"
#include "TextPlatform.h"
#include "ZipFormat.h"

#include <algorithm>
#include <map>
#include <set>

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

// Remembers what stands on the paths inside the destination, so that each
// folder is looked at once, and refuses links anywhere on a member's path.
class PathSurvey {
public:
  explicit PathSurvey(std::string destination) : destination_(std::move(destination)) {}

  // The path of `parts` under the destination; every existing folder on
  // the way checked, every missing one queued for creation.
  std::string FolderFor(const std::vector<std::string> &parts, size_t count,
                        std::vector<std::string> &toMake) {
    std::string path = destination_;
    bool missing = false;
    for (size_t i = 0; i < count; ++i) {
      path += PathSeparator();
      path += parts[i];
      std::string key = FoldNameCase(path);
      auto known = kinds_.find(key);
      EntryKind kind;
      if (known != kinds_.end()) {
        kind = known->second;
      } else {
        kind = missing ? EntryKind::Missing : Inspect(path).kind;
        kinds_[key] = kind;
      }
      if (kind == EntryKind::Missing)
        toMake.push_back(path);
      if (kind == EntryKind::Link)
        throw ZipError(DUNZIP_ERR_UNSAFE_NAME, "a link stands on the path " + path);
      if (kind == EntryKind::File || kind == EntryKind::Other)
        throw ZipError(DUNZIP_ERR_WRITE, "a file stands where a folder must go: " + path);
      missing = missing || kind == EntryKind::Missing;
    }
    return path;
  }

private:
  std::string destination_;
  std::map<std::string, EntryKind> kinds_;
};

void AddFolders(ExtractPlan &plan, std::set<std::string> &made,
                const std::vector<std::string> &folders) {
  for (const std::string &f : folders)
    if (made.insert(FoldNameCase(f)).second)
      plan.foldersToMake.push_back(f);
}

} // namespace

ExtractPlan PlanExtraction(ByteView file, const ZipArchive &archive, const ExtractRequest &req,
                           const RangeDoneFn &done) {
  const uint16_t opt = req.options;
  const bool testing = (opt & DUNZIP_OPT_TEST) != 0;
  const bool junkFolders = (opt & DUNZIP_OPT_NO_DIRECTORY_NAMES) != 0;
  const bool noFolderItems = (opt & DUNZIP_OPT_NO_DIRECTORY_ITEMS) != 0;
  const bool freshen = (opt & DUNZIP_OPT_FRESHEN) != 0;
  const bool update = (opt & DUNZIP_OPT_UPDATE) != 0;
  const bool overwrite = (opt & DUNZIP_OPT_OVERWRITE) != 0;
  if (opt & DUNZIP_OPT_LF2CRLF)
    throw ZipError(DUNZIP_ERR_UNSUPPORTED, "line-end conversion is not supported");

  ExtractPlan plan;
  if (archive.entries.empty())
    return plan;
  const Selection selection(req.names);
  std::vector<MemberData> data = ReadAllMemberData(file, archive, done);

  std::string destination;
  if (!testing) {
    destination = PrepareDestination(req.destination);
    EntryInfo d = Inspect(destination);
    if (d.kind != EntryKind::Directory && d.kind != EntryKind::Link)
      throw ZipError(DUNZIP_ERR_WRITE, "the destination is not a folder: " + req.destination);
  }
  PathSurvey survey(destination);
  std::map<std::string, size_t> groupOfTarget;
  std::set<std::string> madeFolders;
  uint64_t bytesToWrite = 0;

  for (const ZipEntry &e : archive.entries) {
    std::string callerName = Utf8ToCallerText(e.name);
    if (!selection.Selects(e, callerName, (opt & DUNZIP_OPT_RECURSE) != 0))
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
    m.data = data[e.index];
    m.reportName = std::move(callerName);
    m.weight = (e.isDirectory ? 0 : e.uncompressedSize) + 1;
    m.modifiedTicks = e.modifiedTicks ? *e.modifiedTicks : DosTimeToTicks(e.dosDateTime);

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
        std::vector<std::string> toMake;
        m.targetPath = survey.FolderFor(*parts, parts->size(), toMake);
        AddFolders(plan, madeFolders, toMake);
        m.action = MemberAction::MakeFolder;
      }
      plan.members.push_back(std::move(m));
      continue;
    }

    size_t folderDepth = junkFolders ? 0 : parts->size() - 1;
    std::vector<std::string> toMake;
    m.folderPath = survey.FolderFor(*parts, folderDepth, toMake);
    m.targetPath = m.folderPath + PathSeparator() + parts->back();
    EntryInfo target = Inspect(m.targetPath);
    if (target.kind == EntryKind::Link)
      throw ZipError(DUNZIP_ERR_UNSAFE_NAME, "a link stands at " + m.targetPath);
    if (target.kind == EntryKind::Directory || target.kind == EntryKind::Other)
      throw ZipError(DUNZIP_ERR_WRITE, "a folder stands where a file must go: " + m.targetPath);
    std::string key = FoldNameCase(m.targetPath);
    auto earlier = groupOfTarget.find(key);
    bool exists = target.kind == EntryKind::File || earlier != groupOfTarget.end();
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
    AddFolders(plan, madeFolders, toMake);
    m.action = MemberAction::Write;
    if (earlier != groupOfTarget.end()) {
      m.group = earlier->second;
    } else {
      m.group = plan.groupCount++;
      groupOfTarget[key] = m.group;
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
