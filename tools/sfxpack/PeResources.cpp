#include "PeResources.h"

#include "LittleEndian.h"
#include "PackerError.h"
#include "PeImage.h"

#include <algorithm>
#include <optional>
#include <tuple>

namespace {

using namespace pe;

constexpr int64_t kDataAlignment = 8;
// Far more entries than any real image has; a directory whose entries point
// back at each other stops here.
constexpr int kMaxVisitedEntries = 1 << 20;

constexpr uint32_t kInitializedData = 0x00000040; // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr uint32_t kMemoryRead = 0x40000000;      // IMAGE_SCN_MEM_READ

// The message names no file, since nothing here knows the image's path.
[[noreturn]] void Damaged(const std::string &what) {
  throw EPackerError("its resource directory is damaged: " + what);
}

// Rounds up to a multiple, in 64 bits so that 32-bit addresses near the end do not wrap: 0x1234 to
// 0x200 gives 0x1400, and a multiple stays as it is. The alignment must not be 0.
uint64_t Align(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

uint16_t Get16(const std::string &b, int64_t at) { return uint16_t(GetLe(b, size_t(at), 2)); }
uint32_t Get32(const std::string &b, int64_t at) { return uint32_t(GetLe(b, size_t(at), 4)); }
void Put16(std::string &b, int64_t at, uint16_t v) { PutLe(b, size_t(at), v, 2); }
void Put32(std::string &b, int64_t at, uint32_t v) { PutLe(b, size_t(at), v, 4); }

void PadTo(std::string &b, uint64_t alignment) {
  b.resize(size_t(Align(b.size(), alignment)), '\0');
}

const TPeSection *SectionAt(const TPeLayout &layout, uint32_t rva) {
  for (const TPeSection &s : layout.Sections) {
    if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.Extent())
      return &s;
  }
  return nullptr;
}

class TResourceReader {
public:
  TResourceReader(const std::string &image, const TPeLayout &layout, uint32_t base)
      : image_(image), layout_(layout), base_(base) {}

  void Read(std::vector<TResource> &out) {
    TResource path;
    Level(0, 0, path, out);
  }

private:
  int64_t At(uint32_t offset, uint64_t length, const char *what) {
    const auto at = PeFileOffset(layout_, base_ + offset, length);
    if (!at)
      Damaged(std::string(what) + " lies outside the image");
    return *at;
  }

  TResourceId Key(uint32_t field) {
    TResourceId id;
    if (!(field & kResourceSubdirectory)) {
      id.Id = uint16_t(field);
      return id;
    }
    const int64_t at = At(field & ~kResourceSubdirectory, 2, "a name");
    const uint16_t length = Get16(image_, at);
    if (length == 0)
      Damaged("an empty name");
    const int64_t chars = At((field & ~kResourceSubdirectory) + 2, uint64_t(length) * 2, "a name");
    for (uint16_t i = 0; i < length; ++i)
      id.Name.push_back(char16_t(Get16(image_, chars + 2 * i)));
    return id;
  }

  void Level(uint32_t directory, int depth, TResource &path, std::vector<TResource> &out) {
    const int64_t header = At(directory, kResourceEntries, "a directory table");
    const uint32_t count = uint32_t(Get16(image_, header + kResourceNamedCountField)) +
                           Get16(image_, header + kResourceIdCountField);
    for (uint32_t i = 0; i < count; ++i) {
      if (++visited_ > kMaxVisitedEntries)
        Damaged("its entries lead in a circle");
      const int64_t entry = At(uint32_t(directory + kResourceEntries + i * kResourceEntrySize),
                               kResourceEntrySize, "a directory entry");
      const uint32_t key = Get32(image_, entry);
      const uint32_t target = Get32(image_, entry + 4);
      TResourceId id = Key(key);
      if (depth == 0)
        path.Type = id;
      else if (depth == 1)
        path.Name = id;
      else if (id.IsName())
        Damaged("a language given by name");
      else
        path.Language = id.Id;
      if (target & kResourceSubdirectory) {
        if (depth == 2)
          Damaged("a level below the language");
        Level(target & ~kResourceSubdirectory, depth + 1, path, out);
        continue;
      }
      if (depth != 2)
        Damaged("data above the language level");
      const int64_t data = At(target, kResourceDataEntrySize, "a data entry");
      const uint32_t rva = Get32(image_, data);
      const uint32_t size = Get32(image_, data + 4);
      const auto bytes = PeFileOffset(layout_, rva, size);
      if (!bytes)
        Damaged("a resource's data lies outside the image");
      path.CodePage = Get32(image_, data + kResourceDataCodePageField);
      path.Data = image_.substr(size_t(*bytes), size);
      path.DataOffset = *bytes;
      out.push_back(path);
    }
  }

