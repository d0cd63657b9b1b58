// Several channels of one window filtered side by side on the decorator's own threads: the
// values equal those of channel-by-channel requests, only the calling thread reads the wrapped
// recording, and the workers run every job of a call once.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "recordings/EcgSignalMemory.h"
#include "recordings/filters/BaselineFilter.h"
#include "recordings/filters/EcgSignalFilter.h"
#include "recordings/filters/FIRFilter.h"
#include "recordings/filters/FilterWorkers.h"

using namespace vl;

namespace {

constexpr std::int32_t cSection = TEcgSignalFilter::cSectionLength;

// Channel c: ECG-like samples with its own noise, a gap inside a section, one across the first
// section border and, on channel 2, one long enough to cover a whole pre-roll.
std::vector<TIntegerArray> Channels() {
  std::vector<TIntegerArray> out;
  for (int c = 0; c < 4; ++c) {
    std::mt19937 rng(static_cast<unsigned>(20 + c));
    TIntegerArray ecg(static_cast<std::size_t>(2 * cSection + cSection / 2));
    for (std::size_t i = 0; i < ecg.size(); ++i)
      ecg[i] = 1500 * c + static_cast<std::int32_t>(rng() % 200) + (i % 230 < 8 ? 1500 : 0) +
               (i / 2900 % 2 ? 600 : -600);
    for (std::size_t i = 700; i < 760; ++i) ecg[i] = cMissingSample;
    for (std::size_t i = cSection - 20; i < cSection + 40; ++i) ecg[i] = cMissingSample;
    if (c == 2)
      for (std::size_t i = 2 * cSection - 14000; i < 2 * cSection + 100; ++i) ecg[i] = cMissingSample;
    out.push_back(std::move(ecg));
  }
  return out;
}

// Counts the reads of the wrapped recording and notes the threads they came from; a channel
// may be made unreadable, and the recording may show only its first fVisible samples.
class TWatchedFilter : public TEcgSignalFilter {
 public:
  TIntegerArray GetSourceEcgChannelBuf(std::int32_t aChannel, std::int32_t aTimeCount, std::int32_t aLength) override {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      ++fReads;
      fThreads.insert(std::this_thread::get_id());
    }
    if (aChannel == fUnreadable) throw std::runtime_error("damaged block");
    const std::int32_t n = std::min(aLength, fVisible - aTimeCount);
    return n > 0 ? TEcgSignalFilter::GetSourceEcgChannelBuf(aChannel, aTimeCount, n) : TIntegerArray{};
  }
  std::mutex fMutex;
  int fReads = 0;
  std::set<std::thread::id> fThreads;
  std::int32_t fUnreadable = -1;
  std::int32_t fVisible = 1 << 30;
};

void IncludeThree(TEcgSignalFilter& aFilter) {
  aFilter.IncludeFilter(&TFilter50f250::Class);
  aFilter.IncludeFilter(&TFilter250::Class);
  aFilter.IncludeFilter(&TBaselineFilter42000::Class);
}

TIntegerArray Fresh(TEcgSignal& aSource, std::int32_t aChannel, std::int32_t aStart, std::int32_t aLength,
                    std::int32_t aVisible = 1 << 30) {
  TWatchedFilter f;
  f.SetEcgSignal(&aSource);
  IncludeThree(f);
  f.fVisible = aVisible;
  return f.GetEcgChannelBuf(aChannel, aStart, aLength);
}

}  // namespace

