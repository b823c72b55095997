// VersionInfo.h - the installer's version resource (VS_VERSIONINFO), which
// Explorer shows under Properties, Details: the strings that the vendor
// gives with --version-info KEY=VALUE, in UTF-16, and the fixed file
// information from FileVersion and ProductVersion when they are dotted
// numbers.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Key and value (UTF-8), keys spelt as Windows names them.
struct TVersionStrings {
  std::vector<std::pair<std::string, std::string>> Values;
};

// Adds one KEY=VALUE. Keys: ProductName, CompanyName, FileDescription,
// FileVersion, ProductVersion, LegalCopyright, OriginalFilename, and the
// other standard ones (InternalName, Comments, LegalTrademarks, PrivateBuild,
// SpecialBuild), in any letter case. Throws EPackerError for another key, a
// key given twice, an empty value or a value that is not UTF-8 text.
void AddVersionString(TVersionStrings &strings, const std::string &assignment);

// The resource's bytes: the fixed file information (FILEOS NT Windows,
// FILETYPE application), a StringFileInfo block "040904b0" (US English,
// Unicode) with the strings in the order of the key list above, and the
// VarFileInfo translation 0x0409, 1200. A version that is not one to four
// dotted numbers of at most 65535 leaves its fixed field 0.0.0.0 and adds a
// line to `warnings`. Throws EPackerError when the strings do not fit the
// resource's 16-bit lengths.
std::string BuildVersionResource(const TVersionStrings &strings,
                                 std::vector<std::string> &warnings);

// The dotted numbers of `text` as the fixed file information's two 32-bit
// halves (most significant first); false when it is not such a version.
bool ParseFixedVersion(const std::string &text, uint32_t &high, uint32_t &low);
