/* Plain C loops computing exactly the outputs of the notch and the low-pass, the anchors of the
   filters' block paths in bench_filters (built with the project's flags, nothing hand-tuned). */
#ifndef VL_BENCH_PLAIN_LOOPS_H
#define VL_BENCH_PLAIN_LOOPS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One resonator section's history: inputs s(n-1), s(n-2), values r(n-1), r(n-2). */
typedef struct {
  int64_t s1, s2, r1, r2;
} TPlainNotchSection;

/* The two-section 50 Hz notch over aCount samples, the sections' histories carried on. */
void PlainNotch(TPlainNotchSection* aFirst, TPlainNotchSection* aSecond, const int32_t* aIn, int32_t* aOut,
                int32_t aCount);

/* The 13-tap low-pass: aOut[j] from aIn[j .. j + 12] for j < aCount (aIn holds aCount + 12
   samples); a 32767 under any tap gives 32767. */
void PlainLowPass(const int32_t* aIn, int32_t* aOut, int32_t aCount);
/* The same without the look for 32767: the same outputs only where there are no gaps (as in the
   benchmark's samples), the fastest plain form. */
void PlainLowPassNoGaps(const int32_t* aIn, int32_t* aOut, int32_t aCount);

#ifdef __cplusplus
}
#endif

#endif
