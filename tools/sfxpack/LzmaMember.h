// LzmaMember.h - sfxpack's LZMA members (ZIP method 14): the encoder's
// settings by level, the member header in front of the stream, and one
// thread's encoder over liblzma. A member is one raw LZMA stream without the
// end-of-stream marker (the ZIP headers carry the size; flag bit 1 stays
// clear), which every LZMA-capable ZIP reader takes.
//
// Settings, as measured on the bench's installer tree and on Windows DLLs
// (docs/sfxpack.md): levels are xz's presets 0 to 9, with the dictionary held
// to 4 MiB and to the member's size (rounded up to a power of two), so that
// an encoder takes at most about 50 MB (its binary-tree match finder needs
// about 11 times the dictionary) and a decoder no more than the member; a
// larger dictionary gained 0.27 % on the installer tree, 0 on the DLLs.
// Level 9 looks for matches of up to 128 bytes (xz's presets stop at 64):
// 0.1 % smaller for 3 % more time. A Windows program or DLL (a member that
// starts with "MZ") is coded with lc 2 and pb 0 instead of 3 and 2: its
// literals and matches do not follow 4-byte positions, which measured 0.4 %
// smaller on the DLLs (ELF binaries and archives lose with it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

constexpr int kLzmaMaxLevel = 9;
constexpr uint32_t kLzmaMaxDictionary = uint32_t(4) << 20;

// The member header: the version of the LZMA code that wrote it (liblzma's
// major and minor), the properties' size (5), the properties.
constexpr size_t kLzmaHeaderBytes = 9;

// Receives encoded bytes in order.
using TLzmaSink = std::function<void(const uint8_t *data, size_t size)>;

// One thread's encoder; each member starts it anew (its tables are kept for
// the next member where they fit).
class TLzmaEncoder {
public:
  TLzmaEncoder();
  ~TLzmaEncoder();
  TLzmaEncoder(const TLzmaEncoder &) = delete;
  TLzmaEncoder &operator=(const TLzmaEncoder &) = delete;

  // Starts a member of `size` bytes at `level` (0 to 9), given its first
  // bytes (`head`, what there is of its first read), and hands its header
  // to `sink`. Throws std::bad_alloc.
  void Start(int level, uint64_t size, const uint8_t *head, size_t headSize, const TLzmaSink &sink);
  // Encodes the member's next bytes.
  void Encode(const uint8_t *data, size_t size, const TLzmaSink &sink);
  // Ends the stream once the member's last bytes are in.
  void Finish(const TLzmaSink &sink);

  // What an encoder holds for a member of `size` bytes at `level`.
  static uint64_t Memory(int level, uint64_t size);

private:
  struct TState;
  void Run(bool finish, const TLzmaSink &sink);
  std::unique_ptr<TState> state_;
};
