// The program whose extraction meets a library that cannot be loaded:
//   ziputil_dialog_child LIBRARY ARCHIVE DEST
// Exit code 0 or 3 when UnzipArchive returns (true or false); the warning
// box ends it with 1 before that.
#include "ZipUtil.h"

int main(int argc, char **argv) {
  if (argc != 4)
    return 2;
  UnzipLibraryPath = argv[1];
  return UnzipArchive(argv[2], argv[3], nullptr) ? 0 : 3;
}
