// Member-name decoding: the bytes stored in the archive to UTF-8.
#pragma once

#include "ByteView.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The name of a member in UTF-8: names flagged UTF-8 (and valid) as stored;
// other names through the legacy code page (the OEM code page on Windows,
// CP437 elsewhere), unless a Unicode Path extra field whose CRC-32 matches
// the stored name gives the UTF-8 form.
std::string DecodeMemberName(std::string_view raw, uint16_t flags, ByteView extra);

// The data of the first extra field `id` in `extra`, if there is one. A
// field whose length runs past the end of the block ends the walk: such
// trailing bytes are padding in practice, and are never read.
std::optional<ByteView> FindExtraField(ByteView extra, uint16_t id);

std::string Cp437ToUtf8(std::string_view raw);
