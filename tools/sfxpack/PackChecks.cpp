#include "PackChecks.h"

#include "AsciiCase.h"
#include "ConfigEntry.h"
#include "ConfigFormat.h"
#include "EngineCommands.h"
#include "EntryNames.h"
#include "PackReport.h"
#include "PackerError.h"
#include "ProfileText.h"
#include "SelfExtractLayout.h"
#include "Utf8.h"

#include "Extract.h"
#include "Fs.h"
#include "MemberName.h"
#include "PageRelease.h"
#include "StubExtractOptions.h"
#include "ZipError.h"
#include "ZipFormat.h"
#include "ZipReader.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The stub's options for every member; testing decodes what the extraction
// would write.
constexpr uint16_t kStubTestOptions =
    TUnzipFlags(kStubAllMembersOptions).Include(TUnzipFlag::TestFlag).ToBits();
constexpr uint64_t kReleaseBatch = 8 * 1024 * 1024;

// The work folder's path that the command starts with: %TEMP%\_TempDir\ or
// a sibling of it, allowed the length of a classic Windows path.
constexpr size_t kWorkFolderAllowance = 260;

// The message box's font (SelfExtractLayout.h): "MS Sans Serif" at 8 points
// is 11 pixels high at 96 DPI, and a line of the edit control takes the
// face's full cell of 13 pixels; its characters average 5 pixels, wider
// letters 6 and more: 6 is the width counted.
constexpr int kLineHeight96 = 13;
constexpr int kCharacterWidth96 = 6;

// Compared with what Extension answers, so entries must be in lower case and start with the dot.
const char *const kStartable[] = {".exe", ".com", ".bat", ".cmd"};

// A letter as Windows compares file names, which folds letter case: the
// small letter of a capital in the Latin, Greek and Cyrillic scripts
// (ASCII, Latin-1, Latin Extended-A, fullwidth Latin), one character for
// one, as NTFS's case table does; every other character as it is.
char16_t FoldedLetter(char16_t c) {
  const auto pairedFromEven = [c](char16_t first, char16_t last) {
    return c >= first && c <= last && (c - first) % 2 == 0;
  };
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ||
      (c >= 0x391 && c <= 0x3AB && c != 0x3A2) || (c >= 0x410 && c <= 0x42F) ||
      (c >= 0xFF21 && c <= 0xFF3A))
    return char16_t(c + 0x20);
  if (c >= 0x400 && c <= 0x40F)
    return char16_t(c + 0x50);
  if ((pairedFromEven(0x100, 0x12F) || pairedFromEven(0x132, 0x137) ||
       pairedFromEven(0x139, 0x148) || pairedFromEven(0x14A, 0x177) ||
       pairedFromEven(0x179, 0x17E)))
    return char16_t(c + 1);
  if (c == 0x178)
    return 0xFF;
  if (c == 0x3C2) // final sigma, a small sigma to Windows
    return 0x3C3;
  return c;
}

std::string FoldedName(const std::string &name) {
  // The engine's names are UTF-8; any other text is compared byte by byte.
  const std::u16string units = Utf8ToUtf16(name).value_or(std::u16string(name.begin(), name.end()));
  std::string key;
  for (char16_t unit : units) {
    const char16_t folded = FoldedLetter(unit);
    key += char(folded & 0xFF);
    key += char(folded >> 8);
  }
  return key;
}

// What Windows compares when it looks up a file: the path without regard to
// letter case.
std::string NameKey(const std::vector<std::string> &path, size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    if (i)
      key += std::string("\\\0", 2);
    key += FoldedName(path[i]);
  }
  return key;
}

std::string Joined(const std::vector<std::string> &path, size_t count, char separator) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += (i ? std::string(1, separator) : std::string()) + path[i];
  return text;
}

[[noreturn]] void Refuse(const TPayloadNames &names, const std::string &why) {
  throw EPackerError(names.ArchiveLabel + ": " + why);
}

[[noreturn]] void EngineRefuses(const TPayloadNames &names, const ZipError &e) {
  const std::string what = e.member().empty() ? "it" : "the member \"" + e.member() + "\"";
  Refuse(names, "the stub's engine would not extract " + what + ": " + EngineResultText(e.code()) +
                    " (" + e.what() + ")");
}

