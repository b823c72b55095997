// fuzz_extract.cpp - a whole extraction of arbitrary bytes through the
// engine's entry, called as archive extraction calls it, into a scratch work
// folder. Nothing beside the work folder may change and no link may appear
// inside it, whatever the archive says.
#include "StubExtract.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace stub_extract;

namespace {

// Inputs above this size could inflate to more disk than a fuzzing run should
// fill; the reader target takes the large ones.
constexpr size_t kMaxInput = 64 * 1024;

fs::path g_root, g_work, g_zip;

void Fail(const char *why) {
  std::fprintf(stderr, "fuzz_extract: %s\n", why);
  abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_root = fs::temp_directory_path() / ("sfx-fuzz-extract-" + std::to_string(getpid()));
  g_work = g_root / "_TempDir";
  g_zip = g_root / "data.zip";
  fs::remove_all(g_root);
  fs::create_directories(g_root / "canary");
  std::ofstream(g_root / "canary" / "keep.txt") << "keep";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > kMaxInput)
    return 0;
  {
    std::ofstream out(g_zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
  }
  fs::create_directories(g_work);
  TSnapshot before = Snapshot(g_root, g_work);
  ExtractLikeTheStub(g_zip.string(), g_work.string() + "/");
  if (Snapshot(g_root, g_work) != before)
    Fail("something beside the work folder changed");
  if (!LinksUnder(g_work).empty())
    Fail("a link was created in the work folder");
  if (fs::exists(fs::symlink_status("/escaped.txt")))
    Fail("a member landed at the file system's root");
  std::error_code ignored;
  fs::remove_all(g_work, ignored);
  return 0;
}
