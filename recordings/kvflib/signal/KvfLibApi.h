#pragma once
// The recording library's eleven functions as a table of virtual calls. The reader calls the
// library only through this table; NativeKvfLib() forwards to the shared library, tests hand in
// a scripted fake.

#include <cstdint>

#include "recordings/kvflib/KvfLib.h"

namespace vl {

class TKvfLibApi {
 public:
  virtual ~TKvfLibApi() = default;

  virtual TKvfHandle OpenKvfFile(const char16_t* aFileName) = 0;
  virtual std::int32_t CloseKvfFile(TKvfHandle aHandle) = 0;
  virtual std::int32_t GetFileInfo(TKvfHandle aHandle, void* aFileInfo, std::int32_t aSize) = 0;
  virtual std::int32_t SetFileInfo(TKvfHandle aHandle, const void* aFileInfo, std::int32_t aSize) = 0;
  virtual std::int32_t GetChannelBuf(TKvfHandle aHandle, std::int32_t aChannel, std::int32_t aTimeCount,
                                     std::int32_t aLength, std::int16_t* aBuffer, std::int32_t aCapacity) = 0;
  virtual std::int32_t GetGetElQualityBuf(TKvfHandle aHandle, std::int32_t aChannel, std::int32_t aTimeCount,
                                          std::int32_t aLength, std::int16_t* aBuffer,
                                          std::int32_t aCapacity) = 0;
  virtual std::int32_t GetBatteryBuf(TKvfHandle aHandle, std::int32_t aTimeCount, std::int32_t aLength,
                                     std::int16_t* aBuffer, std::int32_t aCapacity) = 0;
  virtual std::int32_t GetButtonBuf(TKvfHandle aHandle, std::int32_t aTimeCount, std::int32_t aLength,
                                    std::int32_t* aBuffer, std::int32_t aCapacity) = 0;
  virtual std::int32_t GetBeatBuf(TKvfHandle aHandle, std::int32_t aStartMs, std::int32_t aLengthMs,
                                  TKvfBeat* aBuffer, std::int32_t aCapacity) = 0;
  virtual std::int32_t GetConclusion(TKvfHandle aHandle, void* aBuffer, std::int32_t aSize) = 0;
  virtual std::int32_t SetConclusion(TKvfHandle aHandle, const char16_t* aText, std::int32_t aBytes) = 0;
};

// The process's recording library (the kvflib shared library). Lives for the whole program.
TKvfLibApi& NativeKvfLib();

}  // namespace vl
