// UnzipFile.h - the component TUnzipFile: the settings, actions, results and
// events through which a program drives the unzip engine library, which the
// component loads by its full path and releases when it is freed.
// Portable; the library's C interface is DunzipApi.h.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <string>

#include "DunzipApi.h"
#include "DynLib.h"

// A text setting. It holds its own copy of the text it was given, of any
// length; before the first SetText (or after SetText(nullptr)) it holds no
// text, which the library sees as a null pointer.
class TLPStr {
public:
  void SetText(const char *text);
  const char *Text() const { return hasText_ ? text_.c_str() : nullptr; }

private:
  std::string text_;
  bool hasText_ = false;
};

// A small set over an enumeration whose members stand for bits 0..N-1, held in
// the integer type Bits.
template <typename Member, typename Bits> class TSmallSet {
public:
  constexpr TSmallSet() = default;
  constexpr TSmallSet(std::initializer_list<Member> members) {
    for (Member m : members)
      bits_ = static_cast<Bits>(bits_ | Bit(m));
  }
  constexpr Bits ToBits() const { return bits_; }
  constexpr bool IsEmpty() const { return bits_ == 0; }
  constexpr TSmallSet &Include(Member m) {
    bits_ = static_cast<Bits>(bits_ | Bit(m));
    return *this;
  }
  constexpr bool operator==(const TSmallSet &other) const { return bits_ == other.bits_; }
  constexpr bool operator!=(const TSmallSet &other) const { return bits_ != other.bits_; }

private:
  static constexpr Bits Bit(Member m) { return static_cast<Bits>(Bits(1) << static_cast<int>(m)); }
  Bits bits_ = 0;
};

enum class TUnzipFlag {
  FreshenFlag = 0,
  UpdateFlag = 1,
  OverWriteFlag = 2,
  QuietFlag = 3,
  TestFlag = 4,
  NoDirectoryNamesFlag = 5,
  RecurseFlag = 6,
  NoDirectoryItemsFlag = 7,
  bDiagnostic = 8,
  bLF2CRLFFlag = 9,
  DecryptFlag = 10
};
using TUnzipFlags = TSmallSet<TUnzipFlag, uint16_t>;

enum class TUnzipSubOption {
  USO_OVERWRITE_RO = 0,
  USO_MINORCANCEL = 1,
  USO_EXTERNALPROG = 2,
  USO_EXTPROGCANCEL = 3,
  USO_IGNORELONGNAMES = 4,
  USO_MANGLELONGNAMES = 5
};
using TUnzipSubOptions = TSmallSet<TUnzipSubOption, uint8_t>;

// A status event: the item the report is about, the engine's percent, and the
// cancel answer, false on entry; true asks the library to stop the action.
using TStatusCallback = std::function<void(const char *szItem, int32_t Percent, bool &DoCancel)>;

// Creating a component failed: the library file could not be loaded, or it has
// no entry "dunzip". The kind tells which, for the caller's message.
// A std::exception with a message of its own, as EAppError is (AppError.h
// says why not std::runtime_error).
class EUnzipLoadError : public std::exception {
public:
  enum class TKind { LibraryMissing, EntryMissing };
  EUnzipLoadError(TKind kind, const std::string &path, const std::string &detail);
  const char *what() const noexcept override { return message_.c_str(); }
  TKind Kind() const { return kind_; }

private:
  std::string message_;
  TKind kind_;
};

class TUnzipFile {
public:
  // Loads the library at `libraryPath` (a full path) and finds its entry
  // "dunzip"; throws EUnzipLoadError when either is missing.
  explicit TUnzipFile(const std::string &libraryPath);
  // Ends the library's session, if one was opened, and releases the library.
  ~TUnzipFile();
  TUnzipFile(const TUnzipFile &) = delete;
  TUnzipFile &operator=(const TUnzipFile &) = delete;

  // Settings, used by the next action.
  TLPStr lpszZipFile;
  TLPStr lpszFileSpec;
  TLPStr lpszDestination;
  TUnzipFlags Options;
  TUnzipSubOptions wUnzipSubOptions;

  TStatusCallback OnMajorCallback;
  TStatusCallback OnMinorCallback;

  // Results. ReturnCount and ItemInfo are updated after a successful action
  // only; a failed one leaves what the previous action gave.
  int32_t ReturnCount = 0;
  std::array<uint8_t, DUNZIP_ITEM_INFO_SIZE> ItemInfo{};

  // Refuses the codes 0 and above 9 with false, without calling the library.
  // Otherwise hands the settings and the code to the library in one call and
  // gives true exactly when the library returns 0. Status reports reach the
  // events during the call, on this thread. An exception thrown by an event
  // handler cancels the action (the report is answered -1) and is rethrown
  // here once the library has returned.
  bool ExecuteAction(int32_t Action);

  // The library's return code of the last action that reached it (a
  // DunzipResult), for diagnostics; 0 before the first.
  int32_t LastResult() const { return lastResult_; }

private:
  static int32_t DUNZIP_CALL MajorReport(void *context, const char *item, int32_t percent);
  static int32_t DUNZIP_CALL MinorReport(void *context, const char *item, int32_t percent);
  int32_t Answer(const TStatusCallback &event, const char *item, int32_t percent);

  TDynLib library_;
  DunzipEntryFn dunzip_ = nullptr;
  void *session_ = nullptr; // the library's state between actions; ended on destruction
  std::exception_ptr handlerError_;
  int32_t lastResult_ = 0;
};

// The first and the last action code that ExecuteAction hands to the library.
constexpr int32_t kFirstUnzipAction = 1;
constexpr int32_t kLastUnzipAction = 9;
