#include "List.h"

#include "AppError.h"
#include "FileStream.h"
#include "PackerError.h"
#include "RecordCheck.h"
#include "ShownText.h"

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

void PrintEntry(std::ostream &out, const char *label, const TNamedEntry &entry) {
  out << label << " entry offset: " << entry.EntryPos << "\n"
      << label << " name: \"" << Printable(entry.Name) << "\"\n"
      << label << " data offset: " << entry.DataPos << "\n"
      << label << " data size: " << entry.DataSize << "\n";
}

} // namespace

int ListContainer(const std::filesystem::path &file, std::ostream &out) {
  TFileStream stream(file);
  const std::optional<TCheckedRecord> record = CheckPayloadRecord(stream, file.string());
  const auto table = FindCertificateTable(stream);
  std::optional<TContainerLayout> layout;
  try {
    layout = WalkContainer(stream, record ? std::optional<int64_t>(record->ContainerEnd)
                                          : std::nullopt);
  } catch (const EAppError &e) {
    std::cerr << "sfxpack: " << shown_text::Escaped(file.string()) << ": " << e.what()
              << " (the container is cut short or a size runs past the end)\n";
    return kExitNoContainer;
  }
  if (!layout) {
    std::cerr << "sfxpack: " << shown_text::Escaped(file.string()) << " holds no container";
    if (table)
      std::cerr << " (it is signed; was it padded to 8 bytes before signing?)";
    std::cerr << "\n";
    return kExitNoContainer;
  }
  const TContainerLayout &l = *layout;
  out << "file: " << shown_text::Escaped(file.string()) << "\n"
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
  out << "ArchiveEntryPos: " << l.ArchiveEntryPos << "\n";
  PrintEntry(out, "archive", l.Archive);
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
