#include "List.h"

#include "AppError.h"
#include "ConfigFormat.h"
#include "FileStream.h"
#include "PackChecks.h"
#include "PackerError.h"
#include "RecordCheck.h"
#include "ShownText.h"
#include "Utf8.h"

#include "Fs.h"
#include "ZipReader.h"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace {

// Names are raw bytes. The listing stays one line per field and shows each
// name as it is: control characters, backslashes and quotes as \xNN, the
// characters that turn the text's direction as \uXXXX (ShownText.h).
std::string Printable(const std::string &name) {
  std::string out;
  for (unsigned char c : name) {
    if (c == '\\' || c == '"') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return shown_text::Escaped(out);
}

// The configuration entry's text is shown as far as this; an entry is a few
// hundred bytes, a damaged size field may claim gigabytes.
constexpr int64_t kShownConfigBytes = 1 << 20;

// UTF-16LE text (behind its byte-order mark) as UTF-8; a unit that is no
// character (a lone surrogate) becomes U+FFFD.
std::string Utf16LeAsUtf8(const std::string &bytes) {
  std::string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t unit = uint8_t(bytes[i]) | uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
      const uint32_t low = uint8_t(bytes[i + 2]) | uint32_t(uint8_t(bytes[i + 3])) << 8;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(text, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(text, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
  }
  return text;
}

// One "config text:" line per line of the entry. Control characters are
// shown as \xNN, and in 8-bit text (whose code page is the machine's that
// runs the installer) every byte beyond ASCII too.
void PrintConfigText(std::ostream &out, TStream &stream, const TNamedEntry &entry) {
  const int64_t shown = std::min<int64_t>(entry.DataSize, kShownConfigBytes);
  std::string bytes(size_t(std::max<int64_t>(shown, 0)), '\0');
  stream.SetPosition(entry.DataPos);
  bytes.resize(stream.Read(bytes.data(), bytes.size()));
  const bool unicode = cfg::IsUnicodeEntry(bytes);
  out << "config text encoding: "
      << (unicode ? "UTF-16LE (byte-order mark FF FE)" : "8-bit (the ANSI code page)") << "\n";
  const std::string text = unicode ? Utf16LeAsUtf8(bytes.substr(cfg::kUnicodeMark.size())) : bytes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    out << "config text: ";
    for (unsigned char c : line) {
      if (c < 0x20 || c == 0x7F || (!unicode && c >= 0x80)) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out << hex;
      } else {
        out << char(c);
      }
    }
    out << "\n";
    start = end + 1;
  }
  if (shown < entry.DataSize)
    out << "config text: ... (" << entry.DataSize - shown << " more bytes)\n";
}

void PrintEntry(std::ostream &out, const char *label, const TNamedEntry &entry) {
  out << label << " entry offset: " << entry.EntryPos << "\n"
      << label << " name: \"" << Printable(entry.Name) << "\"\n"
      << label << " data offset: " << entry.DataPos << "\n"
      << label << " data size: " << entry.DataSize << "\n";
}

// How the archive entry's files are stored, from its central directory (read
// by the engine's reader; nothing is decoded).
std::string ArchiveMethods(const std::filesystem::path &file, const TNamedEntry &archive) {
  try {
    const MappedFile mapped = MappedFile::Open(file.u8string());
    const ZipArchive zip = ReadZipArchive(mapped.View().Sub(uint64_t(archive.DataPos),
                                                            uint64_t(archive.DataSize)));
    const std::string methods = FileMethods(zip.entries);
    return methods.empty() ? "no files" : methods;
  } catch (const ZipError &e) {
    return std::string("not a ZIP archive the engine reads (") + e.what() + ")";
  }
}

} // namespace

int ListContainer(const std::filesystem::path &file, std::ostream &out) {
  TFileStream stream(file);
  const std::optional<TCheckedRecord> record = CheckPayloadRecord(stream, file.u8string());
  const auto table = FindCertificateTable(stream);
  std::optional<TContainerLayout> layout;
  try {
    layout = WalkContainer(stream, record ? std::optional<int64_t>(record->ContainerEnd)
                                          : std::nullopt);
  } catch (const EAppError &e) {
    std::cerr << "sfxpack: " << shown_text::Escaped(file.u8string()) << ": " << e.what()
              << " (the container is cut short or a size runs past the end)\n";
    return kExitNoContainer;
  }
  if (!layout) {
    std::cerr << "sfxpack: " << shown_text::Escaped(file.u8string()) << " holds no container";
    if (table)
      std::cerr << " (it is signed; was it padded to 8 bytes before signing?)";
    std::cerr << "\n";
    return kExitNoContainer;
  }
  const TContainerLayout &l = *layout;
  out << "file: " << shown_text::Escaped(file.u8string()) << "\n"
      << "file size: " << stream.Size() << "\n";
  if (table)
    out << "certificate table: offset " << table->Offset << ", size " << table->Size << "\n";
  else
    out << "certificate table: none\n";
  out << "trailer offset: " << l.Header.TrailerPos << "\n"
      << "header offset: " << l.Header.HeaderOffset << "\n"
      << "format version: " << l.Header.FormatVersion << "\n"
      << "show-window flag: " << int(l.Header.ShowWindowByte)
      << (l.Header.ShowWindowFlag ? " (window shown)" : " (silent)") << "\n"
      << "library offset: " << l.LibraryPos << "\n"
      << "library size: " << l.LibrarySize << "\n";
  PrintEntry(out, "config", l.Config);
  PrintConfigText(out, stream, l.Config);
  out << "ArchiveEntryPos: " << l.ArchiveEntryPos << "\n";
  PrintEntry(out, "archive", l.Archive);
  out << "archive methods: " << ArchiveMethods(file, l.Archive) << "\n";
  out << "bytes between archive and trailer: "
      << l.Header.TrailerPos - (l.Archive.DataPos + l.Archive.DataSize) << "\n";
  if (record)
    out << "payload record: intact\n"
        << "payload record offset: " << record->Offset << "\n"
        << "container end: " << record->ContainerEnd << "\n";
  else
    out << "payload record: none\n";
  return kExitSuccess;
}