// The run phase names no member when a member's data is at fault; test the
// planned members one at a time to find it.
std::string FailingMember(const ByteView &archive, const ExtractPlan &plan,
                          const ExtractRequest &request) {
  for (const PlannedMember &member : plan.members) {
    ExtractPlan one;
    one.members.push_back(member);
    // The plan for one member has a single group, so the group number from the full plan must
    // become 0.
    one.members.back().group = 0;
    one.groupCount = 1;
    try {
      RunExtraction(archive, one, request);
    } catch (const ZipError &) {
      return member.entry->name;
    }
  }
  // Each member passed when tested alone; the caller then speaks of "a member" without a name.
  return std::string();
}

void CheckWorkFolderPlaces(const TArchiveFacts &facts, const TPayloadNames &names) {
  // A member whose first step takes an entry's name writes over the entry
  // (or cannot be written where the entry's file stands).
  for (const TArchiveMember &m : facts.Members) {
    for (const std::string *entry : {&names.ConfigName, &names.ArchiveName}) {
      if (!SameIgnoringCase(m.Path.front(), *entry))
        continue;
      const bool config = entry == &names.ConfigName;
      Refuse(names, "the member \"" + m.Name + "\" takes the name of the " +
                        (config ? "configuration" : "archive") + " entry \"" + *entry +
                        "\" in the work folder, and the extraction would " +
                        (config ? "replace the configuration" : "fail on the archive it reads") +
                        ": rename the member, or choose another name with " +
                        (config ? "--config-name" : "--archive-name"));
    }
  }
  // Two files of one name in the work folder's eyes: the second replaces
  // the first, and the customer gets one of them.
  std::map<std::string, const TArchiveMember *> files;
  for (const TArchiveMember &m : facts.Members) {
    if (m.IsFolder)
      continue;
    const auto [first, fresh] = files.emplace(NameKey(m.Path, m.Path.size()), &m);
    if (fresh)
      continue;
    if (first->second->Name == m.Name)
      Refuse(names, "the member \"" + m.Name +
                        "\" is in the archive twice: the second would replace the first");
    Refuse(names, "the members \"" + first->second->Name + "\" and \"" + m.Name +
                      "\" differ only in letter case: Windows takes them for one file, and the "
                      "second would replace the first: rename one of them");
  }
  // A file where another member needs a folder: whichever comes first, the
  // other cannot be written.
  std::map<std::string, const TArchiveMember *> folders;
  for (const TArchiveMember &m : facts.Members)
    for (size_t depth = 1; depth <= m.Path.size() - (m.IsFolder ? 0 : 1); ++depth)
      folders.emplace(NameKey(m.Path, depth), &m);
  for (const TArchiveMember &m : facts.Members) {
    if (m.IsFolder)
      continue;
    const auto folder = folders.find(NameKey(m.Path, m.Path.size()));
    if (folder != folders.end())
      Refuse(names, "the member \"" + m.Name + "\" is a file, and \"" + folder->second->Name +
                        "\" needs a folder of that name (in any letter case, as Windows "
                        "compares names): only one of them can be extracted");
  }
}

std::string Extension(const std::string &name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : LowerAscii(name.substr(dot));
}

// Answers an empty text for a file the stub can start, otherwise the rest of a sentence that the
// caller opens with the file's name.
std::string StartableProblem(const std::string &file) {
  // Only the last step is looked at, so a dot in a folder's name does not count. Without a
  // separator, npos + 1 wraps to 0 and the whole name is taken.
  const std::string extension = Extension(file.substr(file.find_last_of("/\\") + 1));
  for (const char *ok : kStartable)
    if (extension == ok)
      return "";
  if (extension == ".msi")
    return "is a Windows Installer package, which the stub cannot start itself: pack a file "
           "install.cmd beside it that holds the line  msiexec /i \"%~dp0" +
           file.substr(file.find_last_of("/\\") + 1) + "\" %*  and give --run install.cmd";
  return "is not a program or batch file (.exe, .com, .bat, .cmd), the only files the stub "
         "can start: wrap it in a .cmd that starts it";
}