  const std::string &image_;
  const TPeLayout &layout_;
  uint32_t base_;
  int visited_ = 0;
};

// The directory tree of a sorted list: types, their names, their languages.
struct TNameNode {
  TResourceId Name;
  // These point into the sorted list, which must not change while the tree is in use.
  std::vector<const TResource *> Languages;
};
struct TTypeNode {
  TResourceId Type;
  std::vector<TNameNode> Names;
};

// Each resource is compared with the last node only, so the list has to be sorted: types 3, 3, 16
// give two nodes, but 3, 16, 3 would give three, with type 3 twice.
std::vector<TTypeNode> Tree(const std::vector<TResource> &sorted) {
  std::vector<TTypeNode> types;
  for (const TResource &r : sorted) {
    if (types.empty() || !(types.back().Type == r.Type))
      types.push_back({r.Type, {}});
    auto &names = types.back().Names;
    if (names.empty() || !(names.back().Name == r.Name))
      names.push_back({r.Name, {}});
    names.back().Languages.push_back(&r);
  }
  return types;
}

template <typename Node, typename KeyOf>
uint16_t NamedCount(const std::vector<Node> &nodes, KeyOf key) {
  return uint16_t(
      std::count_if(nodes.begin(), nodes.end(), [&](const Node &n) { return key(n).IsName(); }));
}

void PutDirectoryHeader(std::string &b, int64_t at, uint16_t named, uint16_t numbered) {
  Put16(b, at + kResourceNamedCountField, named);
  Put16(b, at + kResourceIdCountField, numbered);
}

// The section entry of the table at `entry`, written whole.
void PutSectionEntry(std::string &b, int64_t entry, const std::string &name, uint32_t virtualSize,
                     uint32_t rva, uint32_t rawSize, uint32_t rawOffset, uint32_t characteristics) {
  for (int64_t i = 0; i < kSectionHeaderSize; ++i)
    b[size_t(entry + i)] = '\0';
  for (size_t i = 0; i < name.size() && i < size_t(kSectionNameSize); ++i)
    b[size_t(entry) + i] = name[i];
  Put32(b, entry + kSectionVirtualSizeField, virtualSize);
  Put32(b, entry + kSectionVirtualAddressField, rva);
  Put32(b, entry + kSectionRawSizeField, rawSize);
  Put32(b, entry + kSectionRawOffsetField, rawOffset);
  Put32(b, entry + kSectionCharacteristicsField, characteristics);
}

// True when every block of the base relocations fixes up places below
// `from`: moving what lies at or above it changes no address that the code
// holds.
bool RelocationsStayBelow(const std::string &image, const TPeLayout &layout, uint32_t from) {
  const TPeDataDirectory &relocations = layout.Directories[kBaseRelocationDirectory];
  const auto start = PeFileOffset(layout, relocations.Rva, relocations.Size);
  if (!start)
    return false;
  for (uint32_t at = 0; at + 8 <= relocations.Size;) {
    const uint32_t page = Get32(image, *start + at);
    const uint32_t size = Get32(image, *start + at + 4);
    if (size < 8 || page >= from)
      return false;
    at += size;
  }
  return true;
}

bool OnlyDirectoryIn(const TPeLayout &layout, const TPeSection &s, int64_t index) {
  for (size_t i = 0; i < layout.Directories.size(); ++i) {
    const TPeDataDirectory &d = layout.Directories[i];
    if (int64_t(i) != index && d.Rva && d.Size && SectionAt(layout, d.Rva) == &s)
      return false;
  }
  return layout.Directories[size_t(index)].Rva == s.VirtualAddress;
}

} // namespace

// Names come before numbers, the order that the format wants in a table; names compare by their
// UTF-16 units and numbers by value. Tree and NamedCount's callers depend on this order.
bool operator<(const TResourceId &a, const TResourceId &b) {
  if (a.IsName() != b.IsName())
    return a.IsName();
  return a.IsName() ? a.Name < b.Name : a.Id < b.Id;
}

