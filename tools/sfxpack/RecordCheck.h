// RecordCheck.h - the damage check of sfxpack --list, --test and --extract:
// the file against the payload record in its stub image, as the stub checks
// itself before it writes anything.
#pragma once

#include "Stream.h"

#include <cstdint>
#include <optional>
#include <string>

struct TCheckedRecord {
  int64_t Offset = 0;       // where the record lies in the stub image
  int64_t ContainerEnd = 0; // the trailer is the four bytes before it
};

// The record of a file that matches it, with where its container ends
// (whatever lies behind); nothing for a file without a record, which is read
// by its trailer as always. Throws EPackerError (exit code 1) "FILE is
// damaged or incomplete: ..." with what differs.
std::optional<TCheckedRecord> CheckPayloadRecord(TStream &stream, const std::string &file);
