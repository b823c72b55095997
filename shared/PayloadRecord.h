// PayloadRecord.h - the payload record (PayloadFormat.h): finding it in the
// stub image at the start of a file, making one for a container, and checking
// a file against it. Portable: the stub, sfxpack and the tests share it, so
// that the stub and `sfxpack --test` call the same file damaged.
#pragma once

#include "Stream.h"

#include <cstdint>
#include <string>

struct TPayloadRecord {
  int32_t HeaderOffset = 0;
  int32_t ContainerSize = 0; // from HeaderOffset through the trailer
  uint32_t LibraryCrc = 0;
  uint32_t ConfigCrc = 0;
  uint32_t ContainerCrc = 0;

  int64_t ContainerEnd() const { return int64_t(HeaderOffset) + ContainerSize; }
};

// The record's bytes as the resource holds them, and back.
std::string RecordBytes(const TPayloadRecord &record);
TPayloadRecord ParseRecord(const uint8_t *bytes); // kRecordSize bytes

enum class TRecordState {
  None,      // no record: a stub as built, or a stub that has no room for one
  Present,   // a record, to check the file against
  Malformed  // the record's resource holds something that is not a record: damaged
};

struct TFoundRecord {
  TRecordState State = TRecordState::None;
  int64_t Offset = -1; // where the resource's data lies in the file, when it has one
  TPayloadRecord Record;
};

// The record of the PE image at the start of `stream`. A stream that is not a
// PE image, or whose headers or resources lie outside it, has none. Moves the
// position; throws only what the stream's reads throw.
TFoundRecord FindPayloadRecord(TStream &stream);

// The record of the container that `stream` holds at [headerOffset,
// containerEnd), whose last four bytes are its trailer: walks it as the
// readers do and computes its CRCs. Throws EAppError "Stream read error" where
// the walk runs past containerEnd.
TPayloadRecord MeasureContainer(TStream &stream, int64_t headerOffset, int64_t containerEnd);

struct TRecordCheck {
  bool Intact = false;
  // When not intact, what is wrong, for a message: "it ends 100 bytes
  // early", "its library image is damaged", ...
  std::string Problem;
};

// Whether `stream` holds the container that `record` describes, byte for
// byte; what lies behind it is not looked at. Reads the whole container once
// when it is intact.
TRecordCheck CheckAgainstRecord(TStream &stream, const TPayloadRecord &record);
