#include "ParallelLzma.h"

#include "Incompressible.h"
#include "LzmaMember.h"
#include "OutputFile.h"
#include "PackerError.h"

#include <libdeflate.h>

#include <algorithm>
#include <fstream>

namespace {

// Files are read in pieces of this size, and tried on samples in stretches
// of the size that the Deflate method's pieces have, so that a folder's
// files are taken for incompressible alike whichever method packs them.
constexpr size_t kReadSize = size_t(1) << 20;
constexpr uint64_t kSampledStretch = uint64_t(2) << 20;
// Finished members that wait for their turn may hold this much memory, and
// this much more per worker; the rest goes to the scratch file.
constexpr uint64_t kHeldBase = uint64_t(32) << 20;
constexpr uint64_t kHeldPerWorker = uint64_t(8) << 20;

std::ifstream OpenMember(const std::filesystem::path &file) {
  std::ifstream in(file, std::ios::binary);
  if (!in.is_open())
    throw EPackerError("cannot read " + file.string());
  return in;
}

} // namespace

// What one worker keeps from member to member.
class TLzmaWorker {
public:
  TLzmaEncoder Encoder;
  TIncompressibleTest Sampler;
  std::unique_ptr<uint8_t[]> Buffer{new uint8_t[kReadSize]};

  // True when the file (at least kSampledMinimum bytes) looks incompressible
  // in every stretch that is large enough to sample.
  bool LooksIncompressible(const TLzmaJob &job) {
    std::ifstream in = OpenMember(*job.File);
    for (uint64_t at = 0; at < job.Size; at += kSampledStretch) {
      const uint64_t length = std::min(kSampledStretch, job.Size - at);
      if (length < kSampledMinimum)
        break;
      for (size_t k = 0; k < kSampleCount; ++k) {
        in.seekg(std::streamoff(at + TIncompressibleTest::SampleOffset(size_t(length), k)));
        in.read(reinterpret_cast<char *>(Buffer.get()), std::streamsize(kSampleSize));
        if (size_t(in.gcount()) != kSampleSize)
          throw EPackerError(job.File->string() + " changed while it was read");
        if (!Sampler.SampleDoesNotShrink(Buffer.get()))
          return false;
      }
    }
    return true;
  }
};

TParallelLzma::TParallelLzma(const std::vector<TLzmaJob> &jobs, int level, unsigned threads,
                             const std::filesystem::path &scratchBeside,
                             std::optional<uint64_t> heldBudget)
    : jobs_(jobs), level_(level), results_(jobs.size()), scratchBeside_(scratchBeside) {
  order_.resize(jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i)
    order_[i] = i;
  std::sort(order_.begin(), order_.end(), [&](size_t a, size_t b) {
    return jobs[a].Size != jobs[b].Size ? jobs[a].Size > jobs[b].Size : a < b;
  });
  const size_t workers = std::min<size_t>(std::max(threads, 1u), jobs.size());
  heldBudget_ = heldBudget.value_or(kHeldBase + kHeldPerWorker * workers);
  workers_.Start(workers, [this] { Work(); }, [this] { Stop(); });
}

TParallelLzma::~TParallelLzma() { Stop(); }

void TParallelLzma::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  workers_.JoinAll();
}

const TLzmaOutcome &TParallelLzma::Wait(size_t job) {
  std::unique_lock<std::mutex> lock(mutex_);
  TResult &result = results_[job];
  done_.wait(lock, [&] { return result.Done; });
  if (result.Error)
    std::rethrow_exception(result.Error);
  return result.Outcome;
}

void TParallelLzma::Drain(size_t job, const std::function<void(const uint8_t *, size_t)> &sink) {
  TResult &result = results_[job];
  std::unique_ptr<uint8_t[]> chunk;
  for (TSegment &segment : result.Data) {
    if (segment.Bytes) {
      sink(segment.Bytes.get(), segment.Length);
      continue;
    }
    if (!chunk)
      chunk.reset(new uint8_t[kReadSize]);
    for (size_t done = 0; done < segment.Length;) {
      const size_t n = std::min(kReadSize, segment.Length - done);
      scratch_->Read(segment.ScratchOffset + done, chunk.get(), n);
      sink(chunk.get(), n);
      done += n;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  Release(result);
}

// Gives the memory of a result's data back to the budget. Under the lock.
void TParallelLzma::Release(TResult &result) {
  for (const TSegment &segment : result.Data)
    if (segment.Bytes)
      held_ -= segment.Length;
  result.Data.clear();
}

void TParallelLzma::Work() {
  TLzmaWorker worker;
  for (;;) {
    size_t job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_ || nextInOrder_ >= order_.size())
        return;
      job = order_[nextInOrder_++];
    }
    TResult &result = results_[job];
    try {
      Process(jobs_[job], result, worker);
    } catch (...) {
      result.Error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (result.Error || !result.Outcome.Compressed)
      Release(result);
    result.Done = true;
    done_.notify_all();
  }
}

// Keeps a piece of a member's data: in memory while the budget lasts, else
// in the scratch file.
void TParallelLzma::Keep(TResult &result, const uint8_t *data, size_t size) {
  TSegment segment;
  segment.Length = size;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_ + size <= heldBudget_) {
      held_ += size;
      segment.Bytes.reset(new uint8_t[size]);
    } else if (!scratch_) {
      scratch_ = std::make_unique<TScratchFile>(scratchBeside_);
    }
  }
  if (segment.Bytes)
    std::copy(data, data + size, segment.Bytes.get());
  else
    segment.ScratchOffset = scratch_->Append(data, size);
  result.Data.push_back(std::move(segment));
}

void TParallelLzma::Process(const TLzmaJob &job, TResult &result, TLzmaWorker &worker) {
  TLzmaOutcome &outcome = result.Outcome;
  if (job.Size >= kSampledMinimum && worker.LooksIncompressible(job))
    return;
  std::ifstream in = OpenMember(*job.File);
  const TLzmaSink keep = [&](const uint8_t *data, size_t size) {
    Keep(result, data, size);
    outcome.PackedSize += size;
  };
  uint32_t crc = 0;
  uint64_t read = 0;
  for (bool first = true; read < job.Size; first = false) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_)
        return;
    }
    const size_t n = size_t(std::min<uint64_t>(kReadSize, job.Size - read));
    in.read(reinterpret_cast<char *>(worker.Buffer.get()), std::streamsize(n));
    if (size_t(in.gcount()) != n)
      throw EPackerError(job.File->string() + " changed while it was read");
    if (first)
      worker.Encoder.Start(level_, job.Size, worker.Buffer.get(), n, keep);
    crc = uint32_t(libdeflate_crc32(crc, worker.Buffer.get(), n));
    worker.Encoder.Encode(worker.Buffer.get(), n, keep);
    read += n;
  }
  if (in.peek() != std::ifstream::traits_type::eof())
    throw EPackerError(job.File->string() + " changed while it was read");
  worker.Encoder.Finish(keep);
  outcome.Crc = crc;
  // Stored where LZMA does not make it smaller.
  outcome.Compressed = outcome.PackedSize < job.Size;
}