// The (first) step of `path` that PathStepProblem finds at fault, with it.
std::string StepProblem(const std::string &path) {
  size_t start = 0;
  // The bound includes path.size() so that an empty step behind a trailing separator is passed
  // like any other; start then moves beyond the size and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos)
      end = path.size();
    const std::string step = path.substr(start, end - start);
    if (step == "..")
      return "leaves the folder (a \"..\" step)";
    if (!step.empty() && step != ".") {
      const std::string problem = PathStepProblem(step);
      if (!problem.empty())
        return "has the step \"" + step + "\", which " + problem;
    }
    start = end + 1;
  }
  // Reached when no single step is at fault although the caller has found the path unusable.
  return "is not a name the work folder can hold";
}

// Words the reason for a path that was already refused. It answers a problem for whatever path it
// gets, so it cannot serve as the test itself.
std::string PlacesProblem(const std::string &path) {
  if (path.empty())
    return "is empty";
  if (path.front() == '/' || path.front() == '\\' || path.find(':') != std::string::npos)
    return "must be a path relative to the folder, without a drive";
  return StepProblem(path);
}

TArchiveFacts TestArchive(const ByteView &archive, const TPayloadNames &names,
                          const RangeDoneFn &done) {
  TArchiveFacts facts;
  ExtractRequest request;
  request.options = kStubTestOptions;
  request.subOptions = kStubSubOptions.ToBits();
  ZipArchive zip;
  try {
    zip = ReadZipArchive(archive);
  } catch (const ZipError &e) {
    EngineRefuses(names, e);
  }
  const ZipEntry *unsafe = nullptr;
  for (const ZipEntry &e : zip.entries) {
    TArchiveMember m;
    m.Name = e.name;
    m.IsFolder = e.isDirectory;
    if (auto path = SafeRelativePath(e.name)) {
      m.Path = std::move(*path);
    } else {
      unsafe = unsafe ? unsafe : &e;
      continue;
    }
    if (m.IsFolder)
      ++facts.Folders;
    else
      ++facts.Files, facts.Bytes += e.uncompressedSize;
    facts.Members.push_back(std::move(m));
  }
  facts.Methods = FileMethods(zip.entries);
  // Before the engine's plan, which refuses a file and a folder of one name
  // too: these words name both members, in Windows' letter case rule
  // wherever sfxpack runs. An unsafe name is the plan's to refuse.
  CheckWorkFolderPlaces(facts, names);
  ExtractPlan plan;
  try {
    plan = PlanExtraction(archive, zip, request, done);
  } catch (const ZipError &e) {
    EngineRefuses(names, e);
  }
  if (unsafe)
    Refuse(names, "the stub's engine refuses the member name \"" + unsafe->name + "\"");
  try {
    RunExtraction(archive, plan, request, done);
  } catch (const ZipError &e) {
    if (e.code() != DUNZIP_ERR_CHECKSUM && e.code() != DUNZIP_ERR_FORMAT &&
        e.code() != DUNZIP_ERR_UNSUPPORTED)
      EngineRefuses(names, e);
    const std::string member = FailingMember(archive, plan, request);
    Refuse(names, (member.empty() ? std::string("a member") : "the member \"" + member + "\"") +
                      " would not extract: " + EngineResultText(e.code()) + " (" + e.what() + ")");
  }
  return facts;
}

} // namespace

std::string FileMethods(const std::vector<ZipEntry> &entries) {
  std::map<uint16_t, uint64_t> counts;
  for (const ZipEntry &e : entries)
    if (!e.isDirectory)
      ++counts[e.method];
  std::vector<std::pair<uint64_t, uint16_t>> byCount;
  for (const auto &[method, count] : counts)
    byCount.push_back({count, method});
  std::sort(byCount.begin(), byCount.end(),
            [](const auto &a, const auto &b) { return a.first > b.first; });
  std::string text;
  for (const auto &[count, method] : byCount) {
    const char *name = method == zipfmt::kMethodStored    ? "stored"
                       : method == zipfmt::kMethodDeflate ? "Deflate"
                       : method == zipfmt::kMethodLzma    ? "LZMA"
                                                          : nullptr;
    text += (text.empty() ? "" : ", ") + Thousands(count) + " " +
            (name ? name : "method " + std::to_string(method));
  }
  return text;
}

TArchiveFacts CheckArchive(const ByteView &archive, const TPayloadNames &names) {
  // The archive is already in memory here, so there are no mapped pages to release and no callback
  // is needed.
  return TestArchive(archive, names, nullptr);
}

