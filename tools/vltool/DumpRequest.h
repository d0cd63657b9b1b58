#pragma once
// What `vltool dump` was asked for, read once from the command line and shared by its two forms
// (the record file, and --via-lib the recording library).

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/vltool/Command.h"

namespace vltool {

inline constexpr std::int32_t cQualityChannels = 9;
// `--ecg all`: every ECG channel in one run, each after a line "channel N".
inline constexpr std::int64_t cAllChannels = -1;

struct TDumpRequest {
  bool ViaLib = false;
  std::string File;
  bool Update = false;  // --set-patient, --set-conclusion, --set-flip, --build-index
  std::string Mode;     // --header, --ecg, --quality, --beats, --battery or --buttons; empty for an update
  std::int64_t Channel = 0;  // of --ecg or --quality, not yet checked against the recording
  std::int64_t From = 0, Count = 0;
};

// Checks the combination of options (one mode or updates, one FILE, values in range) and refuses
// what the form does not take (EUsageError).
TDumpRequest ReadDumpRequest(const TOptions& aOptions, bool aViaLib);

// Runs aPrint for the requested ECG channel, checked against aCount, or with cAllChannels for every
// channel in turn, each after its line "channel N".
template <typename TPrint>
void ForEachEcgChannel(std::int64_t aChannel, std::int32_t aCount, TPrint aPrint) {
  if (aChannel != cAllChannels) {
    aPrint(CheckChannel("--ecg", aChannel, aCount));
    return;
  }
  for (std::int32_t ch = 0; ch < aCount; ++ch) {
    std::printf("channel %d\n", ch);
    aPrint(ch);
  }
}

// dump_via_lib.cpp: the same dumps through the recording library.
int RunDumpViaLib(const TOptions& aOptions, const TDumpRequest& aRequest);

}  // namespace vltool
