#pragma once
// Rules of the recording format that more than one reader applies: which cue of an index points
// at an item a reader can use, and how far a time count taken from a file may reach. The record
// file, its update and the recording library all use these, so they agree on every file.

#include <cstdint>

#include "recordings/formats/ContainerTypes.h"

namespace vl {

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
