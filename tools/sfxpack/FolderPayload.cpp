#include "FolderPayload.h"

#include "AsciiCase.h"
#include "ConfigEntry.h"
#include "EntryNames.h"
#include "PackerError.h"

#include <algorithm>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const char kWorkFolderLibraryName[] = "Dunzip32.dll";

std::string MemberName(const fs::path &relative) {
  std::string name;
  for (const auto &step : relative) {
    const std::string text = step.u8string();
    const std::string problem = PathStepProblem(text);
    if (!problem.empty())
      throw EPackerError("cannot store " + relative.string() + ": the name \"" + text + "\" " +
                         problem);
    name += name.empty() ? text : "/" + text;
  }
  return name;
}

// `exclude` empty when there is nothing to leave out.
bool IsExcluded(const fs::path &path, const fs::path &exclude) {
  std::error_code ec;
  return !exclude.empty() && fs::equivalent(path, exclude, ec);
}

std::string TopLevelName(const std::string &member) {
  std::string top = member.substr(0, member.find('/'));
  return top;
}

} // namespace

std::vector<TFolderMember> ListFolder(const fs::path &folder, const fs::path &exclude) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw EPackerError("--dir " + folder.string() + " is not a folder");
  std::vector<TFolderMember> members;
  std::error_code missing;
  const fs::path excluded = fs::exists(exclude, missing) ? exclude : fs::path();
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path &path = it->path();
    const fs::path relative = path.lexically_relative(folder);
    // The listing's own type where the system gives one: no call per entry
    // but for a link's target.
    const bool isLink = it->is_symlink(ec);
    if (ec)
      break;
    const fs::file_status target =
        isLink ? fs::status(path, ec)
               : fs::file_status(it->is_directory(ec)      ? fs::file_type::directory
                                 : it->is_regular_file(ec) ? fs::file_type::regular
                                                           : fs::file_type::unknown);
    if (isLink && (ec || fs::is_directory(target)))
      throw EPackerError(path.string() + " is a " + (ec ? "dangling link" : "link to a folder") +
                         "; sfxpack stores files and real folders only");
    ec.clear();
    if (IsExcluded(path, excluded))
      continue;
    // A folder gets an entry of its own only when it is empty: the files'
    // paths make the others.
    if (fs::is_directory(target) && fs::is_empty(path, ec))
      members.push_back({MemberName(relative) + "/", path, true});
    else if (fs::is_directory(target))
      MemberName(relative); // its name is checked all the same
    else if (fs::is_regular_file(target))
      members.push_back({MemberName(relative), path, false});
    else
      throw EPackerError(path.string() + " is neither a file nor a folder");
  }
  if (ec)
    throw EPackerError("cannot read the folder " + folder.string() + ": " + ec.message());
  std::sort(members.begin(), members.end(),
            [](const TFolderMember &a, const TFolderMember &b) { return a.Name < b.Name; });
  return members;
}

TFolderPayload MakeFolderPayload(const TFolderPayloadRequest &request) {
  // NormalizedRun has made --run a member's path; a name that no member has
  // (whatever its steps) is refused below.
  const std::string &runMember = request.Launch.File;
  const std::vector<TFolderMember> members = ListFolder(request.Folder, request.Output);
  const bool runFound = std::any_of(members.begin(), members.end(), [&](const TFolderMember &m) {
    return !m.IsFolder && m.Name == runMember;
  });
  if (!runFound)
    throw EPackerError("--run \"" + request.Launch.File + "\" is not a file in " +
                       request.Folder.string());
  for (const TFolderMember &m : members) {
    const std::string top = TopLevelName(m.Name);
    for (const std::string *entry : {&request.ConfigName, &request.ArchiveName})
      if (SameIgnoringCase(top, *entry))
        throw EPackerError("the folder holds \"" + top + "\", the name of the " +
                           (entry == &request.ConfigName ? "configuration" : "archive") +
                           " entry in the work folder; choose another with " +
                           (entry == &request.ConfigName ? "--config-name" : "--archive-name"));
    // A per-user installer loads its engine from the work folder under this name.
    if (request.Launch.PerUser && SameIgnoringCase(top, kWorkFolderLibraryName))
      throw EPackerError("the folder holds \"" + top +
                         "\", where a per-user installer keeps its engine library in the work "
                         "folder; rename or move it");
  }

  TLaunchSettings launch = request.Launch;
  std::replace(launch.File.begin(), launch.File.end(), '/', '\\');

  TFolderPayload payload;
  payload.Config = BuildConfigEntry(launch);
  payload.Members = members;
  return payload;
}
