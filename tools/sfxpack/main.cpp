// sfxpack: packs installers (a stub, the payload container, the trailer),
// lists their containers, and tests or extracts the archive they carry.
#include "ArgumentText.h"
#include "CommandLine.h"
#include "ConfigEntry.h"
#include "EngineCommands.h"
#include "FileStream.h"
#include "FolderPayload.h"
#include "List.h"
#include "Pack.h"
#include "PackChecks.h"
#include "PackReport.h"
#include "PackerError.h"
#include "ShownText.h"
#include "ParallelDeflate.h"
#include "StubBranding.h"
#include "StubManifest.h"
#include "SystemQueries.h"
#include "ToolPaths.h"
#include "ZipWriter.h"


#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>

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

std::string ReadConfiguration(const fs::path &file) {
  const int64_t size = PartSize({file, std::nullopt, nullptr}, "the configuration");
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (int64_t(text.size()) != size)
    throw EPackerError("cannot read the configuration " + file.string());
  return text;
}

TBranding Branding(const TCommandLine &c) {
  TBranding branding;
  if (c.Icon)
    branding.Icon = *c.Icon;
  for (const std::string &assignment : c.VersionInfo)
    AddVersionString(branding.Version, ArgumentAsUtf8(assignment));
  return branding;
}

// "an icon of 3 images and version information"
std::string BrandingText(const TBranding &branding, size_t iconImages) {
  std::string what;
  if (branding.Icon)
    what = "an icon of " + Counted(iconImages, "image");
  if (!branding.Version.Values.empty())
    what += std::string(what.empty() ? "" : " and ") + "version information";
  return what;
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
  TPackReport report(c.Quiet);
  CheckOutputFolder(c.Output);
  const TBranding branding = Branding(c);
  TPackRequest request;
  request.Output = c.Output;
  request.Stub = BesideTool(c.Stub, kDefaultStubName, "--stub STUB");
  request.Library = BesideTool(c.Library, kDefaultLibraryName, "--library LIB");
  request.ShowWindow = c.ShowWindow;
  request.AlignForSigning = !c.NoAlign;
  const bool folder = !c.Dir.empty();
  request.ConfigName = c.ConfigName.value_or(folder ? "Self.cfg" : DefaultEntryName(c.Config));
  request.ArchiveName =
      c.ArchiveName.value_or(folder ? "Payload.zip" : DefaultEntryName(c.Archive));
  const TPayloadNames names = {folder ? "the archive of " + c.Dir : c.Archive,
                               folder ? "the configuration" : c.Config, request.ConfigName,
                               request.ArchiveName};
  CheckPackFrame(request);

  // Everything that needs no payload comes first, so that a fault of it
  // shows before a large folder is compressed or a large archive tested.
  std::string config;
  if (!folder) {
    config = ReadConfiguration(c.Config);
    // A manifest without the rights to the system folder, over an entry that
    // would still install the library there, fails on the user's machine.
    if (c.PerUser && !EntryAsksPerUser(config))
      throw EPackerError("--per-user needs [Options] PerUser=1 in the configuration entry " +
                         c.Config + ", or the installer would still write into the system folder");
  }
  std::vector<std::string> warnings;
  if (!branding.Empty()) {
    TBrandedStub branded = BrandStub(request.Stub, branding);
    warnings = std::move(branded.Warnings);
    report.Phase("branded the stub with " + BrandingText(branding, branded.IconImages) + ": " +
                 Thousands(branded.Image.size()) + " bytes");
    request.StubBytes = std::move(branded.Image);
  }

  // The archive's facts against the configuration, once the archive is tested.
  TArchiveFacts archive;
  auto checkConfiguration = [&] {
    report.Phase(
        "tested the archive as the stub's engine extracts it: " + Counted(archive.Files, "file") +
        ", " + Counted(archive.Folders, "folder") + ", " + Thousands(archive.Bytes) + " bytes");
    const TLaunchFacts launch =
        CheckConfiguration(config, archive, names, request.ShowWindow, warnings);
    report.Phase(launch.File.empty()
                     ? std::string("checked the configuration: it starts nothing")
                     : "checked the configuration: it starts \"" + launch.File + "\"" +
                           (launch.Arguments.empty() ? "" : " " + launch.Arguments));
    for (const std::string &warning : warnings)
      report.Warning(warning);
  };

  TFolderPayloadRequest payloadRequest;
  TFolderPayload payload;
  if (!folder) {
    request.Config.File = c.Config;
    request.Archive.File = c.Archive;
    PartSize(request.Archive, "the archive");
    archive = CheckArchiveFile(c.Archive, names);
    checkConfiguration();
  } else {
    payloadRequest.Folder = c.Dir;
    payloadRequest.Output = c.Output;
    TLaunchSettings &launch = payloadRequest.Launch;
    launch.File = NormalizedRun(c.Run);
    launch.Arguments = c.Args;
    launch.Messages = c.Messages;
    launch.Caption = c.Caption;
    launch.PassExitCode = c.PassExitCode;
    launch.PassArgs = c.PassArgs;
    launch.WaitAll = c.WaitAll;
    launch.PerUser = c.PerUser;
    payloadRequest.ConfigName = request.ConfigName;
    payloadRequest.ArchiveName = request.ArchiveName;
    payloadRequest.Zip.FixedMtime = FixedMtime(c);
    payloadRequest.Zip.ShowProgress = report.ShowProgress();
    if (c.Level)
      payloadRequest.Zip.Level = int(ParseCount(*c.Level, "--level", 0, kMaxLevel));
    payloadRequest.Zip.Threads =
        c.Threads ? unsigned(ParseCount(*c.Threads, "--threads", 1, 1024)) : UsableCpuCount();
    CheckStartableRun(payloadRequest.Launch.File, c.Dir);
    payload = MakeFolderPayload(payloadRequest);
    config = payload.Config;
    request.Config.Bytes = payload.Config;
    // The archive is compressed straight into the installer, then tested
    // there before the installer is renamed into place.
    request.Archive.Writer = [&](TOutputFile &out, int64_t limit) {
      return WriteFolderArchive(payload.Members, payloadRequest.Zip, out, limit);
    };
    request.CheckWritten = [&](const fs::path &file, int64_t offset, int64_t size) {
      report.Phase("made the archive of " + c.Dir + ": " + Thousands(uint64_t(size)) + " bytes");
      archive = CheckArchiveInFile(file, offset, size, names);
      checkConfiguration();
    };
  }
  // The manifest is patched on the stub as branded: the patch moves nothing
  // and computes the final image's checksum anew.
  if (c.PerUser)
    request.StubBytes = WithInvokerManifest(
        request.StubBytes ? std::move(*request.StubBytes) : ReadInputFile(request.Stub, "the stub"),
        "the stub " + request.Stub.string());
  const int64_t size = PackInstaller(request);
  report.Phase("wrote " + c.Output + ": " + Thousands(uint64_t(size)) + " bytes");
  report.Summary(c.Output, archive.Files, archive.Bytes, uint64_t(size));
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
    std::cerr << "sfxpack: " << shown_text::Escaped(e.what()) << "\n";
    return e.ExitCode();
  } catch (const std::bad_alloc &) {
    std::cerr << "sfxpack: out of memory\n";
    return kExitRefused;
  } catch (const std::exception &e) {
    std::cerr << "sfxpack: " << shown_text::Escaped(e.what()) << "\n";
    return kExitRefused;
  }
}
