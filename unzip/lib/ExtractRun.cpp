#include "Extract.h"

#include "Fs.h"
#include "MemberDecoder.h"
#include "PageRelease.h"
#include "Sync.h"
#include "ZipFormat.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// Members below this size get no minor reports: they finish in a blink.
constexpr uint64_t kMinorReportThreshold = 1024 * 1024;
constexpr uint64_t kMinorReportStep = 256 * 1024;
constexpr unsigned kMaxWorkers = 64;
// What the workers' whole-member buffers may hold together.
constexpr uint64_t kWholeBufferBudget = 40 * 1024 * 1024;
// The calling thread is woken for the major reports of about this many
// members at a time: once a member, it was woken for nearly every one.
constexpr size_t kReportBatch = 32;
// Units are handed out in windows of this many, each window's in strides
// of kStrides units: workers that took neighbouring units (the files of one
// folder, sibling folders) would queue for the same folder's lock in every
// file creation.
constexpr size_t kWindow = 512;
constexpr size_t kStrides = 32;
// LZMA members of this many bytes in one unit are handed out first.
constexpr uint64_t kCostlyLzmaUnit = 1024 * 1024;

struct Event {
  enum Kind { Minor, WorkerExit } kind;
  size_t member = 0;
  int32_t percent = 0;
};

// Workers post, the calling thread waits and drains: the one channel
// between them, so every report is made on the calling thread. That a
// member is complete is not an event but a flag of its own (Run::done_):
// the calling thread is woken only by the member that it awaits, a batch
// of reports ahead, not once per member, which with thousands of small
// files was most of its work and a lock that every worker queued for.
class EventQueue {
public:
  void Post(Event e) {
    {
      std::lock_guard<Mutex> lock(mutex_);
      events_.push_back(e);
    }
    ready_.NotifyOne();
  }
  // For a change that `ready` (below) looks at, made before the call.
  void Wake() {
    { std::lock_guard<Mutex> lock(mutex_); }
    ready_.NotifyOne();
  }
  // Waits until an event is posted or `ready()` holds, then moves the
  // events posted so far into `out`.
  template <class Ready> void Wait(std::vector<Event> &out, const Ready &ready) {
    std::lock_guard<Mutex> lock(mutex_);
    while (events_.empty() && !ready())
      ready_.Wait(mutex_);
    out.assign(events_.begin(), events_.end());
    events_.clear();
  }

private:
  Mutex mutex_;
  Condition ready_;
  std::vector<Event> events_;
};

// The unit handed out `handed`-th of `count`: in each window of kWindow
// units (the last one shorter), every kStrides-th unit from the first, then
// from the second, and so on.
size_t UnitInStrides(size_t handed, size_t count) {
  size_t start = handed / kWindow * kWindow;
  size_t n = std::min(kWindow, count - start);
  size_t i = handed - start;
  size_t q = n / kStrides, r = n % kStrides;
  // Offsets below r have q + 1 units in their stride, the others q.
  size_t offset, step;
  if (i < r * (q + 1)) {
    offset = i / (q + 1);
    step = i % (q + 1);
  } else {
    offset = r + (i - r * (q + 1)) / q;
    step = (i - r * (q + 1)) % q;
  }
  return start + step * kStrides + offset;
}