bool operator==(const TResourceId &a, const TResourceId &b) {
  return a.IsName() == b.IsName() && (a.IsName() ? a.Name == b.Name : a.Id == b.Id);
}

std::vector<TResource> ReadResources(const std::string &image) {
  const TPeLayout layout = PeLayoutOf(image);
  std::vector<TResource> out;
  if (layout.Directories.size() <= size_t(kResourceDirectory))
    return out;
  const TPeDataDirectory &directory = layout.Directories[kResourceDirectory];
  if (directory.Rva == 0 || directory.Size == 0)
    return out;
  TResourceReader(image, layout, directory.Rva).Read(out);
  return out;
}

std::string BuildResourceSection(std::vector<TResource> resources, uint32_t rva) {
  auto key = [](const TResource &r) { return std::tie(r.Type, r.Name, r.Language); };
  std::stable_sort(resources.begin(), resources.end(),
                   [&](const TResource &a, const TResource &b) { return key(a) < key(b); });
  for (size_t i = 1; i < resources.size(); ++i)
    if (!(key(resources[i - 1]) < key(resources[i])))
      throw EPackerError("two resources of one type, name and language");
  const std::vector<TTypeNode> types = Tree(resources);

  auto directorySize = [](size_t entries) {
    return kResourceEntries + int64_t(entries) * kResourceEntrySize;
  };
  // Offsets: the root, the type tables, the name tables, names, data entries, data.
  int64_t offset = directorySize(types.size());
  std::vector<int64_t> typeTables, nameTables;
  for (const TTypeNode &t : types) {
    typeTables.push_back(offset);
    offset += directorySize(t.Names.size());
  }
  for (const TTypeNode &t : types)
    for (const TNameNode &n : t.Names) {
      nameTables.push_back(offset);
      offset += directorySize(n.Languages.size());
    }
  std::vector<std::pair<const std::u16string *, int64_t>> strings;
  auto addString = [&](const TResourceId &id) {
    if (id.IsName()) {
      strings.push_back({&id.Name, offset});
      offset += 2 + 2 * int64_t(id.Name.size());
    }
  };
  for (const TTypeNode &t : types) {
    addString(t.Type);
    for (const TNameNode &n : t.Names)
      addString(n.Name);
  }
  offset = int64_t(Align(uint64_t(offset), kDataAlignment));
  const int64_t dataEntries = offset;
  offset += kResourceDataEntrySize * int64_t(resources.size());
  std::vector<int64_t> dataOffsets;
  for (const TResource &r : resources) {
    offset = int64_t(Align(uint64_t(offset), kDataAlignment));
    dataOffsets.push_back(offset);
    offset += int64_t(r.Data.size());
  }
  if (uint64_t(offset) + rva > 0xFFFFFFFFu)
    throw EPackerError("the resources do not fit a PE image");

  std::string b(size_t(offset), '\0');
  auto stringOffset = [&](const TResourceId &id) {
    for (const auto &s : strings)
      if (s.first == &id.Name)
        return uint32_t(s.second) | kResourceSubdirectory;
    return uint32_t(id.Id);
  };
  for (const auto &s : strings) {
    Put16(b, s.second, uint16_t(s.first->size()));
    for (size_t i = 0; i < s.first->size(); ++i)
      Put16(b, s.second + 2 + 2 * int64_t(i), uint16_t((*s.first)[i]));
  }
  PutDirectoryHeader(
      b, 0, NamedCount(types, [](const TTypeNode &t) { return t.Type; }),
      uint16_t(types.size() - NamedCount(types, [](const TTypeNode &t) { return t.Type; })));
  size_t nameTable = 0, resource = 0;
  for (size_t t = 0; t < types.size(); ++t) {
    const int64_t rootEntry = kResourceEntries + int64_t(t) * kResourceEntrySize;
    Put32(b, rootEntry, stringOffset(types[t].Type));
    Put32(b, rootEntry + 4, uint32_t(typeTables[t]) | kResourceSubdirectory);
    const auto &names = types[t].Names;
    const uint16_t named = NamedCount(names, [](const TNameNode &n) { return n.Name; });
    PutDirectoryHeader(b, typeTables[t], named, uint16_t(names.size() - named));
    for (size_t n = 0; n < names.size(); ++n, ++nameTable) {
      const int64_t typeEntry = typeTables[t] + kResourceEntries + int64_t(n) * kResourceEntrySize;
      Put32(b, typeEntry, stringOffset(names[n].Name));
      Put32(b, typeEntry + 4, uint32_t(nameTables[nameTable]) | kResourceSubdirectory);
      const auto &languages = names[n].Languages;
      PutDirectoryHeader(b, nameTables[nameTable], 0, uint16_t(languages.size()));
      for (size_t l = 0; l < languages.size(); ++l, ++resource) {
        const int64_t nameEntry =
            nameTables[nameTable] + kResourceEntries + int64_t(l) * kResourceEntrySize;
        const int64_t entry = dataEntries + int64_t(resource) * kResourceDataEntrySize;
        Put32(b, nameEntry, languages[l]->Language);
        Put32(b, nameEntry + 4, uint32_t(entry));
        Put32(b, entry, rva + uint32_t(dataOffsets[resource]));
        Put32(b, entry + 4, uint32_t(languages[l]->Data.size()));
        Put32(b, entry + kResourceDataCodePageField, languages[l]->CodePage);
        b.replace(size_t(dataOffsets[resource]), languages[l]->Data.size(), languages[l]->Data);
      }
    }
  }
  return b;
}

