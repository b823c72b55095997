// ParallelDeflate.h - reads and compresses the pieces of an archive's members
// on worker threads and hands them back in order, so that the archive can be
// written as it is made. Memory stays bounded whatever the folder's size:
// the pieces in work or waiting to be written hold at most two pieces' worth
// of bytes per worker, however many small ones that takes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "WorkerThreads.h"

// Members are split into pieces of this size, each compressed on its own
// (DeflateJoin.h): large enough that the lost history costs little (0.05 %
// of the size, against 0.1 % for pieces of 1 MiB), small enough that a few
// large files keep every thread busy and that two pieces per thread stay
// within the memory a thread may take.
constexpr size_t kPieceSize = size_t(2) << 20;

// Highest level, as libdeflate counts; 0 stores.
constexpr int kMaxLevel = 12;

// What to read: `Length` bytes of `File` from `Offset`.
struct TPieceJob {
  const std::filesystem::path *File = nullptr;
  int64_t Offset = 0;
  size_t Length = 0;
  bool LastOfMember = true; // also: the file must end here
};

// A piece, read and (at levels above 0) compressed: a complete Deflate stream
// for a member's last piece, a joinable one for the others.
struct TPiece {
  const uint8_t *Data = nullptr; // the file's bytes
  size_t Length = 0;
  // Null at level 0, and for a piece that does not compress (LooksIncompressible
  // in ParallelDeflate.cpp): the writer stores its bytes.
  const uint8_t *Packed = nullptr;
  size_t PackedSize = 0;
  uint32_t Crc = 0; // CRC-32 of Data
};

struct TWorkerTools;

class TParallelDeflate {
public:
  // Starts min(threads, jobs) workers. The jobs must outlive this object.
  TParallelDeflate(const std::vector<TPieceJob> &jobs, int level, unsigned threads);
  // Stops the workers, also while pieces are still in work.
  ~TParallelDeflate();
  TParallelDeflate(const TParallelDeflate &) = delete;
  TParallelDeflate &operator=(const TParallelDeflate &) = delete;

  // Waits for the next piece in the jobs' order; valid until the next call.
  // Throws what the piece's worker met (EPackerError for a file that cannot
  // be read or changed while it was read).
  const TPiece &Next();

private:
  struct TSlot {
    // Not zeroed when made: the file's bytes and the compressor fill them, and
    // a compressed piece touches only the pages of what it needs.
    std::unique_ptr<uint8_t[]> Data, Packed;
    TPiece Piece;
    std::exception_ptr Error;
    size_t Job = SIZE_MAX; // the job whose piece is ready in it
  };

  void Work();
  void Process(size_t job, TSlot &slot, TWorkerTools &tools);
  bool MayStart(size_t job) const;
  void Stop();

  const std::vector<TPieceJob> &jobs_;
  const int level_;
  std::vector<uint64_t> bytesBefore_; // of the jobs before each job, and of all
  uint64_t budget_ = 0;               // bytes of the jobs started and not yet released
  std::vector<TSlot> slots_;          // job k in slot k % size
  TWorkerThreads workers_;
  std::mutex mutex_;
  std::condition_variable ready_; // a slot got its piece
  std::condition_variable freed_; // the writer is done with a slot
  size_t nextJob_ = 0;            // the next job a worker takes
  size_t handedOut_ = 0;          // jobs whose pieces Next() gave back
  size_t released_ = 0;           // jobs whose slots are free again
  bool stopping_ = false;
};
