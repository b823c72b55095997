// Utf8.h - the one UTF-8 rule of the engine and of sfxpack (which links the
// engine's library): well-formed text only, with no overlong forms, no
// surrogates and nothing past U+10FFFF, so that two byte strings never stand
// for one name, and what sfxpack writes as UTF-8 the engine reads as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every byte below 0x80: a text that reads the same in UTF-8 and in every
// ANSI and OEM code page, so that conversions may keep it as it is.
bool IsAscii(std::string_view text);

// Appends `codePoint` (at most U+10FFFF) to `out` in UTF-8.
void AppendUtf8(std::string &out, uint32_t codePoint);

// Whether `text` is well-formed UTF-8.
bool IsValidUtf8(std::string_view text);

// The UTF-16 code units of `text`; nothing when it is not well-formed UTF-8.
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