TEST(FilterPrepare, ChannelsSideBySideGiveTheValuesOfSingleRequests) {
  TEcgSignalMemory source(Channels());
  struct TWindow {
    std::int32_t start, length;
  };
  // At the start, across a section border, a pre-roll inside the long gap, over two borders,
  // and past the end.
  const TWindow windows[] = {{0, 2500}, {cSection - 1300, 2500}, {2 * cSection + 50, 3000},
                             {300, 2 * cSection + 700}, {2 * cSection + cSection / 2 - 900, 2500}};
  const std::vector<std::int32_t> channels = {3, 0, 2, 1, 2, -1, 9};  // repeats and channels outside
  // With a state kept from an earlier window some channels resume and others start afresh;
  // without, the four channels of the calling thread's one unit go side by side throughout.
  struct TSetup {
    std::int32_t helpers;
    bool earlier;
  };
  for (const TSetup setup : {TSetup{0, true}, TSetup{3, true}, TSetup{0, false}})
    for (const TWindow& w : windows) {
      const std::int32_t helpers = setup.helpers;
      TWatchedFilter f;
      f.SetEcgSignal(&source);
      IncludeThree(f);
      f.SetHelperThreadCount(helpers);
      if (setup.earlier) f.GetEcgChannelBuf(1, w.start + 700, 300);
      f.PrepareEcgChannels(channels, w.start, w.length);
      EXPECT_EQ(f.fThreads, std::set<std::thread::id>{std::this_thread::get_id()});
      const int reads = f.fReads;
      for (std::int32_t c = 0; c < 4; ++c)
        EXPECT_EQ(f.GetEcgChannelBuf(c, w.start, w.length), Fresh(source, c, w.start, w.length))
            << helpers << " helpers, channel " << c << " at " << w.start << (setup.earlier ? "" : ", nothing kept");
      // Everything the recording holds was kept: the requests read nothing more.
      if (w.start + w.length <= source.EcgLength()) {
        EXPECT_EQ(f.fReads, reads) << w.start;
      }
    }
}

TEST(FilterPrepare, UnreadableAndUnfinishedChannelsAreLeftToTheirRequests) {
  TEcgSignalMemory source(Channels());
  const std::int32_t start = cSection + 900;
  const std::int32_t visible = start + 1000;  // a recording still being written
  TWatchedFilter f;
  f.SetEcgSignal(&source);
  IncludeThree(f);
  f.SetHelperThreadCount(2);
  f.fUnreadable = 1;
  f.fVisible = visible;
  EXPECT_NO_THROW(f.PrepareEcgChannels({0, 1, 2, 3}, start, 2500));
  EXPECT_THROW(f.GetEcgChannelBuf(1, start, 2500), std::runtime_error);
  for (const std::int32_t c : {0, 2, 3}) {
    const TIntegerArray got = f.GetEcgChannelBuf(c, start, 2500);
    EXPECT_EQ(got.size(), 1000u);
    EXPECT_EQ(got, Fresh(source, c, start, 2500, visible)) << c;
  }
  // The rest arrives: nothing filtered with stand-ins for the missing samples is reused.
  f.fVisible = 1 << 30;
  f.fUnreadable = -1;
  f.PrepareEcgChannels({0, 1, 2, 3}, start, 2500);
  for (std::int32_t c = 0; c < 4; ++c) EXPECT_EQ(f.GetEcgChannelBuf(c, start, 2500), Fresh(source, c, start, 2500)) << c;
}

TEST(FilterPrepare, ChannelsAreHandedOverInOrderWhileTheRestAreFiltered) {
  TEcgSignalMemory source(Channels());
  const std::vector<std::int32_t> channels = {3, 0, 2, 1, 2, -1, 9};  // repeats and channels outside
  struct TCase {
    std::int32_t helpers;
    std::int32_t start;
    bool earlier;  // a state kept from an earlier window
  };
  // No helper (every unit on the calling thread), one (the caller filters the last channels
  // while it waits), several; cold, resuming, and past the end of the recording.
  const TCase cases[] = {{0, cSection - 1300, false}, {1, cSection - 1300, false}, {3, cSection - 1300, false},
                         {3, 2 * cSection + 50, true},  {1, 300, true},                {3, 2 * cSection + 7000, false}};
  for (const TCase& c : cases) {
    const std::int32_t length = 2500;
    TWatchedFilter f;
    f.SetEcgSignal(&source);
    IncludeThree(f);
    f.SetHelperThreadCount(c.helpers);
    if (c.earlier) f.GetEcgChannelBuf(1, c.start + 700, 300);
    std::vector<std::string> calls;
    std::vector<TIntegerArray> got(channels.size());
    f.PrepareEcgChannels(
        channels, c.start, length, [&] { calls.push_back("meanwhile"); },
        [&](std::size_t aK) {
          calls.push_back(std::to_string(aK));
          const std::int32_t channel = channels[aK];
          if (channel >= 0 && channel < 4) got[aK] = f.GetEcgChannelBuf(channel, c.start, length);
        });
    EXPECT_EQ(calls, (std::vector<std::string>{"meanwhile", "0", "1", "2", "3", "4", "5", "6"})) << c.helpers;
    EXPECT_EQ(f.fThreads, std::set<std::thread::id>{std::this_thread::get_id()});
    for (std::size_t k = 0; k < channels.size(); ++k) {
      if (channels[k] < 0 || channels[k] >= 4) continue;
      EXPECT_EQ(got[k], Fresh(source, channels[k], c.start, length))
          << c.helpers << " helpers, channel " << channels[k] << " at " << c.start;
    }
  }
}

