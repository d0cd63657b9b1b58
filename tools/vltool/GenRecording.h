#pragma once
// Seeded synthetic recordings for tests, benchmarks and the sample recording: PQRST beats at
// about 200 units per millivolt with varying RR intervals, baseline wander, electrode-off spans
// (quality flags and missing samples), button presses and a slowly falling battery, written as
// a tagged container file, plus the values a reader must find in it.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/Beat.h"

namespace vltool {

struct TGenOptions {
  std::string Layout = "bip3";  // bip3, bip3-adpcm, mono12-m1, mono12-adpcm
  std::int32_t Seconds = 60;
  std::uint64_t Seed = 1;
  bool CueIndex = true;
  std::u16string Name = u"Петренко Іван Сергійович";
  vl::TDateTime Birth = 0;  // 0: 1975-04-12
  vl::TDateTime Start = 0;  // 0: 2024-03-15 09:30:00
  std::int32_t RrMin = 650, RrMax = 1100;
  // Extra span of missing samples, in seconds (negative From: none).
  double MissingFrom = -1, MissingTo = -1;
  // One full-scale sample on every channel at this second, as an electrode pop gives (negative:
  // none).
  double SpikeAt = -1;
  // False: only the file (long recordings for benchmarks need no sample list).
  bool KeepSamples = true;
};

struct TGenSpan {
  std::int32_t From = 0, To = 0;  // time counts, To exclusive
  std::vector<int> Channels;      // electrode-quality channels flagged
  int Value = 0;
};

// The header fields as `vltool dump --header` prints them; gen fills them from what it meant to
// write, dump from what it reads, so the two texts compare equal.
struct THeaderValues {
  std::int32_t EcgChannelCount = 0, DataChannelCount = 0, SampleRate = 0;
  double OneMillivoltValue = 0;
  bool Monopolar = false;
  std::int32_t ReconstructionMethod = 0, CableCode = 0;
  bool RespEnable = false, Flip = false;
  vl::TDateTime StartRecordTime = 0;
  bool StartRecordTimeValid = false;
  std::uint64_t RecordId = 0;
  std::u16string Comment, SenderAddress;
  std::int32_t RecordPriority = 0, StartCode = 0, StopStatus = 0, SpecifiedDuration = 0;
  double Accuracy = 0, Latitude = 0, Longitude = 0;
  std::u16string RecorderModel, RecorderSerialNo;
  std::int64_t RecorderFwVersionCode = 0;
  std::u16string Name;
  vl::TDateTime BirthDate = 0;
  bool Gender = true;
  std::int32_t Height = 0, Weight = 0;
  std::u16string Note, IdCode, Address, Phone, Doctor, Organization, OrganizationAddress, OrganizationPhone,
      Extra, Email, OrganizationEmail;
  std::u16string Conclusion;
  std::int32_t EcgLength = 0;
};
std::string HeaderJson(const THeaderValues& aValues);

// What a reader must find in the generated file.
struct TGenExpected {
  std::int32_t SampleRate = 250;
  std::int32_t StoredChannels = 0;
  std::int32_t OfferedChannels = 0;
  std::int32_t Length = 0;
  std::vector<std::vector<std::int32_t>> Ecg;  // per offered channel
  std::vector<vl::TBeat> Beats;
  std::vector<std::int32_t> Buttons;  // time counts
  std::vector<std::int32_t> Battery;  // one value per second
  std::vector<TGenSpan> QualitySpans;
  std::string HeaderJson;  // the header fields as `vltool dump --header` prints them
};

// Writes aFileName and returns the expectation. Raises std::invalid_argument for bad options.
TGenExpected GenerateRecording(const TGenOptions& aOptions, const std::string& aFileName);

// The manifest: header, beats, buttons, battery, quality spans and every ECG sample.
std::string ManifestJson(const TGenOptions& aOptions, const TGenExpected& aExpected);

// JSON helpers shared with the dump command.
std::string JsonString(const std::u16string& aText);
std::string JsonString(const std::string& aUtf8);

}  // namespace vltool
