// ZipWriter.h - sfxpack --dir's ZIP archive, written straight into the
// installer while its members are compressed (ParallelDeflate.h), so that
// neither the archive nor a large member is ever held whole.
//
// The same members with the same options give the same bytes whatever the
// number of threads: members in the listed order, each file cut into pieces
// of a fixed size, every piece compressed on its own. A file is stored when
// Deflate does not make it smaller. DOS times (the pinned time read as UTC,
// else each file's own in local time) and DOS attributes (folder or archive,
// read-only where the owner cannot write); no extra fields but ZIP64's, which
// a file of 4 GiB or more, or a folder of 65,535 members or more, needs.
#pragma once

#include "FolderPayload.h"

#include <cstdint>
#include <vector>

class TOutputFile;

// Writes the archive of `members` at out's current position and answers its
// size. Throws EPackerError: for a file that cannot be read or changed while
// it was read, and as soon as the archive passes `limit` bytes (with a
// message that says why an installer cannot hold more).
int64_t WriteFolderArchive(const std::vector<TFolderMember> &members, const TZipOptions &options,
                           TOutputFile &out, int64_t limit);
