// ConfigText.h - the configuration entry as Unicode text. An entry that
// begins with the UTF-16LE byte-order mark is read through the wide profile
// functions, so that its values reach the window and the command line
// whatever the system's ANSI code page is; any other entry is ANSI text and
// reads as it always has (SelfExtractConfig.cpp), widened only where the
// window or the launch takes Unicode. Also the [Window] caption.
#pragma once

#include <string>
#include <vector>

// True when the file at `configPath` begins with the bytes FF FE.
bool IsUnicodeConfig(const std::string &configPath);

// The [Launch] values as Unicode text, each at most 2047 characters (UTF-16
// code units); both empty when the file is missing.
struct TLaunchText {
  std::wstring File;
  std::wstring Arg;
};
TLaunchText ReadLaunchText(const std::string &configPath);

// ReadMessageLines of a Unicode entry, with the same rules.
bool ReadUnicodeMessageLines(const std::string &configPath, std::vector<std::wstring> &lines);

// [Window] Caption, at most 2047 characters; empty when the file or the key
// is missing, and then the window keeps its own caption.
std::wstring ReadWindowCaption(const std::string &configPath);
