#include "CommandLine.h"

#include "PackerError.h"
#include "ToolPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>

const char *const kUsage =
    "Usage:\n"
    "  sfxpack -o OUT --config CFG --archive ZIP [--target x64|x86] [--stub STUB]\n"
    "          [--library LIB] [--show-window] [--config-name NAME] [--archive-name NAME]\n"
    "          [--no-align] [--per-user] [--icon ICO] [--version-info KEY=VALUE]...\n"
    "          [--quiet]\n"
    "  sfxpack -o OUT --dir DIR --run PROGRAM [--args ARGS] [--message LINE]...\n"
    "          [--caption TEXT] [--pass-exit-code] [--pass-args] [--wait-all]\n"
    "          [--per-user] [--mtime SECONDS] [--method deflate|lzma] [--level N]\n"
    "          [--threads N] [--target x64|x86] [--stub STUB] [--library LIB]\n"
    "          [--show-window] [--config-name NAME] [--archive-name NAME] [--no-align]\n"
    "          [--icon ICO] [--version-info KEY=VALUE]... [--quiet]\n"
    "  sfxpack --list FILE\n"
    "  sfxpack --test FILE [--library ENGINE]\n"
    "  sfxpack --extract FILE DIR [--library ENGINE]\n"
    "  sfxpack --help | --version\n"
    "\n"
    "Packs an installer: the stub, then the payload container (the engine library,\n"
    "the configuration entry and the ZIP archive), then the trailer. Before it\n"
    "writes, sfxpack tests the archive as the stub's engine will extract it and\n"
    "checks that [Launch] File is a program in it; it refuses what would not\n"
    "extract or start. --stub and --library default to the installed\n"
    "SelfExtract.exe and Dunzip32.dll of --target (x64 when not given), or in a\n"
    "build tree to those beside sfxpack; entry names default to the files' base\n"
    "names (Self.cfg and Payload.zip with --dir).\n"
    "\n"
    "  -o OUT              the installer to write (through a temporary file)\n"
    "  --config CFG        the configuration entry's file (INI text)\n"
    "  --archive ZIP       the ZIP archive to carry\n"
    "  --dir DIR           make the archive from DIR instead (sorted, deterministic)\n"
    "  --run PROGRAM       the program in DIR to start after extraction ([Launch] File)\n"
    "  --args ARGS         its arguments ([Launch] ARG)\n"
    "  --message LINE      a line of the progress window's message; repeat for more\n"
    "  --caption TEXT      the progress window's title ([Window] Caption); default\n"
    "                      \"SelfExtract\"\n"
    "  --pass-exit-code    end with the launched program's exit code ([Options])\n"
    "  --pass-args         pass the installer's own arguments on, behind ARGS\n"
    "  --wait-all          clean up only when every process the program starts has ended\n"
    "  --per-user          ask for no administrator rights; the engine library stays\n"
    "                      in the work folder, never in the system folder\n"
    "  --mtime SECONDS     one modification time (Unix time, UTC) for every member;\n"
    "                      default: $SOURCE_DATE_EPOCH if set, else each file's own\n"
    "  --method M          deflate (default; every ZIP reader takes it) or lzma\n"
    "                      (ZIP method 14: smaller, slower to pack and to extract)\n"
    "  --level N           deflate: 0 (store) to 12 (smallest), default 7; 10 makes\n"
    "                      archives 2 to 3% smaller in 4 times the time.\n"
    "                      lzma: xz's presets 0 (fastest) to 9 (smallest), default 9\n"
    "  --threads N         compress on N threads; default: every CPU. The archive is\n"
    "                      the same whatever the number\n"
    "  --target x64|x86    pack the installed stub and library of that architecture\n"
    "  --stub STUB         the stub to pack, in place of the installed one\n"
    "  --library LIB       the engine library to pack (or, with --test and --extract,\n"
    "                      to load), in place of the installed one\n"
    "  --show-window       show the progress window (flag byte 1); default silent\n"
    "  --config-name NAME  the configuration entry's name in the work folder\n"
    "  --archive-name NAME the archive entry's name in the work folder\n"
    "  --no-align          write the trailer directly behind the archive; by default up\n"
    "                      to 7 zero bytes come first so that the file can be signed\n"
    "  --icon ICO          the installer's icon: every image of the .ico file\n"
    "  --version-info KEY=VALUE  the installer's version information in place of the\n"
    "                      stub's; repeat for each of ProductName, CompanyName,\n"
    "                      FileDescription, FileVersion, ProductVersion,\n"
    "                      LegalCopyright, OriginalFilename, ...\n"
    "  --quiet             print errors only (no phase lines, warnings or summary)\n"
    "  --list FILE         print the container's layout\n"
    "  --test FILE         check the archive that FILE carries (or a plain .zip)\n"
    "  --extract FILE DIR  extract that archive into DIR\n"
    "\n"
    "Text beyond ASCII (UTF-8 on the command line) makes the configuration entry\n"
    "UTF-16LE text with a byte-order mark, which the stub reads as Unicode.\n"
    "\n"
    "An installer holds at most 2147483647 bytes (2 GiB - 1): the container's sizes\n"
    "and offsets are signed 32-bit fields. --dir stops as soon as its archive passes\n"
    "what the stub, library and configuration leave of that.\n"
    "\n"
    "Exit codes: 0 success; 1 no container or an archive fault; 2 usage, refused\n"
    "input or I/O failure (no output file is left behind).\n";

