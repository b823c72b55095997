// resinfo - what Windows itself reads from a program's resources, for the
// whole-run tests of branded installers: the version information through
// the version API, and the icon through the resource and icon functions.
//
//   resinfo FILE
//
// Prints one JSON object: "version" (null without a version resource) with
// the fixed file and product versions, the translations and the standard
// strings of each translation; "icons" with each image of the first icon
// group as the icon functions create it (width, height, bit count); and
// "best32", the group entry that Windows picks for a 32-pixel icon.
// Exit code: 0 done, 1 the file cannot be loaded as an image, 2 bad usage.
#include <windows.h>

#include "JsonText.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const wchar_t *const kStringKeys[] = {
    L"CompanyName",    L"FileDescription",  L"FileVersion", L"InternalName",
    L"LegalCopyright", L"OriginalFilename", L"ProductName", L"ProductVersion",
    L"Comments",       L"LegalTrademarks",  L"PrivateBuild", L"SpecialBuild",
};

void Print(const std::string &text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), DWORD(text.size()), &written, nullptr);
}

std::string Dotted(DWORD high, DWORD low) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "\"%lu.%lu.%lu.%lu\"", high >> 16, high & 0xFFFF,
                low >> 16, low & 0xFFFF);
  return buffer;
}

std::string VersionJson(const std::wstring &file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0)
    return "null";
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
    return "null";
  std::string json = "{";
  void *value = nullptr;
  UINT length = 0;
  if (VerQueryValueW(data.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    const auto *fixed = static_cast<const VS_FIXEDFILEINFO *>(value);
    json += "\"file\": " + Dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) +
            ", \"product\": " + Dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) +
            ", ";
  }
  json += "\"translations\": {";
  if (VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &value, &length)) {
    const auto *pairs = static_cast<const WORD *>(value);
    for (UINT i = 0; i + 1 < length / sizeof(WORD); i += 2) {
      wchar_t block[32];
      swprintf(block, 32, L"%04x%04x", pairs[i], pairs[i + 1]);
      json += std::string(i ? ", " : "") + JsonString(block) + ": {";
      bool first = true;
      for (const wchar_t *key : kStringKeys) {
        const std::wstring path = std::wstring(L"\\StringFileInfo\\") + block + L"\\" + key;
        void *text = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(data.data(), path.c_str(), &text, &chars) || chars == 0)
          continue;
        std::wstring s(static_cast<const wchar_t *>(text));
        json += std::string(first ? "" : ", ") + JsonString(key) + ": " + JsonString(s);
        first = false;
      }
      json += "}";
    }
  }
  return json + "}}";
}

#pragma pack(push, 2)
struct TGroupEntry {
  BYTE Width, Height, ColorCount, Reserved;
  WORD Planes, BitCount;
  DWORD BytesInRes;
  WORD Id;
};
#pragma pack(pop)

BOOL CALLBACK FirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR found) {
  auto *out = reinterpret_cast<std::wstring *>(found);
  *out = IS_INTRESOURCE(name) ? L"#" + std::to_wstring(reinterpret_cast<ULONG_PTR>(name)) : name;
  return FALSE;
}

std::string IconsJson(HMODULE module) {
  std::wstring group;
  EnumResourceNamesW(module, MAKEINTRESOURCEW(14), FirstName, reinterpret_cast<LONG_PTR>(&group));
  if (group.empty())
    return "\"icons\": [], \"best32\": null";
  HRSRC found = FindResourceW(module, group.c_str(), MAKEINTRESOURCEW(14));
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto *directory = static_cast<const BYTE *>(loaded ? LockResource(loaded) : nullptr);
  if (!directory)
    return "\"icons\": [], \"best32\": null";
  const WORD count = *reinterpret_cast<const WORD *>(directory + 4);
  const auto *entries = reinterpret_cast<const TGroupEntry *>(directory + 6);
  std::string json = "\"icons\": [";
  for (WORD i = 0; i < count; ++i) {
    HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(entries[i].Id), MAKEINTRESOURCEW(3));
    HGLOBAL bits = image ? LoadResource(module, image) : nullptr;
    const DWORD size = image ? SizeofResource(module, image) : 0;
    HICON icon = bits ? CreateIconFromResourceEx(static_cast<PBYTE>(LockResource(bits)), size,
                                                 TRUE, 0x00030000, entries[i].Width ? entries[i].Width : 256,
                                                 entries[i].Height ? entries[i].Height : 256,
                                                 LR_DEFAULTCOLOR)
                      : nullptr;
    int width = 0, height = 0;
    ICONINFO info{};
    if (icon && GetIconInfo(icon, &info)) {
      BITMAP bitmap{};
      GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
      width = bitmap.bmWidth;
      height = info.hbmColor ? bitmap.bmHeight : bitmap.bmHeight / 2;
      if (info.hbmColor)
        DeleteObject(info.hbmColor);
      if (info.hbmMask)
        DeleteObject(info.hbmMask);
    }
    if (icon)
      DestroyIcon(icon);
    char entry[160];
    std::snprintf(entry, sizeof entry,
                  "%s{\"id\": %u, \"size\": %lu, \"bits\": %u, \"width\": %d, \"height\": %d}",
                  i ? ", " : "", unsigned(entries[i].Id), size, unsigned(entries[i].BitCount),
                  width, height);
    json += entry;
  }
  const int best = LookupIconIdFromDirectoryEx(const_cast<PBYTE>(directory), TRUE, 32, 32,
                                               LR_DEFAULTCOLOR);
  return json + "], \"group\": " + JsonString(group) + ", \"best32\": " + std::to_string(best);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) {
    std::fputs("usage: resinfo FILE\n", stderr);
    return 2;
  }
  const std::wstring file = argv[1];
  HMODULE module =
      LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) {
    std::fprintf(stderr, "resinfo: cannot load the file (error %lu)\n", GetLastError());
    return 1;
  }
  Print("{\"version\": " + VersionJson(file) + ", " + IconsJson(module) + "}\n");
  FreeLibrary(module);
  return 0;
}