TArchiveFacts CheckArchiveFile(const fs::path &archive, const TPayloadNames &names) {
  return CheckArchiveInFile(archive, 0, -1, names);
}

TArchiveFacts CheckArchiveInFile(const fs::path &file, int64_t offset, int64_t size,
                                 const TPayloadNames &names) {
  std::optional<MappedFile> mapped;
  try {
    mapped.emplace(MappedFile::Open(file.u8string()));
  } catch (const ZipError &e) {
    throw EPackerError("cannot read the archive " + file.string() + ": " + e.what());
  }
  const ByteView whole = mapped->View();
  // A negative size asks for everything behind the offset: in a file of 1000 bytes, offset 200
  // gives 800. Offset 1200 would give -200, which the check below refuses.
  if (size < 0)
    size = int64_t(whole.size()) - offset;
  if (offset < 0 || size < 0 || !whole.Holds(uint64_t(offset), uint64_t(size)))
    throw EPackerError("cannot read the archive " + file.string() + ": it is shorter than written");
  BatchedPageRelease pages(*mapped, kReleaseBatch);
  return TestArchive(whole.Sub(uint64_t(offset), uint64_t(size)), names,
                     [&pages, offset](uint64_t at, uint64_t length) {
                       // The engine counts from the start of the archive and the mapping from the
                       // start of the file: with an offset of 5000, position 100 becomes 5100.
                       pages.Done(uint64_t(offset) + at, length);
                     });
}

std::string LaunchNameProblem(const std::string &file, bool unicodeEntry) {
  // UTF-16 text reads the same under any code page, so the name needs no check.
  if (unicodeEntry)
    return "";
  for (unsigned char c : file)
    if (c >= 0x80)
      return "holds characters beyond ASCII in an entry of 8-bit text; the stub reads such an "
             "entry in the ANSI code page of the machine it runs on, so the name would not match "
             "the extracted file on every machine (give the program an ASCII name, or write the "
             "entry as UTF-16LE text with its byte-order mark)";
  return "";
}

