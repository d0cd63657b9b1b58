/*
 * Turns the recording library's handle and buffer calls into functions that take and return
 * ordinary values. A test generates a recording, opens it by its UTF-8 path and passes the handle
 * to the read and write wrappers; closing it stays with the test. Nothing is kept between calls,
 * and a read that gets nothing more from the library ends with what it has so far.
 */
#pragma once
// Helpers of the recording library's tests: generated recordings in a private folder, and the C
// functions wrapped into values.

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/TextCodec.h"
#include "recordings/Beat.h"
#include "recordings/FileInfo.h"
#include "recordings/Stream.h"
#include "recordings/kvflib/KvfLib.h"
#include "support/Recordings.h"
#include "support/TempDir.h"
#include "tools/vltool/GenRecording.h"

namespace kvflibtest {


// A folder of its own (the shared test support), removed with everything in it.
using TTempDir = vl::test::TTempDir;

using TGenerated = vl::test::TGeneratedRecording;

inline TGenerated Generate(const TTempDir& aDir, const std::string& aLayout, int aSeconds, std::uint64_t aSeed,
                           bool aCueIndex = true) {
  return vl::test::GenerateRecordingIn(aDir, aLayout, aSeconds, aSeed, aCueIndex);
}

inline TKvfHandle Open(const std::string& aPath) { return OpenKvfFile(vl::Utf8ToUtf16(aPath).c_str()); }

inline vl::TFileInfoRec Info(TKvfHandle aHandle) {
  // Zeroed first, so a call that fills nothing leaves a record decoded from zeros rather than from
  // stray memory.
  std::array<std::uint8_t, vl::cFileInfoRecSize> bytes{};
  GetFileInfo(aHandle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  return vl::TFileInfoRec::FromBytes(bytes.data());
}

inline void PutInfo(TKvfHandle aHandle, const vl::TFileInfoRec& aRec) {
  const auto bytes = aRec.ToBytes();
  SetFileInfo(aHandle, bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

// Asks twice: with no buffer for the size in bytes, then for the text itself. A size of zero or
// less gives an empty string.
inline std::u16string Conclusion(TKvfHandle aHandle) {
  const std::int32_t n = GetConclusion(aHandle, nullptr, 0);
  if (n <= 0) return {};
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(n));
  const std::int32_t m = GetConclusion(aHandle, buf.data(), n);
  std::u16string text;
  // Two little-endian bytes make one UTF-16 unit; an odd last byte is dropped, so 5 bytes give 2
  // units.
  for (std::int32_t i = 0; i + 1 < m; i += 2) text.push_back(vl::GetLE<std::uint16_t>(buf.data() + i));
  return text;
}

inline void PutConclusion(TKvfHandle aHandle, const std::u16string& aText) {
  // The length is in bytes, not characters: 18 characters are passed as 36.
  SetConclusion(aHandle, aText.c_str(), static_cast<std::int32_t>(2 * aText.size()));
}

// Reads a whole ECG channel the way the station's reader does: portions of the full capacity.
inline std::vector<std::int32_t> ReadEcg(TKvfHandle aHandle, int aChannel, std::int32_t aFrom, std::int32_t aCount) {
  std::vector<std::int16_t> buf(KVFLIB_SAMPLE_CAPACITY);
  std::vector<std::int32_t> out;
  while (aCount > 0) {
    const std::int32_t n = GetChannelBuf(aHandle, aChannel, aFrom, aCount, buf.data(), KVFLIB_SAMPLE_CAPACITY);
    if (n <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    aFrom += n;
    aCount -= n;
    // A portion below the capacity is the last one, which saves a further call.
    if (n < KVFLIB_SAMPLE_CAPACITY) break;
  }
  return out;
}

inline std::vector<vl::TBeat> ReadBeats(TKvfHandle aHandle, std::int32_t aFrom, std::int32_t aLength,
                                        std::int32_t aCapacity = KVFLIB_BEAT_CAPACITY) {
  std::vector<TKvfBeat> buf(static_cast<std::size_t>(aCapacity));
  std::vector<vl::TBeat> out;
  // Summed in 64 bits, since a start above 0 with a length near 2^31 would overflow 32.
  const std::int64_t end = std::int64_t{aFrom} + aLength;
  std::int64_t from = aFrom;
  while (end > from) {
    const std::int32_t n = GetBeatBuf(aHandle, static_cast<std::int32_t>(from), static_cast<std::int32_t>(end - from),
                                      buf.data(), aCapacity);
    if (n <= 0) break;
    for (std::int32_t i = 0; i < n; ++i) out.push_back(vl::TBeat{buf[i].Time, buf[i].Hr});
    if (n < aCapacity) break;
    // Continues one count past the last beat, so it is not returned twice: after a full portion
    // ending at 500, the next starts at 501. This relies on beats arriving in time order.
    from = std::int64_t{buf[static_cast<std::size_t>(n) - 1].Time} + 1;
  }
  return out;
}

inline std::vector<std::uint8_t> Bytes(const std::string& aPath) { return vl::ReadFileBytes(aPath); }

inline struct timespec MTime(const std::string& aPath) {
  struct stat st {};
  ::stat(aPath.c_str(), &st);
  return st.st_mtim;
}

// Moves the modification time a minute back, so any later write shows.
inline void AgeFile(const std::string& aPath) {
  struct timespec times[2];
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  // Counted from the present, not from the file's old time; the access time gets the same value.
  times[0].tv_sec -= 60;
  times[1] = times[0];
  ::utimensat(AT_FDCWD, aPath.c_str(), times, 0);
}

}  // namespace kvflibtest