namespace {

// Being [[noreturn]], it lets callers go on without a return of their own, as the value lambda in
// ParseCommandLine does after a missing value.
[[noreturn]] void Refuse(const std::string &message) {
  throw EPackerError(message + " (see sfxpack --help)");
}

// A single-valued option given again would silently take the place of the
// first value.
[[noreturn]] void RefuseTwice(const std::string &option) {
  Refuse(option + " is given more than once; give it once (only --message and --version-info "
                  "repeat)");
}

// Takes a non-empty string to mean that the option was given. That holds for --config and
// --archive because ParseCommandLine refuses empty values for them.
void RequireEmpty(const std::string &value, const char *option, const char *why) {
  if (!value.empty())
    Refuse(std::string(option) + " " + why);
}

// Any Unix time: the archive writer holds it to the years a ZIP date can
// hold, as it does a file's own time.
std::optional<int64_t> ParseMtime(const std::string &text, const char *source) {
  errno = 0;
  char *end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0)
    throw EPackerError(std::string(source) + " \"" + text +
                       "\" is not a Unix time (a whole number of seconds since 1970)");
  return value;
}

void CheckPack(const TCommandLine &c) {
  if (c.Output.empty())
    Refuse("-o OUT is missing");
  if (c.Target && !IsTarget(*c.Target))
    Refuse("--target \"" + *c.Target + "\" is not x64 or x86");
  if (!c.Dir.empty()) {
    RequireEmpty(c.Config, "--config", "does not go with --dir (sfxpack writes the configuration)");
    RequireEmpty(c.Archive, "--archive", "does not go with --dir");
    if (c.Run.empty())
      Refuse("--dir needs --run PROGRAM");
    return;
  }
  if (!c.Run.empty() || !c.Args.empty() || !c.Messages.empty() || c.Mtime || c.Method ||
      c.Level || c.Threads)
    Refuse("--run, --args, --message, --mtime, --method, --level and --threads go with --dir");
  if (!c.Caption.empty() || c.PassExitCode || c.PassArgs || c.WaitAll)
    Refuse("--caption, --pass-exit-code, --pass-args and --wait-all go with --dir; with "
           "--config, write [Window] Caption= or [Options] PassExitCode=1, PassArgs=1, "
           "WaitAll=1 into the entry");
  if (c.Config.empty() || c.Archive.empty())
    Refuse("give --config CFG and --archive ZIP, or --dir DIR and --run PROGRAM");
}

} // namespace

long ParseCount(const std::string &text, const char *option, long lowest, long highest) {
  errno = 0;
  char *end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < lowest || value > highest)
    throw EPackerError(std::string(option) + " \"" + text + "\" is not a number from " +
                       std::to_string(lowest) + " to " + std::to_string(highest));
  return value;
}

