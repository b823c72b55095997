// Builds without libzip (the Windows build of sfxpack) cannot make archives.
#include "FolderPayload.h"

#include "PackerError.h"

std::string ZipFolderMembers(const std::vector<TFolderMember> &, const TZipOptions &) {
  throw EPackerError("--dir is not available in this build of sfxpack (it has no libzip); "
                     "make the ZIP archive yourself and pack it with --archive and --config");
}