class Run {
public:
  Run(ByteView file, const ExtractPlan &plan, const ExtractRequest &req, const RangeDoneFn &release)
      : file_(file), plan_(plan), req_(req), release_(release),
        done_(new std::atomic<bool>[plan.members.size()]),
        made_(new std::atomic<bool>[plan.folders.size()]), budget_(kWholeBufferBudget),
        dictionaries_(kDictionaryBudget) {
    for (size_t f = 0; f < plan.folders.size(); ++f)
      made_[f].store(plan.folders[f].exists, std::memory_order_relaxed);
    // The work in units: a group (in the order of its first member, so
    // that the reports, which go in member order, are not held up by late
    // members), or a folder member, which makes its folder. One list of
    // members for all, not one per unit: thousands of small allocations.
    std::vector<size_t> unitOfGroup(plan.groupCount, SIZE_MAX);
    std::vector<size_t> unitOfMember(plan.members.size(), SIZE_MAX);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < plan.members.size(); ++i) {
      const PlannedMember &m = plan.members[i];
      bool work = m.action == MemberAction::Write || m.action == MemberAction::Test ||
                  m.action == MemberAction::MakeFolder;
      done_[i].store(!work, std::memory_order_relaxed);
      if (!work)
        continue;
      size_t *unit = &unitOfMember[i];
      if (m.action != MemberAction::MakeFolder)
        unit = &unitOfGroup[m.group];
      if (*unit == SIZE_MAX) {
        *unit = sizes.size();
        sizes.push_back(0);
      }
      unitOfMember[i] = *unit;
      ++sizes[*unit];
    }
    unitStart_.resize(sizes.size() + 1);
    for (size_t u = 0; u < sizes.size(); ++u)
      unitStart_[u + 1] = unitStart_[u] + sizes[u];
    unitMembers_.resize(unitStart_.back());
    std::vector<size_t> filled(unitStart_.begin(), unitStart_.end() - 1);
    for (size_t i = 0; i < plan.members.size(); ++i)
      if (unitOfMember[i] != SIZE_MAX)
        unitMembers_[filled[unitOfMember[i]]++] = i;
    for (const PlannedMember &m : plan.members)
      totalWeight_ += m.weight;
    OrderLzmaUnits(sizes.size());
  }

  // "~dz" and 16 hex digits: a name of this run alone, so that a stale file
  // of another run never collides (and would only make the create fail).
  std::string TemporaryName(const std::string &folder) {
    uint64_t value = nameSalt_ + nameCounter_.fetch_add(1) * 0x9E3779B97F4A7C15ull;
    char name[] = "~dz0123456789abcdef.tmp";
    for (int i = 18; i >= 3; --i, value >>= 4)
      name[i] = "0123456789abcdef"[value & 0xF];
    return folder + PathSeparator() + name;
  }

  int32_t Execute() {
    // Skipped members only: no worker to start, or to wait for.
    if (unitMembers_.empty()) {
      DeliverMajors();
      if (cancelled_)
        throw ZipError(DUNZIP_ERR_CANCELLED, "cancelled by a status report");
      return extracted_;
    }
    size_t workers =
        std::min<size_t>({UsableHardwareThreads(), kMaxWorkers, unitStart_.size() - 1});
    const std::function<void()> work = [this] { Work(); };
    ThreadGroup threads;
    struct Joiner {
      Run &run;
      ThreadGroup &threads;
      ~Joiner() {
        run.stop_ = true;
        threads.JoinAll();
      }
    } joiner{*this, threads};
    size_t started = threads.Start(workers, work);
    if (started == 0)
      throw ZipError(DUNZIP_ERR_MEMORY, "cannot start a worker thread");

    DeliverMajors();
    size_t exited = 0;
    std::vector<Event> events;
    const auto nextIsDone = [this] {
      size_t awaited = awaited_.load();
      return !stop_ && awaited != SIZE_MAX && done_[awaited].load();
    };
    while (exited < started) {
      awaited_.store(Awaited());
      events_.Wait(events, nextIsDone);
      for (const Event &e : events) {
        if (e.kind == Event::WorkerExit) {
          ++exited;
        } else if (!stop_ && req_.status.minor) {
          const PlannedMember &m = plan_.members[e.member];
          int32_t answer = req_.status.minor(req_.status.context, m.reportName.c_str(), e.percent);
          if (answer != 0 && req_.status.minorCancels)
            Cancel();
        }
      }
      DeliverMajors();
    }
    std::lock_guard<Mutex> lock(failureMutex_);
    if (failure_)
      throw *failure_;
    if (cancelled_)
      throw ZipError(DUNZIP_ERR_CANCELLED, "cancelled by a status report");
    return extracted_;
  }

