#pragma once
// Seeded synthetic recordings for tests, benchmarks and the sample recording, made as a recorder
// makes them: PQRST beats at about 200 units per millivolt with varying RR intervals, baseline
// wander, a few spans where one electrode lost its contact (its quality channel flagged, the leads
// built from it flat), optional gaps where nothing was recorded (every channel reads the missing
// value 32767), button presses and a slowly falling battery, written as a tagged container file,
// plus the values a reader must find in it. Like a recorder's, the battery channel holds one value
// per 10 seconds and the electrode-quality channel one frame per second.
//
// The recording is made second by second, so a day of twelve leads needs little memory.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/Beat.h"

namespace vltool {

// Electrode-off spans per hour by default: a few in a day, as in a good recording.
inline constexpr double cDefaultElectrodeOffPerHour = 0.5;

struct TGenOptions {
  std::string Layout = "bip3";  // bip3, bip3-adpcm, mono12-m1, mono12-adpcm
  std::int32_t Seconds = 60;
  std::uint64_t Seed = 1;
  bool CueIndex = true;
  std::u16string Name = u"Петренко Іван Сергійович";
  vl::TDateTime Birth = 0;  // 0: 1975-04-12
  vl::TDateTime Start = 0;  // 0: 2024-03-15 09:30:00
  std::int32_t RrMin = 650, RrMax = 1100;
  // Gaps, where the recorder stored nothing: one given in seconds (negative From: none), and
  // random ones of 0.5 to 3 s at this many per hour.
  double MissingFrom = -1, MissingTo = -1;
  double MissingPerHour = 0;
  // One full-scale sample on every channel at this second, as an electrode pop gives (negative:
  // none).
  double SpikeAt = -1;
  // Spans of 2 to 20 s where one electrode lost its contact, at this many per hour.
  double ElectrodeOffPerHour = cDefaultElectrodeOffPerHour;
  // False: only the file and the digests (long recordings need no sample list).
  bool KeepSamples = true;
};

// An electrode-off span: the leads built from the electrodes in Channels are flat over [From, To)
// and the quality channels of those electrodes hold Value in every second the span touches (the
// quality channel has one value per second: seconds From div 250 to (To - 1) div 250).
struct TGenSpan {
  std::int32_t From = 0, To = 0;  // ECG time counts, To exclusive
  std::vector<int> Channels;      // electrode-quality channels flagged
  int Value = 0;
};

// A gap: every ECG channel reads 32767 over [From, To) (time counts, both even).
struct TGenGap {
  std::int32_t From = 0, To = 0;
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
  std::vector<std::vector<std::int32_t>> Ecg;  // per offered channel (empty unless KeepSamples)
  std::vector<std::uint64_t> EcgDigests;       // per offered channel: EcgDigest of its samples
  std::vector<vl::TBeat> Beats;
  std::vector<std::int32_t> Buttons;  // time counts
  std::vector<std::int32_t> Battery;  // one value per 10 seconds
  std::vector<TGenSpan> QualitySpans;
  std::vector<TGenGap> Gaps;
  std::string HeaderJson;  // the header fields as `vltool dump --header` prints them
};

// The events of a recording, planned before any sample is made.
struct TGenPlan {
  std::vector<vl::TBeat> Beats;          // every beat the signal holds
  std::vector<vl::TBeat> RecordedBeats;  // those outside the gaps: the beat channel
  std::vector<TGenGap> Gaps;             // sorted, disjoint
  std::vector<TGenSpan> ElectrodeOff;    // sorted, disjoint, at least a second apart
  std::vector<std::int32_t> Buttons;     // time counts
  std::vector<std::int32_t> Battery;     // one value per 10 seconds
};
// Raises std::invalid_argument for bad options.
TGenPlan PlanRecording(const TGenOptions& aOptions);

// Writes aFileName and returns the expectation. Raises std::invalid_argument for bad options.
TGenExpected GenerateRecording(const TGenOptions& aOptions, const std::string& aFileName);

// The digest the manifest gives for a channel: 64-bit FNV-1a over its samples as 16-bit
// little-endian values. aState carries it from one part of the channel to the next.
inline constexpr std::uint64_t cEcgDigestStart = 0xCBF29CE484222325ULL;
std::uint64_t EcgDigest(const std::int32_t* aSamples, std::size_t aCount, std::uint64_t aState = cEcgDigestStart);

// The manifest: the options, the header, the events (beats, buttons), the ranges (battery runs,
// electrode-off spans, gaps) and a digest of each ECG channel; no sample lists.
std::string ManifestJson(const TGenOptions& aOptions, const TGenExpected& aExpected);

// JSON helpers shared with the dump command.
std::string JsonString(const std::u16string& aText);
std::string JsonString(const std::string& aUtf8);

}  // namespace vltool
