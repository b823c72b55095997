// WorkerThreads.h - the threads of a pool that its owner starts once and
// joins when it stops (ParallelDeflate.h, ParallelLzma.h).
#pragma once

#include <functional>
#include <thread>
#include <vector>

class TWorkerThreads {
public:
  TWorkerThreads() = default;
  ~TWorkerThreads() { JoinAll(); }
  TWorkerThreads(const TWorkerThreads &) = delete;
  TWorkerThreads &operator=(const TWorkerThreads &) = delete;

  // Starts `count` threads that run `body`. When one cannot be started,
  // `stop` tells the others to end, they are joined, and the error passes on.
  void Start(size_t count, const std::function<void()> &body, const std::function<void()> &stop) {
    try {
      for (size_t i = 0; i < count; ++i)
        threads_.emplace_back(body);
    } catch (...) {
      stop();
      JoinAll();
      throw;
    }
  }

  void JoinAll() {
    for (std::thread &t : threads_)
      if (t.joinable())
        t.join();
  }

private:
  std::vector<std::thread> threads_;
};