std::optional<int64_t> FixedMtime(const TCommandLine &c) {
  if (c.Mtime)
    return ParseMtime(*c.Mtime, "--mtime");
  if (const char *epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
    return ParseMtime(epoch, "SOURCE_DATE_EPOCH");
  return std::nullopt;
}

TCommandLine ParseCommandLine(const std::vector<std::string> &arguments) {
  TCommandLine c;
  const std::map<std::string, std::string TCommandLine::*> values = {
      {"-o", &TCommandLine::Output},       {"--output", &TCommandLine::Output},
      {"--config", &TCommandLine::Config}, {"--archive", &TCommandLine::Archive},
      {"--dir", &TCommandLine::Dir},       {"--run", &TCommandLine::Run},
      {"--args", &TCommandLine::Args},     {"--caption", &TCommandLine::Caption},
  };
  const std::map<std::string, std::optional<std::string> TCommandLine::*> optionalValues = {
      {"--stub", &TCommandLine::Stub},
      {"--library", &TCommandLine::Library},
      {"--config-name", &TCommandLine::ConfigName},
      {"--archive-name", &TCommandLine::ArchiveName},
      {"--mtime", &TCommandLine::Mtime},
      {"--icon", &TCommandLine::Icon},
      {"--method", &TCommandLine::Method},
      {"--level", &TCommandLine::Level},
      {"--threads", &TCommandLine::Threads},
      {"--target", &TCommandLine::Target},
  };
  const std::map<std::string, bool TCommandLine::*> flags = {
      {"--show-window", &TCommandLine::ShowWindow},
      {"--no-align", &TCommandLine::NoAlign},
      {"--pass-exit-code", &TCommandLine::PassExitCode},
      {"--pass-args", &TCommandLine::PassArgs},
      {"--wait-all", &TCommandLine::WaitAll},
      {"--per-user", &TCommandLine::PerUser},
  };
  std::vector<std::string TCommandLine::*> givenValues;
  std::optional<TCommand> command;
  auto setCommand = [&](TCommand next, const std::string &option) {
    if (command && *command == next)
      RefuseTwice(option);
    if (command)
      Refuse(option + " does not go with the command already given");
    command = next;
  };

  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string option = arguments[i];
    std::optional<std::string> inlineValue;
    if (option.rfind("--", 0) == 0) {
      const size_t eq = option.find('=');
      if (eq != std::string::npos) {
        inlineValue = option.substr(eq + 1);
        option.resize(eq);
      }
    }
    auto value = [&]() -> std::string {
      if (inlineValue)
        return *inlineValue;
      if (i + 1 >= arguments.size())
        Refuse(option + " needs a value");
      return arguments[++i];
    };
    auto noValue = [&] {
      if (inlineValue)
        Refuse(option + " takes no value");
    };

    if (auto it = values.find(option); it != values.end()) {
      if (std::find(givenValues.begin(), givenValues.end(), it->second) != givenValues.end())
        RefuseTwice(option);
      givenValues.push_back(it->second);
      c.*(it->second) = value();
      if ((c.*(it->second)).empty() && option != "--args")
        Refuse(option + " needs a non-empty value");
    } else if (auto opt = optionalValues.find(option); opt != optionalValues.end()) {
      if (c.*(opt->second))
        RefuseTwice(option);
      c.*(opt->second) = value();
    } else if (option == "--message") {
      c.Messages.push_back(value());
    } else if (option == "--version-info") {
      c.VersionInfo.push_back(value());
    } else if (option == "--quiet" || option == "-q") {
      noValue();
      c.Quiet = true;
    } else if (auto flag = flags.find(option); flag != flags.end()) {
      noValue();
      c.*(flag->second) = true;
    } else if (option == "--list" || option == "--test") {
      setCommand(option == "--list" ? TCommand::List : TCommand::Test, option);
      c.File = value();
    } else if (option == "--extract") {
      setCommand(TCommand::Extract, option);
      c.File = value();
      if (i + 1 >= arguments.size())
        Refuse("--extract needs FILE and DIR");
      c.Destination = arguments[++i];
    } else if (option == "--help" || option == "-h") {
      noValue();
      TCommandLine help;
      help.Command = TCommand::Help;
      return help;
    } else if (option == "--version") {
      noValue();
      TCommandLine version;
      version.Command = TCommand::Version;
      return version;
    } else {
      Refuse("unknown argument \"" + arguments[i] + "\"");
    }
  }

  c.Command = command.value_or(TCommand::Pack);
  if (c.Command == TCommand::Pack) {
    CheckPack(c);
  } else if (!c.Output.empty() || !c.Config.empty() || !c.Archive.empty() || !c.Dir.empty() ||
             c.Stub || c.Target || c.ShowWindow || !c.Caption.empty() || c.PassExitCode ||
             c.PassArgs || c.WaitAll || c.PerUser || c.Icon || !c.VersionInfo.empty() || c.Quiet) {
    Refuse("packing options do not go with --list, --test or --extract");
  } else if (c.Command == TCommand::List && c.Library) {
    Refuse("--library does not go with --list");
  }
  return c;
}
