/* The recording library's C interface: eleven functions that open `.kvf` recordings, read their
 * header record, signals, beats and conclusion, and write the flip flag and the conclusion back.
 *
 * Every argument and result is 32 bits wide; a handle is unsigned. Time positions and lengths
 * count samples at the ECG rate, except for beats, whose positions, lengths and times are
 * milliseconds. Sample buffers hold signed 16-bit values, 32767 marking a missing sample; the
 * button buffer holds event times in milliseconds as signed 32-bit values (16 bits would wrap
 * after half a minute).
 *
 * Every function accepts the handle 0 of a failed open, does nothing and returns 0. Calls on
 * different handles may run at the same time on different threads.
 *
 * Order of use: OpenKvfFile, GetFileInfo, then reads, SetFileInfo or SetConclusion, and
 * CloseKvfFile last.
 */
#ifndef VL_RECORDINGS_KVFLIB_KVFLIB_H
#define VL_RECORDINGS_KVFLIB_KVFLIB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t TKvfChar16;
#else
typedef uint16_t TKvfChar16;
#endif

#if defined(__GNUC__)
#define KVFLIB_API __attribute__((visibility("default")))
#else
#define KVFLIB_API
#endif

typedef uint32_t TKvfHandle;

/* Capacities and sizes the callers pass. */
#define KVFLIB_FILE_INFO_SIZE 16512    /* bytes of the header record (TFileInfoRec) */
#define KVFLIB_SAMPLE_CAPACITY 102401  /* samples a sample buffer holds */
#define KVFLIB_BEAT_CAPACITY 10241     /* beats a beat buffer holds */

/* One beat: time in milliseconds from the start of the recording, heart rate. */
typedef struct TKvfBeat {
  int32_t Time;
  int32_t Hr;
} TKvfBeat;

/* aFileName: NUL-terminated UTF-16. Returns a handle, 0 on failure. Handles are never reused. */
KVFLIB_API TKvfHandle OpenKvfFile(const TKvfChar16* aFileName);
/* Releases the handle. The result carries no meaning (0). */
KVFLIB_API int32_t CloseKvfFile(TKvfHandle aHandle);

/* Fills aFileInfo (aSize must be KVFLIB_FILE_INFO_SIZE) with the little-endian header record.
 * Returns the bytes written; callers do not rely on it. */
KVFLIB_API int32_t GetFileInfo(TKvfHandle aHandle, void* aFileInfo, int32_t aSize);
/* Stores the header record in the file; only the fields that differ are written, and nothing is
 * written when nothing differs. Returns 0 when done (or nothing was to be done), -1 when the
 * record could not be stored (a damaged recording is refused and left as it was; the debug output
 * names the file, the tag and the reason). */
/* Field notes: rVersion is 1; rGender is 0 for male and 1 for female. "Differ" means differ from
 * the record this handle last read or wrote, so a field another handle changed meanwhile is kept
 * unless this caller changed it too. The fields that describe the signal (rEcgMeasFreq,
 * rEcgChannelCount, rOneMillivoltValue, rEcgLeadSystem, rEcgLength) and the recorder's own
 * rStopStatus and rSpecifiedDuration are never stored. Texts are stored up to the width the file
 * gives each field (160 characters for the patient name, 256 for the comment, for example). */
KVFLIB_API int32_t SetFileInfo(TKvfHandle aHandle, const void* aFileInfo, int32_t aSize);

/* Sample reads from aTimeCount for aLength time counts into aBuffer of aCapacity items. Return the
 * samples written, at most aCapacity; a negative result means none. */
KVFLIB_API int32_t GetChannelBuf(TKvfHandle aHandle, int32_t aChannel, int32_t aTimeCount,
                                 int32_t aLength, int16_t* aBuffer, int32_t aCapacity);
KVFLIB_API int32_t GetGetElQualityBuf(TKvfHandle aHandle, int32_t aChannel, int32_t aTimeCount,
                                      int32_t aLength, int16_t* aBuffer, int32_t aCapacity);
KVFLIB_API int32_t GetBatteryBuf(TKvfHandle aHandle, int32_t aTimeCount, int32_t aLength,
                                 int16_t* aBuffer, int32_t aCapacity);
/* Button events in the range: their times in milliseconds. */
KVFLIB_API int32_t GetButtonBuf(TKvfHandle aHandle, int32_t aTimeCount, int32_t aLength,
                                int32_t* aBuffer, int32_t aCapacity);

/* Beats with aStartMs <= Time < aStartMs + aLengthMs, in time order, at most aCapacity. Returns
 * the beats written; 0 when none remain; a full buffer means more may follow. */
KVFLIB_API int32_t GetBeatBuf(TKvfHandle aHandle, int32_t aStartMs, int32_t aLengthMs,
                              TKvfBeat* aBuffer, int32_t aCapacity);

/* The conclusion as UTF-16LE bytes (no terminator needed). With aBuffer NULL and aSize 0, the
 * size needed in bytes; otherwise the bytes written, at most aSize. */
KVFLIB_API int32_t GetConclusion(TKvfHandle aHandle, void* aBuffer, int32_t aSize);
/* Replaces the stored conclusion with aBytes bytes of UTF-16 text. Returns 0 when done, -1 when
 * it could not be stored (as SetFileInfo). */
/* The stored text reads back without blanks and control characters at its ends; a text that
 * reads back as the stored one is not written again. */
KVFLIB_API int32_t SetConclusion(TKvfHandle aHandle, const TKvfChar16* aText, int32_t aBytes);

#ifdef __cplusplus
}
#endif

#endif /* VL_RECORDINGS_KVFLIB_KVFLIB_H */
