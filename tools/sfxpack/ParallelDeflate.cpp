#include "ParallelDeflate.h"

#include "DeflateJoin.h"
#include "Incompressible.h"
#include "PackerError.h"

#include <libdeflate.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <new>

namespace {

// Bytes in work or waiting per worker: one piece in work and one done,
// waiting for its turn while an earlier one is still in work elsewhere.
// Counted in bytes rather than pieces, so that many small files keep the
// workers busy while a large piece ahead of them is compressed.
constexpr uint64_t kBytesPerWorker = 2 * kPieceSize;
// Enough for the smallest files to fill that.
constexpr size_t kSlotsPerWorker = 256;


struct TCompressorFree {
  void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};
using TCompressor = std::unique_ptr<libdeflate_compressor, TCompressorFree>;

void ReadPiece(const TPieceJob &job, uint8_t *buffer) {
  const std::filesystem::path &file = *job.File;
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open())
    throw EPackerError("cannot read " + file.string());
  if (job.Offset)
    in.seekg(job.Offset);
  in.read(reinterpret_cast<char *>(buffer), std::streamsize(job.Length));
  // A file that shrank or grew would not match the sizes listed for it.
  if (size_t(in.gcount()) != job.Length ||
      (job.LastOfMember && in.peek() != std::ifstream::traits_type::eof()))
    throw EPackerError(file.string() + " changed while it was read");
}

} // namespace

// Each worker's own compressor (up to 9 MB at levels 10 to 12), the
// sampler (Incompressible.h), and the block walker, made when it takes its
// first piece. A piece of kSampledMinimum or more that looks incompressible
// is stored.
struct TWorkerTools {
  TCompressor Compressor;
  std::unique_ptr<TIncompressibleTest> Sampler;
  std::unique_ptr<TDeflateJoiner> Joiner;
};

TParallelDeflate::TParallelDeflate(const std::vector<TPieceJob> &jobs, int level, unsigned threads)
    : jobs_(jobs), level_(level) {
  const size_t workers = std::min<size_t>(std::max(threads, 1u), jobs.size());
  bytesBefore_.resize(jobs.size() + 1);
  for (size_t i = 0; i < jobs.size(); ++i)
    bytesBefore_[i + 1] = bytesBefore_[i] + jobs[i].Length;
  budget_ = workers * kBytesPerWorker;
  slots_.resize(std::max<size_t>(std::min(workers * kSlotsPerWorker, jobs.size()), 1));
  workers_.Start(workers, [this] { Work(); }, [this] { Stop(); });
}

TParallelDeflate::~TParallelDeflate() { Stop(); }

void TParallelDeflate::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  freed_.notify_all();
  workers_.JoinAll();
}

// The first piece not yet released always may, so that one larger than the
// budget does not wait for ever.
bool TParallelDeflate::MayStart(size_t job) const {
  return job == released_ || (job < released_ + slots_.size() &&
                              bytesBefore_[job + 1] - bytesBefore_[released_] <= budget_);
}

const TPiece &TParallelDeflate::Next() {
  // The piece handed out last is written by now: its memory goes, and its
  // slot may take another. No worker touches it before that.
  if (handedOut_ > 0) {
    TSlot &done = slots_[(handedOut_ - 1) % slots_.size()];
    done.Data.reset();
    done.Packed.reset();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  released_ = handedOut_;
  // One waiting worker is woken; it wakes the next when there is more to do.
  // Waking them all for each small file costs more than the file.
  if (nextJob_ < jobs_.size() && MayStart(nextJob_))
    freed_.notify_one();
  TSlot &slot = slots_[handedOut_ % slots_.size()];
  ready_.wait(lock, [&] { return slot.Job == handedOut_; });
  ++handedOut_;
  if (slot.Error)
    std::rethrow_exception(slot.Error);
  return slot.Piece;
}

void TParallelDeflate::Work() {
  TWorkerTools tools;
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return stopping_ || nextJob_ >= jobs_.size() || MayStart(nextJob_); });
    if (stopping_ || nextJob_ >= jobs_.size())
      return;
    const size_t job = nextJob_++;
    if (nextJob_ < jobs_.size() && MayStart(nextJob_))
      freed_.notify_one();
    TSlot &slot = slots_[job % slots_.size()];
    lock.unlock();
    slot.Error = nullptr;
    try {
      Process(job, slot, tools);
    } catch (...) {
      slot.Error = std::current_exception();
    }
    lock.lock();
    slot.Job = job;
    if (job == handedOut_)
      ready_.notify_one(); // the writer waits for no other
  }
}

void TParallelDeflate::Process(size_t index, TSlot &slot, TWorkerTools &tools) {
  const TPieceJob &job = jobs_[index];
  slot.Data.reset(new uint8_t[std::max<size_t>(job.Length, 1)]);
  ReadPiece(job, slot.Data.get());
  TPiece &piece = slot.Piece;
  piece.Data = slot.Data.get();
  piece.Length = job.Length;
  piece.Crc = uint32_t(libdeflate_crc32(0, piece.Data, piece.Length));
  piece.Packed = nullptr;
  piece.PackedSize = 0;
  if (level_ == 0 || job.Length == 0)
    return;
  if (!tools.Compressor) {
    tools.Compressor.reset(libdeflate_alloc_compressor(level_));
    if (!tools.Compressor)
      throw std::bad_alloc();
    tools.Sampler = std::make_unique<TIncompressibleTest>();
    tools.Joiner = std::make_unique<TDeflateJoiner>();
  }
  if (job.Length >= kSampledMinimum && tools.Sampler->LooksIncompressible(piece.Data, job.Length))
    return;
  const size_t bound = libdeflate_deflate_compress_bound(tools.Compressor.get(), job.Length);
  slot.Packed.reset(new uint8_t[bound + kJoinRoom]);
  size_t size = libdeflate_deflate_compress(tools.Compressor.get(), piece.Data, job.Length,
                                            slot.Packed.get(), bound);
  if (size == 0)
    throw EPackerError("the compressor ran out of room for " + job.File->string());
  if (!job.LastOfMember)
    size = tools.Joiner->MakeJoinable(slot.Packed.get(), size);
  piece.Packed = slot.Packed.get();
  piece.PackedSize = size;
}
