#pragma once
// Rules of the recording format that more than one reader applies: how the ECG is stored (the
// reconstruction method, the stored and offered channel counts, the lead system, the millivolt
// ratio), how many time counts an item of each data type covers, which cue of an index points at
// an item a reader can use, and how far a time count taken from a file may reach. The record
// file, its signal tables, its update and the recording library all use these, so they agree on
// every file.

#include <cstdint>

#include "recordings/formats/ContainerTypes.h"

namespace vl {

// How the ECG frames are stored (the ECG information tag's reconstruction method).
enum class TReconstructionMethod : std::uint8_t {
  rmDirect = 0,          // every channel stored
  rmIiiAvDrop = 1,       // limb leads III, aVR, aVL, aVF dropped, rebuilt on reading
  rmIiiAvDropAdpcm = 2,  // the same layout coded with IMA ADPCM (read only)
};

// Data ids of the items in a data block.
inline constexpr std::uint8_t cDataIdEcg = 32;
inline constexpr std::uint8_t cDataIdResp = 33;
inline constexpr std::uint8_t cDataIdBattery = 37;
inline constexpr std::uint8_t cDataIdButton = 38;
inline constexpr std::uint8_t cDataIdElQuality = 39;
inline constexpr std::uint8_t cDataIdBeats = 41;

// Electrode-quality channels per frame.
inline constexpr std::int32_t cElQualityChannels = 9;
// Limb leads (III, aVR, aVL, aVF) that methods 1 and 2 leave out and readers rebuild.
inline constexpr std::int32_t cDroppedLimbLeads = 4;

// The stored method byte as the enum; any other value stores the channels directly.
TReconstructionMethod ReconstructionMethodOf(std::int32_t aStored);
// Methods 1 and 2 leave the four limb leads out of every frame.
bool DropsLimbLeads(TReconstructionMethod aMethod);
// The lead-system byte: 2 monopolar, anything else bipolar.
bool MonopolarLeadSystem(std::int32_t aStored);
// Channels offered to readers for aStored channels per frame: four more when the limb leads
// were dropped from a monopolar recording (they are rebuilt), otherwise the stored ones.
std::int32_t OfferedEcgChannels(std::int32_t aStored, TReconstructionMethod aMethod, bool aMonopolar);
// Channels stored per frame for aOffered channels of a writer (never below 0).
std::int32_t StoredEcgChannels(std::int32_t aOffered, TReconstructionMethod aMethod);
// Sample units per millivolt from the stored ratio (1 when the denominator is 0).
float MillivoltRatio(std::uint32_t aNumerator, std::uint32_t aDenominator);

// Time counts an item of aDataSize bytes covers, for every data type but beats (whose length is
// the time of their last entry plus one, read from the item itself): ECG frames of aChannels
// 16-bit samples (method 2: IMA ADPCM), respiration and battery 16-bit samples, electrode-quality
// frames of aChannels bytes (0 for an item larger than any block holds), and a button item one
// time count per stored event time plus one, so an item of several events covers them all (its
// times count from the item's start). 0 when nothing fits.
std::int32_t ItemTimeLength(std::uint8_t aDataId, std::int32_t aDataSize, std::int32_t aChannels,
                            TReconstructionMethod aMethod);

// A button event's time in milliseconds from the start: the button table keeps events as time
// counts at aRate; every reader of the button channel hands out milliseconds (0 for a rate of 0
// or below, rounded to the nearest millisecond, clamped to 32 bits).
std::int32_t ButtonTimeMs(std::int64_t aTimeCount, std::int32_t aRate);

// The largest time count a file of aFileSize bytes can reach: no signal stores more than two
// samples per byte (ADPCM of one channel) and beat times count milliseconds, several per sample,
// so 64 time counts per byte (plus a margin for short files) is far beyond any real recording.
// Times beyond it (a damaged item claiming a time near 2^31) would make readers produce
// gigabytes of filler.
std::int64_t TimeCountBound(std::int64_t aFileSize);

// An item claiming aTime and aLength time counts fits the time axis of a file of aFileSize bytes.
bool PlausibleItemTime(std::int64_t aTime, std::int64_t aLength, std::int64_t aFileSize);

// A cue of a cue index that a reader passes to its signal table: it points at an item header
// inside the data area of a file of aFileSize bytes, and its times are plausible.
bool UsableCue(const TCuePoint& aCue, std::int64_t aFileSize);

// A cue that readers leave out of a file of aFileSize bytes but would take once the file has
// grown (an update appends its trailer tags): an update must not write such a cue back.
bool UsableOnceGrown(const TCuePoint& aCue, std::int64_t aFileSize);

}  // namespace vl