TEST(FilterPrepare, AFailingHandOverEndsTheCallOnceEveryChannelIsDone) {
  TEcgSignalMemory source(Channels());
  const std::int32_t start = cSection + 900;
  for (const std::int32_t helpers : {0, 3}) {
    TWatchedFilter f;
    f.SetEcgSignal(&source);
    IncludeThree(f);
    f.SetHelperThreadCount(helpers);
    int handed = 0;
    EXPECT_THROW(f.PrepareEcgChannels({0, 1, 2, 3}, start, 2500, {},
                                      [&](std::size_t aK) {
                                        ++handed;
                                        if (aK == 1) throw std::runtime_error("painting failed");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(handed, 2);
    // The helpers are done with every channel: the decorator answers as always, from what was kept.
    const int reads = f.fReads;
    for (std::int32_t c = 0; c < 4; ++c) EXPECT_EQ(f.GetEcgChannelBuf(c, start, 2500), Fresh(source, c, start, 2500)) << c;
    EXPECT_EQ(f.fReads, reads) << helpers;
  }
}

TEST(FilterWorkers, EveryJobOnceAndTheFirstErrorRaised) {
  TFilterWorkers workers(3);
  for (const std::int32_t jobs : {0, 1, 2, 7, 40}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(jobs));
    workers.Run(jobs, [&](std::int32_t aJob) { ++runs[static_cast<std::size_t>(aJob)]; });
    for (const auto& r : runs) EXPECT_EQ(r.load(), 1) << jobs << " jobs";
  }
  std::atomic<int> ran{0};
  EXPECT_THROW(workers.Run(9,
                           [&](std::int32_t aJob) {
                             ++ran;
                             if (aJob == 4) throw std::runtime_error("job 4");
                           }),
               std::runtime_error);
  EXPECT_EQ(ran.load(), 9);  // the other jobs still ran
  workers.Run(2, [&](std::int32_t) { ++ran; });
  EXPECT_EQ(ran.load(), 11);
  // Work for the calling thread first, which the jobs wait for; its exception is raised once
  // every job ended.
  for (const bool fails : {false, true}) {
    std::atomic<int> ready{0};
    std::atomic<int> waited{0};
    std::thread::id firstOn;
    const std::function<void()> first = [&] {
      firstOn = std::this_thread::get_id();
      ready.store(1);
      ready.notify_all();
      if (fails) throw std::runtime_error("first");
    };
    auto run = [&] {
      workers.Run(
          5,
          [&](std::int32_t) {
            ready.wait(0);
            ++waited;
          },
          &first);
    };
    if (fails)
      EXPECT_THROW(run(), std::runtime_error);
    else
      run();
    EXPECT_EQ(waited.load(), 5);
    EXPECT_EQ(firstOn, std::this_thread::get_id());
  }
}

TEST(FilterWorkers, ReleasedJobsRunWhileTheFirstWorkGoesOn) {
  TFilterWorkers workers(3);
  std::atomic<int> released{0};
  std::vector<std::atomic<int>> runs(6);
  std::atomic<int> early{0};  // jobs run before their release
  const std::function<void()> first = [&] {
    released = 2;
    workers.Release(2);
    // The helpers take the two released jobs while this thread still works.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((runs[0] == 0 || runs[1] == 0) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_EQ(runs[0] + runs[1], 2);
    released = 5;
    workers.Release(5);
  };  // job 5 is released when the first work ends
  workers.Run(
      6,
      [&](std::int32_t aJob) {
        if (aJob >= released && aJob != 5) ++early;
        ++runs[static_cast<std::size_t>(aJob)];
      },
      &first);
  for (const auto& r : runs) EXPECT_EQ(r.load(), 1);
  EXPECT_EQ(early.load(), 0);
}