TLaunchFacts CheckConfiguration(const std::string &config, const TArchiveFacts &archive,
                                const TPayloadNames &names, bool windowShown,
                                std::vector<std::string> &warnings) {
  // The stub reads an entry as Unicode when it begins with the UTF-16LE mark,
  // and hands any other to the system's profile functions as ANSI text; what
  // they make of UTF-16BE is the system's (wine decodes it and finds the
  // program, the ANSI reading here finds nothing). Refused, so that no
  // installer ships whose program depends on that.
  if (config.compare(0, 2, "\xFE\xFF") == 0)
    throw EPackerError(names.ConfigLabel +
                       " is UTF-16BE text (it begins with the byte-order mark FE FF), which the "
                       "stub does not read as Unicode: write it as UTF-16LE text with its "
                       "byte-order mark (FF FE), or as 8-bit text");
  const TProfileText profile(config);
  const bool unicode = cfg::IsUnicodeEntry(config);
  TLaunchFacts facts;
  facts.File = profile.Value(cfg::kLaunchSection, cfg::kFileKey).value_or("");
  facts.Arguments = profile.Value(cfg::kLaunchSection, cfg::kArgKey).value_or("");
  const std::vector<std::string> lines = profile.MessageLines();
  facts.MessageLines = lines.size();
  const std::string label = names.ConfigLabel + ": ";

  auto checkLength = [&](const std::string &value, const std::string &what) {
    const size_t length = StubLength(value, unicode);
    if (length > cfg::kMaxValueLength)
      throw EPackerError(label + what + " is " + std::to_string(length) +
                         (unicode ? " characters" : " bytes") +
                         " long; the stub reads at most 2047 of it");
  };
  checkLength(facts.File, "[Launch] File");
  // The stub reads an ANSI entry's ARG whole; the command's length below is
  // its limit there.
  if (unicode)
    checkLength(facts.Arguments, "[Launch] ARG");
  for (const std::string &line : lines)
    checkLength(line, "a [Message] line");
  checkLength(profile.Value(cfg::kWindowSection, cfg::kCaptionKey).value_or(""),
              "[Window] Caption");

  if (facts.File.empty()) {
    warnings.push_back(names.ConfigLabel +
                       " names no program ([Launch] File): the installer extracts the files, "
                       "starts nothing and removes them again");
  } else {
    const std::string what = label + "[Launch] File \"" + facts.File + "\" ";
    const std::string nameProblem = LaunchNameProblem(facts.File, unicode);
    if (!nameProblem.empty())
      throw EPackerError(what + nameProblem);
    const auto path = SafeRelativePath(facts.File);
    if (!path)
      throw EPackerError(what + PlacesProblem(facts.File));
    const std::string startable = StartableProblem(facts.File);
    if (!startable.empty())
      throw EPackerError(what + startable);
    const std::string key = NameKey(*path, path->size());
    const TArchiveMember *found = nullptr;
    for (const TArchiveMember &m : archive.Members)
      if (NameKey(m.Path, m.Path.size()) == key && (!found || found->IsFolder))
        found = &m;
    if (!found)
      throw EPackerError(what + "is not a file in " + names.ArchiveLabel);
    if (found->IsFolder)
      throw EPackerError(what + "is a folder in " + names.ArchiveLabel + ", not a file");
    // The stub starts "WORKDIR\FILE" ARG: quoted path, a blank, the arguments.
    const size_t command = 2 + kWorkFolderAllowance + StubLength(facts.File, unicode) +
                           (facts.Arguments.empty() ? 0 : 1 + StubLength(facts.Arguments, unicode));
    if (command > cfg::kMaxCommandLine)
      throw EPackerError(label + "the command to start would be up to " + std::to_string(command) +
                         " characters long; Windows starts at most " +
                         std::to_string(cfg::kMaxCommandLine));
  }

  size_t rows = 0;
  for (const std::string &line : lines) {
    size_t characters = 0;
    for (unsigned char c : line)
      characters += (c & 0xC0) != 0x80; // UTF-8 continuation bytes are no characters
    rows += std::max<size_t>(1, (characters + size_t(MessageBoxColumns()) - 1) /
                                    size_t(MessageBoxColumns()));
  }
  if (windowShown && rows > size_t(MessageBoxRows()))
    warnings.push_back(names.ConfigLabel + ": the " + std::to_string(lines.size()) +
                       " message lines take about " + std::to_string(rows) +
                       " lines of the window, which shows " + std::to_string(MessageBoxRows()) +
                       " of about " + std::to_string(MessageBoxColumns()) +
                       " characters each: the rest is cut off");
  return facts;
}

std::string NormalizedRun(const std::string &run) {
  const auto path = SafeRelativePath(run);
  if (!path || run.front() == '/' || run.front() == '\\')
    throw EPackerError("--run \"" + run + "\" " + PlacesProblem(run));
  // The entry that sfxpack writes is Unicode when its text is UTF-8.
  const std::string problem = LaunchNameProblem(run, IsValidUtf8(run));
  if (!problem.empty())
    throw EPackerError("--run \"" + run + "\" " + problem);
  return Joined(*path, path->size(), '/');
}

void CheckStartableRun(const std::string &run, const fs::path &folder) {
  std::error_code ec;
  // A missing file or a folder is not judged here; CheckConfiguration has its own refusals for a
  // launch file that the archive lacks or holds as a folder.
  if (!fs::is_regular_file(folder / fs::u8path(run), ec))
    return;
  const std::string problem = StartableProblem(run);
  if (!problem.empty())
    throw EPackerError("--run \"" + run + "\" " + problem);
}

void CheckOutputFolder(const fs::path &output) {
  const fs::path folder = output.parent_path();
  // A bare file name has no parent part and goes to the current folder.
  if (folder.empty())
    return;
  std::error_code ec;
  // Passing `ec` keeps a failed lookup from throwing a filesystem_error, so the refusals below
  // come as EPackerError.
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status))
    throw EPackerError("cannot write " + output.string() + ": the folder " + folder.string() +
                       " does not exist");
  if (!fs::is_directory(status))
    throw EPackerError("cannot write " + output.string() + ": " + folder.string() +
                       " is not a folder");
}

// The division drops a row that would show only in part: a height of 100 gives 7 rows, as 7 x 13 =
// 91.
int MessageBoxRows() { return layout::kMmMsg.Height / kLineHeight96; }

// CheckConfiguration divides by this number, so the layout's width must be at least
// kCharacterWidth96.
int MessageBoxColumns() { return layout::kMmMsg.Width / kCharacterWidth96; }
