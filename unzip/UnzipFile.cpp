// UnzipFile.cpp - the component TUnzipFile over the library's `dunzip` entry.
#include "UnzipFile.h"

#include <cstring>
#include <utility>

void TLPStr::SetText(const char *text) {
  hasText_ = text != nullptr;
  text_ = hasText_ ? std::string(text) : std::string();
}

static std::string LoadErrorMessage(EUnzipLoadError::TKind kind, const std::string &path,
                                    const std::string &detail) {
  std::string message = kind == EUnzipLoadError::TKind::LibraryMissing
                            ? "cannot load the unzip library " + path
                            : "the unzip library " + path + " has no entry dunzip";
  return detail.empty() ? message : message + ": " + detail;
}

EUnzipLoadError::EUnzipLoadError(TKind kind, const std::string &path, const std::string &detail)
    : message_(LoadErrorMessage(kind, path, detail)), kind_(kind) {}

TUnzipFile::TUnzipFile(const std::string &libraryPath) {
  std::string why;
  library_ = TDynLib::Open(libraryPath, why);
  if (!library_.IsLoaded())
    throw EUnzipLoadError(EUnzipLoadError::TKind::LibraryMissing, libraryPath, why);
  dunzip_ = reinterpret_cast<DunzipEntryFn>(library_.Entry("dunzip"));
  if (!dunzip_)
    throw EUnzipLoadError(EUnzipLoadError::TKind::EntryMissing, libraryPath, "");
}

TUnzipFile::~TUnzipFile() {
  if (session_) {
    DunzipRequest request{};
    request.structSize = sizeof request;
    request.action = DUNZIP_ACTION_END_SESSION;
    request.session = session_;
    dunzip_(&request);
  }
}

bool TUnzipFile::ExecuteAction(int32_t Action) {
  if (Action < kFirstUnzipAction || Action > kLastUnzipAction)
    return false;

  DunzipRequest request{};
  request.structSize = sizeof request;
  request.action = Action;
  request.zipFile = lpszZipFile.Text();
  request.fileSpec = lpszFileSpec.Text();
  request.destination = lpszDestination.Text();
  request.options = Options.ToBits();
  request.subOptions = wUnzipSubOptions.ToBits();
  request.statusContext = this;
  request.majorStatus = &TUnzipFile::MajorReport;
  request.minorStatus = &TUnzipFile::MinorReport;
  request.session = session_;

  handlerError_ = nullptr;
  lastResult_ = dunzip_(&request);
  session_ = Action == DUNZIP_ACTION_END_SESSION ? nullptr : request.session;
  if (handlerError_)
    std::rethrow_exception(std::exchange(handlerError_, nullptr));
  if (lastResult_ != DUNZIP_OK)
    return false;
  ReturnCount = request.returnCount;
  std::memcpy(ItemInfo.data(), request.itemInfo, ItemInfo.size());
  return true;
}

int32_t DUNZIP_CALL TUnzipFile::MajorReport(void *context, const char *item, int32_t percent) {
  auto *self = static_cast<TUnzipFile *>(context);
  return self->Answer(self->OnMajorCallback, item, percent);
}

int32_t DUNZIP_CALL TUnzipFile::MinorReport(void *context, const char *item, int32_t percent) {
  auto *self = static_cast<TUnzipFile *>(context);
  return self->Answer(self->OnMinorCallback, item, percent);
}

// Runs inside the library's call: nothing may unwind through it, so a
// handler's exception is kept for ExecuteAction and the action is cancelled.
int32_t TUnzipFile::Answer(const TStatusCallback &event, const char *item, int32_t percent) {
  bool DoCancel = false;
  if (event && !handlerError_) {
    try {
      event(item, percent, DoCancel);
    } catch (...) {
      handlerError_ = std::current_exception();
      DoCancel = true;
    }
  }
  return DoCancel || handlerError_ ? -1 : 0;
}