std::string WithResources(const std::string &image, const std::vector<TResource> &resources) {
  const TPeLayout layout = PeLayoutOf(image);
  if (layout.Directories.size() <= size_t(kResourceDirectory))
    throw EPackerError("its header has no resource directory entry");
  const TPeDataDirectory security = layout.Directories.size() > size_t(kSecurityDirectory)
                                        ? layout.Directories[kSecurityDirectory]
                                        : TPeDataDirectory{};
  if (security.Rva && security.Size)
    throw EPackerError("it is signed, and a changed image no longer matches its signature: "
                       "brand the unsigned stub and sign the installer");
  if (layout.SizeOfHeaders > image.size())
    throw EPackerError("its headers claim more bytes than the file has");
  // What the format allows: a file alignment of 512 bytes to 64 KB, a
  // section alignment no smaller.
  if (layout.FileAlignment < 0x200 || layout.FileAlignment > 0x10000 ||
      layout.SectionAlignment < layout.FileAlignment)
    throw EPackerError("its alignments are not those of a Windows image");
  // The loader wants the sections in ascending order, one behind the other;
  // rewriting places the new one by that order.
  uint64_t previousEnd = 0, previousRawEnd = layout.SizeOfHeaders;
  for (const TPeSection &s : layout.Sections) {
    if (s.VirtualAddress < previousEnd || s.VirtualAddress < layout.SizeOfHeaders ||
        (s.RawSize && s.RawOffset < previousRawEnd))
      throw EPackerError("its sections overlap or are out of order");
    previousEnd = uint64_t(s.VirtualAddress) + s.Extent();
    if (s.RawSize)
      previousRawEnd = uint64_t(s.RawOffset) + s.RawSize;
  }
  uint64_t rawEnd = layout.SizeOfHeaders, virtualEnd = 0;
  for (const TPeSection &s : layout.Sections) {
    if (s.RawSize)
      rawEnd = std::max<uint64_t>(rawEnd, uint64_t(s.RawOffset) + s.RawSize);
    virtualEnd = std::max<uint64_t>(virtualEnd, uint64_t(s.VirtualAddress) + s.Extent());
  }
  // A new section must fit behind the others in the 32-bit image.
  if (Align(virtualEnd, layout.SectionAlignment) >= 0xFFFFFFFFu)
    throw EPackerError("its sections reach the end of the address space");
  if (image.size() > rawEnd)
    throw EPackerError("it holds " + std::to_string(image.size() - rawEnd) +
                       " bytes behind its last section (a payload or a signature?): brand "
                       "the stub as it was built");

  // Which plan: the resource section is the last one and is rewritten where
  // it stands; or only the relocations follow it, and they move down in its
  // place; or a new section goes behind everything.
  const TPeDataDirectory &resourceDirectory = layout.Directories[kResourceDirectory];
  const size_t count = layout.Sections.size();
  const TPeSection *old =
      resourceDirectory.Rva ? SectionAt(layout, resourceDirectory.Rva) : nullptr;
  const auto index = [&](const TPeSection *s) { return size_t(s - layout.Sections.data()); };
  const bool ownSection = old && OnlyDirectoryIn(layout, *old, kResourceDirectory) &&
                          old->RawOffset >= layout.SizeOfHeaders;
  bool inPlace = ownSection && index(old) == count - 1 &&
                 uint64_t(old->RawOffset) + old->RawSize == rawEnd &&
                 uint64_t(old->VirtualAddress) + old->Extent() == virtualEnd;
  const TPeSection *relocations = nullptr;
  if (ownSection && !inPlace && index(old) == count - 2 &&
      layout.Directories.size() > size_t(kBaseRelocationDirectory)) {
    const TPeSection &last = layout.Sections[count - 1];
    if (OnlyDirectoryIn(layout, last, kBaseRelocationDirectory) &&
        last.VirtualAddress > old->VirtualAddress && last.RawOffset > old->RawOffset &&
        uint64_t(last.RawOffset) + last.RawSize == rawEnd &&
        uint64_t(last.VirtualAddress) + last.Extent() == virtualEnd &&
        RelocationsStayBelow(image, layout, old->VirtualAddress))
      relocations = &last;
  }
  const bool replace = inPlace || relocations;

  std::string out;
  uint32_t rva;
  size_t entryIndex;
  uint32_t characteristics = kInitializedData | kMemoryRead;
  int64_t initializedData = int64_t(layout.SizeOfInitializedData);
  uint32_t relocationRva = 0;
  if (replace) {
    characteristics = old->Characteristics;
    if (old->Characteristics & kInitializedData)
      initializedData -= old->RawSize;
    out = image.substr(0, old->RawOffset);
    rva = old->VirtualAddress;
    entryIndex = index(old);
    if (relocations) {
      out.append(image, relocations->RawOffset, relocations->RawSize);
      PadTo(out, layout.FileAlignment);
      relocationRva = rva;
      PutSectionEntry(out, old->EntryOffset, relocations->Name, relocations->VirtualSize, rva,
                      relocations->RawSize, old->RawOffset, relocations->Characteristics);
      rva = uint32_t(Align(uint64_t(rva) + relocations->Extent(), layout.SectionAlignment));
      entryIndex = count - 1;
    }
  } else {
    const int64_t entry = layout.SectionTableOffset + int64_t(count) * kSectionHeaderSize;
    uint64_t firstRaw = layout.SizeOfHeaders;
    for (const TPeSection &s : layout.Sections)
      if (s.RawSize)
        firstRaw = std::min<uint64_t>(firstRaw, s.RawOffset);
    if (uint64_t(entry) + kSectionHeaderSize > firstRaw)
      throw EPackerError("its headers have no room for another section");
    // Behind every section, and behind the headers, which take the image's
    // first pages and the file's first bytes.
    out = image;
    PadTo(out, layout.FileAlignment);
    rva = uint32_t(
        Align(std::max<uint64_t>({virtualEnd, layout.SizeOfHeaders, 1}), layout.SectionAlignment));
    entryIndex = count;
    Put16(out, layout.PeHeaderOffset + kSectionCountField, uint16_t(count + 1));
  }

  const std::string section = BuildResourceSection(resources, rva);
  const uint32_t rawOffset = uint32_t(out.size());
  out += section;
  PadTo(out, layout.FileAlignment);
  const uint32_t rawSize = uint32_t(out.size() - rawOffset);
  if (out.size() > 0x7FFFFFFFu)
    throw EPackerError("the resources make the image too large");
  PutSectionEntry(out, layout.SectionTableOffset + int64_t(entryIndex) * kSectionHeaderSize,
                  ".rsrc", uint32_t(section.size()), rva, rawSize, rawOffset, characteristics);
  initializedData += rawSize;

  const int64_t opt = layout.OptionalHeaderOffset;
  Put32(out, opt + kSizeOfImageField,
        uint32_t(Align(uint64_t(rva) + section.size(), layout.SectionAlignment)));
  Put32(out, opt + kSizeOfInitializedDataField, uint32_t(std::max<int64_t>(initializedData, 0)));
  Put32(out, layout.DirectoriesOffset + kResourceDirectory * kDirectoryEntrySize, rva);
  Put32(out, layout.DirectoriesOffset + kResourceDirectory * kDirectoryEntrySize + 4,
        uint32_t(section.size()));
  if (relocations)
    Put32(out, layout.DirectoriesOffset + kBaseRelocationDirectory * kDirectoryEntrySize,
          layout.Directories[kBaseRelocationDirectory].Rva - relocations->VirtualAddress +
              relocationRva);
  RenewChecksum(out, layout);
  return out;
}
