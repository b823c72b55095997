#include "RecordCheck.h"

#include "PackerError.h"
#include "PayloadRecord.h"

std::optional<TCheckedRecord> CheckPayloadRecord(TStream &stream, const std::string &file) {
  const TFoundRecord found = FindPayloadRecord(stream);
  std::string problem;
  switch (found.State) {
  case TRecordState::None:
    return std::nullopt;
  case TRecordState::Malformed:
    problem = "its payload record is damaged";
    break;
  case TRecordState::Present: {
    const TRecordCheck check = CheckAgainstRecord(stream, found.Record);
    if (check.Intact)
      return TCheckedRecord{found.Offset, found.Record.ContainerEnd()};
    problem = check.Problem;
    break;
  }
  }
  throw EPackerError(file + " is damaged or incomplete: " + problem +
                         " (the payload record in its stub says what the file must hold)",
                     kExitNoContainer);
}
