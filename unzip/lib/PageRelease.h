// PageRelease: gathers the ranges of the mapped archive that readers are
// done with and releases them in few large pieces. Releasing mapped pages
// interrupts every processor that runs a thread of the process (to flush
// its address translations), so one release per small member would cost
// more than the member itself.
#pragma once

#include "Fs.h"
#include "Sync.h"
#include "ZipReader.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

class BatchedPageRelease {
public:
  BatchedPageRelease(const MappedFile &file, uint64_t batchBytes)
      : file_(file), batchBytes_(batchBytes) {}
  ~BatchedPageRelease() { Flush(); }
  BatchedPageRelease(const BatchedPageRelease &) = delete;
  BatchedPageRelease &operator=(const BatchedPageRelease &) = delete;

  // Safe to call from any thread. Once the bytes done since the last
  // release span `batchBytes`, releases from the lowest to the highest:
  // pages of members still being read in between are merely loaded again.
  // The release itself, which waits for every processor, goes outside the
  // lock.
  void Done(uint64_t offset, uint64_t length) {
    uint64_t low, high;
    {
      std::lock_guard<Mutex> lock(mutex_);
      low_ = std::min(low_, offset);
      high_ = std::max(high_, offset + length);
      if (high_ - low_ < batchBytes_)
        return;
      low = low_, high = high_;
      low_ = UINT64_MAX, high_ = 0;
    }
    file_.ReleasePages(low, high - low);
  }

  void Flush() {
    uint64_t low, high;
    {
      std::lock_guard<Mutex> lock(mutex_);
      low = low_, high = high_;
      low_ = UINT64_MAX, high_ = 0;
    }
    if (high > low)
      file_.ReleasePages(low, high - low);
  }

private:
  const MappedFile &file_;
  const uint64_t batchBytes_;
  Mutex mutex_;
  uint64_t low_ = UINT64_MAX;
  uint64_t high_ = 0;
};

// The ranges that one thread is done with, handed on together once they
// span kSpan bytes: the shared release takes a lock. What lies between them
// (other threads' members) may be released along: it is merely read again.
class RangeBatch {
public:
  static constexpr uint64_t kSpan = 1024 * 1024;
  explicit RangeBatch(const RangeDoneFn &release) : release_(release) {}
  ~RangeBatch() { Flush(); }
  RangeBatch(const RangeBatch &) = delete;
  RangeBatch &operator=(const RangeBatch &) = delete;
  void Done(uint64_t offset, uint64_t length) {
    low_ = std::min(low_, offset);
    high_ = std::max(high_, offset + length);
    if (high_ - low_ >= kSpan)
      Flush();
  }
  void Flush() {
    if (release_ && high_ > low_)
      release_(low_, high_ - low_);
    low_ = UINT64_MAX;
    high_ = 0;
  }

private:
  const RangeDoneFn &release_;
  uint64_t low_ = UINT64_MAX;
  uint64_t high_ = 0;
};
