// PageRelease: gathers the ranges of the mapped archive that readers are
// done with and releases them in few large pieces. Releasing mapped pages
// interrupts every processor that runs a thread of the process (to flush
// its address translations), so one release per small member would cost
// more than the member itself.
#pragma once

#include "Fs.h"
#include "Sync.h"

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
  void Done(uint64_t offset, uint64_t length) {
    std::lock_guard<Mutex> lock(mutex_);
    low_ = std::min(low_, offset);
    high_ = std::max(high_, offset + length);
    if (high_ - low_ >= batchBytes_)
      FlushLocked();
  }

  void Flush() {
    std::lock_guard<Mutex> lock(mutex_);
    FlushLocked();
  }

private:
  void FlushLocked() {
    if (high_ > low_)
      file_.ReleasePages(low_, high_ - low_);
    low_ = UINT64_MAX;
    high_ = 0;
  }

  const MappedFile &file_;
  const uint64_t batchBytes_;
  Mutex mutex_;
  uint64_t low_ = UINT64_MAX;
  uint64_t high_ = 0;
};
