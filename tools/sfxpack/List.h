// List.h - sfxpack --list: reads a container back through the readers' own
// walks and prints its layout.
#pragma once

#include <filesystem>
#include <ostream>

// Prints the layout of `file` to `out` and answers kExitSuccess, or
// kExitNoContainer (with the reason on stderr) when the walk finds no
// container or a read runs past the end. Throws EPackerError when the file
// cannot be read.
int ListContainer(const std::filesystem::path &file, std::ostream &out);
