// sfxpack: packs installers (a stub, the payload container, the trailer),
// lists their containers, and tests or extracts the archive they carry.
#include "CommandLine.h"
#include "EngineCommands.h"
#include "FolderPayload.h"
#include "List.h"
#include "Pack.h"
#include "PackerError.h"
#include "ParallelDeflate.h"
#include "SystemQueries.h"
#include "ToolPaths.h"
#include "ZipWriter.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>

namespace fs = std::filesystem;

namespace {

// A default input beside sfxpack: named in the message when it is missing.
fs::path BesideTool(const std::optional<std::string> &given, const char *name, const char *option) {
  if (given)
    return *given;
  const fs::path folder = ToolFolder();
  const fs::path path = folder / name;
  std::error_code ec;
  if (folder.empty() || !fs::is_regular_file(path, ec))
    throw EPackerError(std::string("no ") + name + " beside sfxpack (" +
                       (folder.empty() ? "its folder is unknown" : path.string()) + "); give " +
                       option);
  return path;
}

std::optional<int64_t> ParseMtime(const std::string &text, const char *source) {
  errno = 0;
  char *end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 315532800 || value > 4354819199LL)
    throw EPackerError(std::string(source) + " \"" + text +
                       "\" is not a Unix time between 1980 and 2107 (what a ZIP date can hold)");
  return value;
}

std::optional<int64_t> FixedMtime(const TCommandLine &c) {
  if (c.Mtime)
    return ParseMtime(*c.Mtime, "--mtime");
  if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
    return ParseMtime(epoch, "SOURCE_DATE_EPOCH");
  return std::nullopt;
}

// A whole number from `lowest` to `highest`.
long ParseCount(const std::string &text, const char *option, long lowest, long highest) {
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < lowest || value > highest)
    throw EPackerError(std::string(option) + " \"" + text + "\" is not a number from " +
                       std::to_string(lowest) + " to " + std::to_string(highest));
  return value;
}

int Pack(const TCommandLine &c) {
  TPackRequest request;
  request.Output = c.Output;
  request.Stub = BesideTool(c.Stub, kDefaultStubName, "--stub STUB");
  request.Library = BesideTool(c.Library, kDefaultLibraryName, "--library LIB");
  request.ShowWindow = c.ShowWindow;
  request.AlignForSigning = !c.NoAlign;
  if (c.Dir.empty()) {
    request.Config.File = c.Config;
    request.Archive.File = c.Archive;
    request.ConfigName = c.ConfigName.value_or(DefaultEntryName(c.Config));
    request.ArchiveName = c.ArchiveName.value_or(DefaultEntryName(c.Archive));
  } else {
    TFolderPayloadRequest folder;
    folder.Folder = c.Dir;
    folder.Output = c.Output;
    folder.Run = c.Run;
    folder.Arguments = c.Args;
    folder.Messages = c.Messages;
    folder.ConfigName = request.ConfigName = c.ConfigName.value_or("Self.cfg");
    folder.ArchiveName = request.ArchiveName = c.ArchiveName.value_or("Payload.zip");
    folder.Zip.FixedMtime = FixedMtime(c);
    folder.Zip.ShowProgress = true;
    if (c.Level)
      folder.Zip.Level = int(ParseCount(*c.Level, "--level", 0, kMaxLevel));
    folder.Zip.Threads =
        c.Threads ? unsigned(ParseCount(*c.Threads, "--threads", 1, 1024)) : UsableCpuCount();
    TFolderPayload payload = MakeFolderPayload(folder);
    request.Config.Bytes = std::move(payload.Config);
    request.Archive.Writer = [&](TOutputFile &out, int64_t limit) {
      return WriteFolderArchive(payload.Members, folder.Zip, out, limit);
    };
    PackInstaller(request);
    return kExitSuccess;
  }
  PackInstaller(request);
  return kExitSuccess;
}

fs::path EngineLibrary(const TCommandLine &c) {
  return c.Library ? fs::path(*c.Library) : DefaultEngineLibrary();
}

int Run(const TCommandLine &c) {
  switch (c.Command) {
  case TCommand::Help:
    std::cout << kUsage;
    return kExitSuccess;
  case TCommand::Version:
    std::cout << "sfxpack " SFX_VERSION "\n";
    return kExitSuccess;
  case TCommand::List:
    return ListContainer(c.File, std::cout);
  case TCommand::Test:
    return RunTestCommand(c.File, EngineLibrary(c).string());
  case TCommand::Extract:
    return RunExtractCommand(c.File, c.Destination, EngineLibrary(c).string());
  case TCommand::Pack:
    return Pack(c);
  }
  return kExitRefused;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::cerr << kUsage;
    return kExitRefused;
  }
  try {
    return Run(ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc)));
  } catch (const EPackerError &e) {
    std::cerr << "sfxpack: " << e.what() << "\n";
    return e.ExitCode();
  } catch (const std::bad_alloc &) {
    std::cerr << "sfxpack: out of memory\n";
    return kExitRefused;
  } catch (const std::exception &e) {
    std::cerr << "sfxpack: " << e.what() << "\n";
    return kExitRefused;
  }
}
