// ParallelLzma.h - compresses the members of an archive with LZMA on worker
// threads, one member per worker at a time (an LZMA stream cannot be split),
// the largest first: the largest member bounds the time, and started last it
// would keep one thread busy long after the others. The archive is still
// written in its own order, member by member, as each is done: the members
// done before their turn wait in memory, within a budget that grows with the
// threads, and beyond it in a scratch file beside the output, so that memory
// does not grow with the folder. Which member a thread takes changes nothing
// in its bytes: the archive is the same for any number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "WorkerThreads.h"

// A member to compress: `Size` bytes of `File`.
struct TLzmaJob {
  const std::filesystem::path *File = nullptr;
  uint64_t Size = 0;
};

struct TLzmaOutcome {
  // False: store the file as it is, since its samples do not compress
  // (Incompressible.h) or LZMA does not make it smaller.
  bool Compressed = false;
  uint32_t Crc = 0;        // of the file's bytes, when compressed
  uint64_t PackedSize = 0; // the member's data (header and stream), when compressed
};

class TScratchFile;

class TParallelLzma {
public:
  // Starts min(threads, jobs) workers at `level` (0 to 9). The jobs must
  // outlive this object; the scratch file, when one is needed, goes beside
  // `scratchBeside`. `heldBudget`: the memory that finished members may
  // hold, when not the default (32 MiB and 8 MiB per worker).
  TParallelLzma(const std::vector<TLzmaJob> &jobs, int level, unsigned threads,
                const std::filesystem::path &scratchBeside,
                std::optional<uint64_t> heldBudget = std::nullopt);
  // Stops the workers, also while members are still in work.
  ~TParallelLzma();
  TParallelLzma(const TParallelLzma &) = delete;
  TParallelLzma &operator=(const TParallelLzma &) = delete;

  // Waits until job `job` is done. Throws what its worker met (EPackerError
  // for a file that cannot be read or changed while it was read).
  const TLzmaOutcome &Wait(size_t job);
  // Hands a compressed job's data to `sink` in order, then lets it go.
  void Drain(size_t job, const std::function<void(const uint8_t *, size_t)> &sink);

private:
  struct TSegment {
    std::unique_ptr<uint8_t[]> Bytes; // in memory, or null: in the scratch file
    uint64_t ScratchOffset = 0;
    size_t Length = 0;
  };
  struct TResult {
    TLzmaOutcome Outcome;
    std::vector<TSegment> Data;
    std::exception_ptr Error;
    bool Done = false;
  };

  void Work();
  void Process(const TLzmaJob &job, TResult &result, class TLzmaWorker &worker);
  void Keep(TResult &result, const uint8_t *data, size_t size);
  void Release(TResult &result);
  void Stop();

  const std::vector<TLzmaJob> &jobs_;
  const int level_;
  std::vector<size_t> order_; // the jobs by size, largest first
  std::vector<TResult> results_;
  std::filesystem::path scratchBeside_;
  std::unique_ptr<TScratchFile> scratch_; // made when memory is short
  uint64_t heldBudget_ = 0;               // bytes of finished data that may wait in memory
  uint64_t held_ = 0;
  TWorkerThreads workers_;
  std::mutex mutex_;
  std::condition_variable done_;
  size_t nextInOrder_ = 0;
  bool stopping_ = false;
};
