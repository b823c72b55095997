// StubExtractOptions.h - the options with which the stub extracts its
// archive. The packer's checks and its --test and --extract take the same,
// so that what they accept is what the stub will write.
#pragma once

#include "UnzipFile.h"

// Every member (the member list, or the spec of all members): replace what
// stands there, ask nothing, and let the spec's names cross folders (76).
constexpr TUnzipFlags kStubAllMembersOptions{TUnzipFlag::OverWriteFlag, TUnzipFlag::QuietFlag,
                                             TUnzipFlag::RecurseFlag};
// The one member of a one-member archive, named by its path (12).
constexpr TUnzipFlags kStubSingleMemberOptions{TUnzipFlag::OverWriteFlag, TUnzipFlag::QuietFlag};
// Read-only files are replaced too, and a cancel of a minor report counts (3).
constexpr TUnzipSubOptions kStubSubOptions{TUnzipSubOption::USO_OVERWRITE_RO,
                                           TUnzipSubOption::USO_MINORCANCEL};
static_assert(kStubAllMembersOptions.ToBits() == 76);
static_assert(kStubSingleMemberOptions.ToBits() == 12);
static_assert(kStubSubOptions.ToBits() == 3);
