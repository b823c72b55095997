#include "PackCommand.h"

#include "CommandLine.h"
#include "ConfigEntry.h"
#include "FileStream.h"
#include "FolderPayload.h"
#include "LzmaMember.h"
#include "Pack.h"
#include "PackChecks.h"
#include "PackReport.h"
#include "PackerError.h"
#include "ParallelDeflate.h"
#include "StubBranding.h"
#include "StubManifest.h"
#include "SystemQueries.h"
#include "ToolPaths.h"
#include "ZipWriter.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

TZipMethod ZipMethod(const TCommandLine &c) {
  if (!c.Method || *c.Method == "deflate")
    return TZipMethod::Deflate;
  if (*c.Method == "lzma")
    return TZipMethod::Lzma;
  throw EPackerError("--method \"" + *c.Method + "\" is neither deflate nor lzma");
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
    branding.Icon = fs::u8path(*c.Icon);
  for (const std::string &assignment : c.VersionInfo)
    AddVersionString(branding.Version, assignment);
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

} // namespace

int RunPackCommand(const TCommandLine &c) {
  TPackReport report(c.Quiet);
  // The command line's paths are UTF-8 text on every platform (ArgumentText.h).
  const fs::path output = fs::u8path(c.Output);
  const fs::path configFile = fs::u8path(c.Config), archiveFile = fs::u8path(c.Archive);
  const fs::path dir = fs::u8path(c.Dir);
  CheckOutputFolder(output);
  const TBranding branding = Branding(c);
  TPackRequest request;
  request.Output = output;
  request.Stub = PackInput(c.Stub, c.Target, kDefaultStubName, "--stub STUB");
  request.Library = PackInput(c.Library, c.Target, kDefaultLibraryName, "--library LIB");
  request.ShowWindow = c.ShowWindow;
  request.AlignForSigning = !c.NoAlign;
  const bool folder = !c.Dir.empty();
  request.ConfigName = c.ConfigName.value_or(folder ? "Self.cfg" : DefaultEntryName(configFile));
  request.ArchiveName =
      c.ArchiveName.value_or(folder ? "Payload.zip" : DefaultEntryName(archiveFile));
  const TPayloadNames names = {folder ? "the archive of " + c.Dir : c.Archive,
                               folder ? "the configuration" : c.Config, request.ConfigName,
                               request.ArchiveName};
  CheckPackFrame(request);

  // Everything that needs no payload comes first, so that a fault of it
  // shows before a large folder is compressed or a large archive tested.
  std::string config;
  if (!folder) {
    config = ReadConfiguration(configFile);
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
        (archive.Methods.empty() ? "" : " (" + archive.Methods + ")") + ", " +
        Counted(archive.Folders, "folder") + ", " + Thousands(archive.Bytes) + " bytes");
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
    request.Config.File = configFile;
    request.Archive.File = archiveFile;
    PartSize(request.Archive, "the archive");
    archive = CheckArchiveFile(archiveFile, names);
    checkConfiguration();
  } else {
    payloadRequest.Folder = dir;
    payloadRequest.Output = output;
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
    payloadRequest.Zip.Method = ZipMethod(c);
    const bool lzma = payloadRequest.Zip.Method == TZipMethod::Lzma;
    payloadRequest.Zip.Level =
        c.Level ? int(ParseCount(*c.Level, lzma ? "--level (LZMA)" : "--level", 0,
                                 lzma ? kLzmaMaxLevel : kMaxLevel))
                : lzma ? kDefaultLzmaLevel
                       : kDefaultLevel;
    payloadRequest.Zip.Threads =
        c.Threads ? unsigned(ParseCount(*c.Threads, "--threads", 1, 1024)) : UsableCpuCount();
    CheckStartableRun(payloadRequest.Launch.File, dir);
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
