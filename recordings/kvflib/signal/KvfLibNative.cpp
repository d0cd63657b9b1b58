// Forwards the function table to the kvflib shared library. Kept in its own unit so that code
// driving the reader with another table does not need the library's symbols.

#include "recordings/kvflib/KvfLib.h"
#include "recordings/kvflib/signal/KvfLibApi.h"
#include "recordings/kvflib/signal/KvfLibSignal.h"

namespace vl {

namespace {

// Passes each virtual call of the function table straight to the library's global function of the
// same name, with arguments and return value unchanged. It keeps no state, so one shared instance
// can serve several readers, and the handle passed in is what tells their recordings apart. A
// reader created from a file name alone gets that instance through the constructor at the end.
class TKvfLibNative final : public TKvfLibApi {
 public:
  // The leading :: is needed here and in the methods below: without it the name would resolve to
  // this member function and the call would recurse without end.
  TKvfHandle OpenKvfFile(const char16_t* aFileName) override { return ::OpenKvfFile(aFileName); }
  std::int32_t CloseKvfFile(TKvfHandle aHandle) override { return ::CloseKvfFile(aHandle); }
  std::int32_t GetFileInfo(TKvfHandle aHandle, void* aFileInfo, std::int32_t aSize) override {
    return ::GetFileInfo(aHandle, aFileInfo, aSize);
  }
  std::int32_t SetFileInfo(TKvfHandle aHandle, const void* aFileInfo, std::int32_t aSize) override {
    return ::SetFileInfo(aHandle, aFileInfo, aSize);
  }
  std::int32_t GetChannelBuf(TKvfHandle aHandle, std::int32_t aChannel, std::int32_t aTimeCount,
                             std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aCapacity) override {
    return ::GetChannelBuf(aHandle, aChannel, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetGetElQualityBuf(TKvfHandle aHandle, std::int32_t aChannel, std::int32_t aTimeCount,
                                  std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aCapacity) override {
    return ::GetGetElQualityBuf(aHandle, aChannel, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetBatteryBuf(TKvfHandle aHandle, std::int32_t aTimeCount, std::int32_t aLength,
                             std::int16_t* aBuffer, std::int32_t aCapacity) override {
    return ::GetBatteryBuf(aHandle, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetButtonBuf(TKvfHandle aHandle, std::int32_t aTimeCount, std::int32_t aLength,
                            std::int32_t* aBuffer, std::int32_t aCapacity) override {
    return ::GetButtonBuf(aHandle, aTimeCount, aLength, aBuffer, aCapacity);
  }
  std::int32_t GetBeatBuf(TKvfHandle aHandle, std::int32_t aStartMs, std::int32_t aLengthMs, TKvfBeat* aBuffer,
                          std::int32_t aCapacity) override {
    return ::GetBeatBuf(aHandle, aStartMs, aLengthMs, aBuffer, aCapacity);
  }
  std::int32_t GetConclusion(TKvfHandle aHandle, void* aBuffer, std::int32_t aSize) override {
    return ::GetConclusion(aHandle, aBuffer, aSize);
  }
  std::int32_t SetConclusion(TKvfHandle aHandle, const char16_t* aText, std::int32_t aBytes) override {
    return ::SetConclusion(aHandle, aText, aBytes);
  }
};

}  // namespace

TKvfLibApi& NativeKvfLib() {
  // Built on the first call, which the language makes thread-safe, and kept until the program
  // ends, because readers store a reference to it.
  static TKvfLibNative native;
  return native;
}

// Delegates everything, so the opening and the header checks exist once and both constructors fail
// in the same way.
TKvfLibSignal::TKvfLibSignal(const std::u16string& aFileName) : TKvfLibSignal(NativeKvfLib(), aFileName) {}

}  // namespace vl
