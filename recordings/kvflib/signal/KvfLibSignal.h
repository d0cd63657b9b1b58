#pragma once
// The station's reader of `.kvf` recordings over the recording library: the header record and
// the conclusion are read once at creation; signals and beats are read on demand; the flip flag
// and the conclusion are written back through the library.
//
// One thread uses an instance (the staging buffers live inside it).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "recordings/EcgSignal.h"
#include "recordings/Errors.h"
#include "recordings/FileInfo.h"
#include "recordings/kvflib/signal/KvfLibApi.h"

namespace vl {

// The library could not open a recording, or opened one without a usable header.
class EKvfLibError : public ERecordingError {
 public:
  using ERecordingError::ERecordingError;
};

class TKvfLibSignal : public TEcgSignal {
 public:
  static constexpr std::int32_t cSampleCapacity = KVFLIB_SAMPLE_CAPACITY;
  static constexpr std::int32_t cBeatCapacity = KVFLIB_BEAT_CAPACITY;

  // Opens aFileName through the process's recording library (NativeKvfLib).
  explicit TKvfLibSignal(const std::u16string& aFileName);
  // Opens aFileName through aLib, which must outlive the reader. Throws EKvfLibError when the file
  // cannot be opened or its header gives no sampling rate; nothing stays open then.
  TKvfLibSignal(TKvfLibApi& aLib, const std::u16string& aFileName);
  ~TKvfLibSignal() override;

  const TFileInfo& Info() const { return *fInfo; }
  const std::u16string& Conclusion() const { return fConclusion; }
  // Keeps the text and hands it to the library whole.
  void SetConclusion(const std::u16string& aValue);
  // Sets all 16 flip bytes of the header and stores the header through the library.
  void SetFlip(bool aValue);

  std::int32_t EcgChannelCount() const override;
  std::int32_t EcgStartTime() const override;
  std::int32_t EcgLength() const override;
  float OneMillivoltValue() const override;
  std::int32_t EcgMeasFreq() const override;
  TEcgLeadSystem EcgLeadSystem() const override;
  bool RespEnable() const override;
  bool Flip() const override;

  TIntegerArray GetEcgChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                 std::int32_t aTimeLength) override;
  TIntegerArray GetRespChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetBatteryChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetButtonChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TBeatArray GetBeatChannelBuf(std::int32_t aTimeCount, std::int32_t aTimeLength) override;
  TIntegerArray GetElQualityChannelBuf(std::int32_t aChannelIndex, std::int32_t aTimeCount,
                                       std::int32_t aTimeLength) override;

 private:
  // Reads [aTimeCount, aTimeCount + aTimeLength) in portions of at most the buffer capacity,
  // until the length is reached or the library returns a short (or empty) portion.
  template <typename TSample, typename TRead>
  TIntegerArray ReadPortions(std::int32_t aTimeCount, std::int32_t aTimeLength, TSample* aBuffer, TRead aRead);

  TKvfLibApi& fLib;
  TKvfHandle fKvfFileHandle = 0;
  std::unique_ptr<TFileInfo> fInfo;
  std::vector<std::int16_t> fBuff;        // cSampleCapacity samples
  std::vector<std::int32_t> fButtonBuff;  // cSampleCapacity event times
  std::vector<TKvfBeat> fBeatBuff;        // cBeatCapacity beats
  std::u16string fConclusion;
};

}  // namespace vl
