/* libzip_extract.c - the libzip peer: extracts every member of an archive below a folder, the
 * way a small program over libzip would (one thread, read in large blocks). Debian ships
 * no ziptool binary, so the bench builds this one.
 *
 *   libzip_extract ARCHIVE DEST
 */
#include <zip.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

enum { kBlock = 1 << 20 };

static int Fail(const char *what, const char *name) {
  fprintf(stderr, "libzip_extract: %s: %s\n", what, name);
  return 1;
}

/* Creates every folder on the way to `path` (which it changes and restores). */
static void MakeParents(char *path) {
  for (char *p = path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = 0;
    if (mkdir(path, 0755) != 0 && errno != EEXIST) perror(path);
    *p = '/';
  }
}

int main(int argc, char **argv) {
  if (argc != 3) return Fail("usage", "libzip_extract ARCHIVE DEST");
  int error = 0;
  zip_t *archive = zip_open(argv[1], ZIP_RDONLY, &error);
  if (!archive) return Fail("cannot open", argv[1]);
  static char block[kBlock];
  char path[4096];
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char *name = zip_get_name(archive, (zip_uint64_t)i, 0);
    if (!name || snprintf(path, sizeof path, "%s/%s", argv[2], name) >= (int)sizeof path)
      return Fail("bad name", name ? name : "?");
    MakeParents(path);
    size_t length = strlen(path);
    if (length && path[length - 1] == '/') continue;
    zip_file_t *member = zip_fopen_index(archive, (zip_uint64_t)i, 0);
    FILE *out = fopen(path, "wb");
    if (!member || !out) return Fail("cannot extract", name);
    zip_int64_t got;
    while ((got = zip_fread(member, block, sizeof block)) > 0)
      if (fwrite(block, 1, (size_t)got, out) != (size_t)got) return Fail("write error", path);
    if (got < 0 || zip_fclose(member) != 0) return Fail("bad member data", name);
    if (fclose(out) != 0) return Fail("write error", path);
  }
  zip_close(archive);
  return 0;
}