private:
  void Cancel() {
    cancelled_ = true;
    stop_ = true;
    dictionaries_.Abandon();
  }

  // An LZMA member decodes about ten times slower than a Deflate one: one
  // large member handed out late keeps a single worker busy long after the
  // others are done. Units holding such members go first, largest first;
  // the rest follow in the usual order. Archives without them keep it
  // throughout.
  void OrderLzmaUnits(size_t units) {
    std::vector<uint64_t> bytes(units, 0);
    std::vector<size_t> costly;
    for (size_t u = 0; u < units; ++u) {
      for (size_t k = unitStart_[u]; k < unitStart_[u + 1]; ++k) {
        const PlannedMember &m = plan_.members[unitMembers_[k]];
        if (m.entry && m.entry->method == zipfmt::kMethodLzma)
          bytes[u] += m.entry->uncompressedSize;
      }
      if (bytes[u] >= kCostlyLzmaUnit)
        costly.push_back(u);
    }
    if (costly.empty())
      return;
    std::sort(costly.begin(), costly.end(), [&](size_t a, size_t b) {
      return bytes[a] != bytes[b] ? bytes[a] > bytes[b] : a < b;
    });
    handOrder_ = costly;
    for (size_t u : costly)
      bytes[u] = UINT64_MAX; // handed out already
    for (size_t handed = 0; handed < units; ++handed) {
      size_t u = UnitInStrides(handed, units);
      if (bytes[u] < kCostlyLzmaUnit)
        handOrder_.push_back(u);
    }
  }

  size_t UnitHanded(size_t handed) const {
    return handOrder_.empty() ? UnitInStrides(handed, unitStart_.size() - 1) : handOrder_[handed];
  }

  // The member whose completion wakes the calling thread: the one a batch
  // ahead of the next report, or the next report itself when that one is
  // done already (a large member in between). SIZE_MAX: none, all are
  // reported.
  size_t Awaited() const {
    size_t count = plan_.members.size();
    if (nextReport_ >= count)
      return SIZE_MAX;
    size_t ahead = std::min(nextReport_ + kReportBatch, count - 1);
    return done_[ahead].load() ? nextReport_ : ahead;
  }

  // Major reports go strictly in member order, each once its member is
  // complete, so the percent only grows and reaches 100 with the last.
  void DeliverMajors() {
    while (nextReport_ < plan_.members.size() && done_[nextReport_].load() && !stop_) {
      const PlannedMember &m = plan_.members[nextReport_++];
      reportedWeight_ += m.weight;
      if (m.action != MemberAction::Skip)
        ++extracted_;
      int32_t percent = int32_t(reportedWeight_ * 100 / totalWeight_);
      if (req_.status.major &&
          req_.status.major(req_.status.context, m.reportName.c_str(), percent) != 0)
        Cancel();
    }
  }

  void Work() {
    MemberDecoder decoder(budget_, dictionaries_);
    RangeBatch release(release_);
    std::vector<size_t> chain;
    for (;;) {
      size_t handed = nextUnit_.fetch_add(1);
      if (handed + 1 >= unitStart_.size() || stop_)
        break;
      size_t u = UnitHanded(handed);
      for (size_t k = unitStart_[u]; k < unitStart_[u + 1]; ++k) {
        if (stop_)
          break;
        size_t member = unitMembers_[k];
        const std::string &name = plan_.members[member].entry->name;
        try {
          Process(member, decoder, release, chain);
          MarkDone(member);
        } catch (ZipError &e) {
          e.SetMemberIfUnset(name);
          Fail(e);
        } catch (const std::bad_alloc &) {
          ZipError e(DUNZIP_ERR_MEMORY, "out of memory");
          e.SetMemberIfUnset(name);
          Fail(e);
        } catch (const std::exception &e) {
          ZipError internal(DUNZIP_ERR_INTERNAL, e.what());
          internal.SetMemberIfUnset(name);
          Fail(internal);
        }
      }
    }
    release.Flush();
    events_.Post({Event::WorkerExit});
  }

  // Makes `folder` and its missing parents, parents first. Two workers may
  // make one folder at once: MakeFolder takes a folder that stands there.
  void EnsureFolder(size_t folder, std::vector<size_t> &chain) {
    chain.clear();
    for (size_t f = folder; f != kNoFolder && !made_[f].load(std::memory_order_acquire);
         f = plan_.folders[f].parent)
      chain.push_back(f);
    for (size_t i = chain.size(); i-- > 0;) {
      MakeFolder(plan_.folders[chain[i]].path);
      made_[chain[i]].store(true, std::memory_order_release);
    }
  }

  void MarkDone(size_t member) {
    done_[member].store(true);
    if (awaited_.load() == member)
      events_.Wake();
  }

  void Fail(const ZipError &e) {
    std::lock_guard<Mutex> lock(failureMutex_);
    // A worker stopped by someone else's failure or a cancel reports nothing.
    if (!stop_ && !failure_)
      failure_ = e;
    stop_ = true;
    dictionaries_.Abandon();
  }

  void Process(size_t index, MemberDecoder &decoder, RangeBatch &release,
               std::vector<size_t> &chain) {
    const PlannedMember &m = plan_.members[index];
    const ZipEntry &e = *m.entry;
    if (m.action == MemberAction::MakeFolder) {
      EnsureFolder(m.folder, chain);
      return;
    }
    ByteView compressed = file_.Sub(m.data.dataOffset, e.compressedSize);
    RangeDoneFn inputDone;
    if (release_)
      inputDone = [&](uint64_t offset, uint64_t length) {
        release.Done(m.data.dataOffset + offset, length);
      };
    bool minor = req_.status.minor && e.uncompressedSize >= kMinorReportThreshold;
    uint64_t nextMinor = kMinorReportStep;
    auto report = [&](uint64_t produced) {
      for (; minor && nextMinor <= produced; nextMinor += kMinorReportStep)
        events_.Post({Event::Minor, index, int32_t(nextMinor * 100 / e.uncompressedSize)});
      if (minor && produced == e.uncompressedSize && produced % kMinorReportStep != 0)
        events_.Post({Event::Minor, index, 100});
      return !stop_;
    };
    if (m.action == MemberAction::Test) {
      decoder.Decode(
          e, compressed,
          [&](const uint8_t *, size_t, uint64_t produced) { return report(produced); }, inputDone);
      return;
    }
    // A temporary file in the member's own folder, renamed into place only
    // when complete and verified: a failed or cancelled member leaves
    // nothing, and a file being replaced stays whole until then.
    EnsureFolder(m.folder, chain);
    const std::string &folder = plan_.folders[m.folder].path;
    OutputFile out = OutputFile::CreateNew(folder, TemporaryName(folder), e.uncompressedSize);
    decoder.Decode(
        e, compressed,
        [&](const uint8_t *data, size_t size, uint64_t produced) {
          out.Write(data, size);
          return report(produced);
        },
        inputDone);
    if (stop_)
      throw ZipError(DUNZIP_ERR_CANCELLED, "stopped");
    if (m.replaceReadOnly)
      ClearReadOnly(m.targetPath);
    out.Commit(m.targetPath, m.modifiedTicks, e.IsReadOnly());
  }

  ByteView file_;
  const ExtractPlan &plan_;
  const ExtractRequest &req_;
  const RangeDoneFn &release_;
  // Unit u is the members unitMembers_[unitStart_[u] .. unitStart_[u + 1]).
  std::vector<size_t> unitMembers_;
  std::vector<size_t> unitStart_{0};
  // The order in which units are handed out when it is not the strides'
  // (OrderLzmaUnits); empty otherwise.
  std::vector<size_t> handOrder_;
  // Set by the worker that completes a member (or at the start for one with
  // nothing to do); the calling thread, waiting for the `awaited_` member's
  // (Awaited()), is woken by that worker alone.
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::unique_ptr<std::atomic<bool>[]> made_; // by folder: it stands there now
  std::atomic<size_t> awaited_{0};
  uint64_t totalWeight_ = 0;
  uint64_t reportedWeight_ = 0;
  size_t nextReport_ = 0;
  int32_t extracted_ = 0;
  EventQueue events_;
  BufferBudget budget_;
  DictionaryBudget dictionaries_;
  std::atomic<size_t> nextUnit_{0};
  const uint64_t nameSalt_ = NameSalt();
  std::atomic<uint64_t> nameCounter_{0};
  std::atomic<bool> stop_{false};
  bool cancelled_ = false;
  Mutex failureMutex_;
  std::optional<ZipError> failure_;
};

} // namespace

int32_t RunExtraction(ByteView file, const ExtractPlan &plan, const ExtractRequest &request,
                      const RangeDoneFn &done) {
  if (plan.members.empty())
    return 0;
  Run run(file, plan, request, done);
  return run.Execute();
}
