// sfxpack: packs installers (a stub, the payload container, the trailer),
// lists their containers, and tests or extracts the archive they carry.
#include "ArgumentText.h"
#include "CommandLine.h"
#include "EngineCommands.h"
#include "List.h"
#include "PackCommand.h"
#include "PackerError.h"
#include "ShownText.h"
#include "ToolPaths.h"

#include <iostream>

namespace fs = std::filesystem;

namespace {

fs::path EngineLibrary(const TCommandLine &c) {
  return c.Library ? fs::u8path(*c.Library) : DefaultEngineLibrary();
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
    return ListContainer(fs::u8path(c.File), std::cout);
  case TCommand::Test:
    return RunTestCommand(fs::u8path(c.File), EngineLibrary(c));
  case TCommand::Extract:
    return RunExtractCommand(fs::u8path(c.File), fs::u8path(c.Destination), EngineLibrary(c));
  case TCommand::Pack:
    return RunPackCommand(c);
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
    return Run(ParseCommandLine(CommandLineArguments(argc, argv)));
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
