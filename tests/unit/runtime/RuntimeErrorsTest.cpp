// The errors that the C++ run-time raises from inside the containers, and
// the exception record of each thread. Natively these are the run-time's
// own; in the Windows build the stub's replacements, linked in the same way
// as into the stub, must keep each message and type that the stub relies on,
// and keep one thread's exceptions apart from another's.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Values the optimiser cannot see through, so that each call reaches the
// run-time's check at run time.
template <typename T> T Opaque(T value) {
  volatile T held = value;
  return held;
}

enum class TKind { AnyException, BadAlloc, BadArrayNewLength, BadFunctionCall };

struct ErrorCase {
  const char *name;
  std::function<void()> raise;
  TKind kind;
  std::string message; // empty: the type's own what() is not checked
};

class RuntimeErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RuntimeErrorTest, KeepsTypeAndMessage) {
  const ErrorCase &c = GetParam();
  try {
    c.raise();
    FAIL() << "nothing was thrown";
  } catch (const std::bad_array_new_length &) {
    EXPECT_EQ(c.kind, TKind::BadArrayNewLength);
  } catch (const std::bad_alloc &) {
    EXPECT_EQ(c.kind, TKind::BadAlloc);
  } catch (const std::bad_function_call &) {
    EXPECT_EQ(c.kind, TKind::BadFunctionCall);
  } catch (const std::exception &e) {
    EXPECT_EQ(c.kind, TKind::AnyException);
    EXPECT_EQ(e.what(), c.message);
  }
}

const std::size_t kIntMost = std::numeric_limits<std::ptrdiff_t>::max() / sizeof(int);

INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeErrorTest,
    ::testing::Values(
        ErrorCase{"substr_past_end", [] { (void)std::string("ab").substr(Opaque<size_t>(5)); },
                  TKind::AnyException,
                  "basic_string::substr: __pos (which is 5) > this->size() (which is 2)"},
        ErrorCase{"at_past_end",
                  [] { (void)std::string("abc").at(Opaque<size_t>(3000000000)); },
                  TKind::AnyException,
                  "basic_string::at: __n (which is 3000000000) >= this->size() (which is 3)"},
        ErrorCase{"erase_past_end", [] { std::string().erase(Opaque<size_t>(1)); },
                  TKind::AnyException,
                  "basic_string::erase: __pos (which is 1) > this->size() (which is 0)"},
        ErrorCase{"vector_at", [] { (void)std::vector<int>(2).at(Opaque<size_t>(7)); },
                  TKind::AnyException,
                  "vector::_M_range_check: __n (which is 7) >= this->size() (which is 2)"},
        ErrorCase{"string_beyond_max_size",
                  [] {
                    std::string s;
                    s.reserve(Opaque(s.max_size()) + 1);
                  },
                  TKind::AnyException, "basic_string::_M_create"},
        ErrorCase{"vector_beyond_max_size",
                  [] {
                    std::vector<int> v;
                    v.reserve(Opaque(v.max_size()) + 1);
                  },
                  TKind::AnyException, "vector::reserve"},
        ErrorCase{"string_from_null",
                  [] { std::string s(Opaque<const char *>(nullptr)); },
                  TKind::AnyException, "basic_string: construction from null is not valid"},
        ErrorCase{"allocation_beyond_max_size",
                  [] { (void)std::allocator<int>().allocate(Opaque(kIntMost) + 1); },
                  TKind::BadAlloc, ""},
        ErrorCase{"allocation_size_overflows",
                  [] {
                    (void)std::allocator<int>().allocate(
                        Opaque(std::numeric_limits<std::size_t>::max() / 2));
                  },
                  TKind::BadArrayNewLength, ""},
        ErrorCase{"empty_function", [] { std::function<void()>()(); }, TKind::BadFunctionCall,
                  ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Counts the uncaught exceptions that its destructor sees.
struct UnwindWitness {
  int &seen;
  ~UnwindWitness() { seen = std::uncaught_exceptions(); }
};

TEST(ExceptionRecordTest, CountsUncaughtAndKeepsNestedHandlers) {
  int seen = -1;
  try {
    UnwindWitness witness{seen};
    throw std::runtime_error("outer");
  } catch (const std::exception &outer) {
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(std::uncaught_exceptions(), 0);
    try {
      throw std::runtime_error("inner");
    } catch (const std::exception &inner) {
      EXPECT_STREQ(inner.what(), "inner");
    }
    // The outer handler's exception is current again once the inner one ends.
    try {
      throw;
    } catch (const std::exception &again) {
      EXPECT_STREQ(again.what(), "outer");
    }
  }
  EXPECT_EQ(std::uncaught_exceptions(), 0);
  EXPECT_FALSE(std::current_exception());
}

// Threads that throw at once, each inside a handler of its own: a record
// shared between threads would hand one the other's current exception.
TEST(ExceptionRecordTest, EachThreadHasItsOwn) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<int> mismatches{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &mismatches, &ready] {
      const std::string mine = "thread " + std::to_string(t);
      ++ready;
      while (ready.load() < kThreads)
        std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        try {
          throw std::runtime_error(mine);
        } catch (const std::exception &) {
          try {
            throw round;
          } catch (int) {
          }
          try {
            std::rethrow_exception(std::current_exception());
          } catch (const std::exception &current) {
            if (current.what() != mine)
              ++mismatches;
          }
        }
        if (std::uncaught_exceptions() != 0 || std::current_exception())
          ++mismatches;
      }
    });
  }
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ExceptionRecordTest, ExceptionMovesBetweenThreads) {
  std::exception_ptr caught;
  std::thread([&caught] {
    try {
      throw std::runtime_error("from a worker");
    } catch (...) {
      caught = std::current_exception();
    }
  }).join();
  ASSERT_TRUE(caught);
  try {
    std::rethrow_exception(caught);
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "from a worker");
  }
}

} // namespace
