// Item rings: the edge cases as a table, then random operation sequences against a plain
// reference that keeps every item ever added.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "recordings/Beat.h"
#include "recordings/Rings.h"

using namespace vl;

// Index 0 is the newest item and higher indexes go back in time. Four adds into three slots drop
// the value 1 and leave 4, 3, 2.
TEST(Rings, ShiftRegisterEdgeCases) {
  TShiftRegister<> r(3);
  EXPECT_FALSE(r.IsExist(0));
  EXPECT_THROW(r.GetItem(0), EListIndexOutOfBounds);
  for (int v : {1, 2, 3, 4}) EXPECT_EQ(r.Add(v), 0);
  EXPECT_TRUE(r.IsFull());
  EXPECT_EQ(r.GetCurLenth(), 3);
  EXPECT_EQ(r.GetItem(0), 4);
  EXPECT_EQ(r.GetItem(1), 3);
  EXPECT_EQ(r.GetItem(2), 2);
  try {
    r.GetItem(3);
    FAIL() << "no error";
  } catch (const EListIndexOutOfBounds& e) {
    // The numbers in the message are slots, not the index that was asked for. After four adds the
    // newest item is in slot 0 and the oldest in slot 1, so index 3 maps to slot 0 - 3 + 3 = 0.
    EXPECT_STREQ(e.what(), "List index out of bounds (0), start 1, end 0");
  }
  EXPECT_FALSE(r.IsExist(-1));
  EXPECT_THROW(r.GetItem(-1), EListIndexOutOfBounds);
  r.SetItem(1, 30);
  EXPECT_EQ(r.GetItem(1), 30);
  EXPECT_THROW(r.SetItem(3, 0), EListIndexOutOfBounds);
  r.Clear();
  EXPECT_EQ(r.GetCurLenth(), 0);
  EXPECT_FALSE(r.IsExist(0));
  // Fill makes the register full even right after Clear, so all three indexes can be read.
  r.Fill(7);
  EXPECT_EQ(r.GetCurLenth(), 3);
  EXPECT_EQ(r.GetItem(2), 7);
}

// An index below the capacity that is not held does not throw on a set. The register gives up its
// other items and restarts from that one slot, unlike the set at index 3 with capacity 3 above,
// which throws.
TEST(Rings, ShiftRegisterSetOutsideTheHeldItemsKeepsOnlyThatItem) {
  TShiftRegister<> r(5);
  r.Add(1);
  r.Add(2);  // slots 0 and 1 held
  r.SetItem(3, 9);  // slot 1 - 3 + 5 = 3, not held
  EXPECT_EQ(r.GetCurLenth(), 1);
  EXPECT_EQ(r.ListStart(), 3);
  EXPECT_EQ(r.ListEnd(), 3);
  EXPECT_EQ(r.GetItem(0), 9);
  EXPECT_FALSE(r.IsExist(1));
  // Adding goes on from the single kept slot, so the 9 moves to index 1.
  r.Add(10);
  EXPECT_EQ(r.GetItem(0), 10);
  EXPECT_EQ(r.GetItem(1), 9);
}

// Positions count every item since the last Clear and are not reused, while just the newest three
// can be read. An empty buffer shows as an end of -1 below a start of 0.
TEST(Rings, CircularBufferEdgeCases) {
  TCircularBuffer<> b(3);
  EXPECT_EQ(b.EndIndex(), -1);
  EXPECT_EQ(b.StartIndex(), 0);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(b.Add(10 * i), i);
  EXPECT_EQ(b.EndIndex(), 4);
  EXPECT_EQ(b.StartIndex(), 2);
  EXPECT_EQ(b.Items(2), 20);
  EXPECT_EQ(b.Items(4), 40);
  // ItemsNm counts back from the newest item, so 0 is position 4 and 2 is position 2.
  EXPECT_EQ(b.ItemsNm(0), 40);
  EXPECT_EQ(b.ItemsNm(2), 20);
  // Below the start and above the end: nothing is returned.
  EXPECT_FALSE(b.IsExist(1));
  EXPECT_THROW(b.Items(1), EListIndexOutOfBounds);
  EXPECT_FALSE(b.IsExist(5));
  EXPECT_THROW(b.Items(5), EListIndexOutOfBounds);
  EXPECT_THROW(b.SetItems(1, 0), EListIndexOutOfBounds);
  b.SetItems(3, 33);
  EXPECT_EQ(b.Items(3), 33);
  // Clear also restarts the numbering, so positions remembered from before it no longer fit.
  b.Clear();
  EXPECT_EQ(b.EndIndex(), -1);
  EXPECT_EQ(b.Add(1), 0);
}

TEST(Rings, CircularBufferPositionsPassThirtyTwoBits) {
  TCircularBuffer<std::int64_t> b(4);
  // This is 2147483658, so the last position, 2147483657, lies above the largest signed 32-bit
  // value, 2147483647.
  const std::int64_t n = (std::int64_t{1} << 31) + 10;
  // Not by adding 2^31 items: the numbering is what matters, so walk it in a tight loop.
  for (std::int64_t i = 0; i < n; ++i) b.Add(i);
  // Each value equals its own position, so a wrapped index would show up as a wrong value. With
  // capacity 4 the oldest readable position is n - 4.
  EXPECT_EQ(b.EndIndex(), n - 1);
  EXPECT_EQ(b.Items(n - 1), n - 1);
  EXPECT_EQ(b.Items(n - 4), n - 4);
  EXPECT_THROW(b.Items(n - 5), EListIndexOutOfBounds);
}

TEST(Rings, CircularBufferExReadCursor) {
  TCircularBufferEx<TBeat> b(3);
  EXPECT_EQ(b.Available(), 0);
  b.Add(TBeat::Create(100, 60));
  EXPECT_EQ(b.Available(), 1);
  TBeat beat;
  // Get returns the position it read and moves the cursor one past it.
  EXPECT_EQ(b.Get(beat), 0);
  EXPECT_EQ(beat, TBeat::Create(100, 60));
  EXPECT_EQ(b.Available(), 0);
  // Nothing to read: the cursor stays.
  EXPECT_THROW(b.Get(beat), EListIndexOutOfBounds);
  EXPECT_EQ(b.ReadPos(), 1);
  // The reader falls behind by more than the capacity: the dropped beats are not returned.
  for (int i = 1; i <= 5; ++i) b.Add(TBeat::Create(100 + i, 60));
  // Six beats were added and the cursor is at 1, so five count as unread, though just positions 3
  // to 5 are still held. Available may therefore exceed the capacity, and a positive count does
  // not promise that Get succeeds.
  EXPECT_EQ(b.Available(), 5);
  EXPECT_THROW(b.Get(beat), EListIndexOutOfBounds);
  EXPECT_EQ(b.ReadPos(), 1);
  b.Clear();
  EXPECT_EQ(b.ReadPos(), 0);
  EXPECT_EQ(b.Available(), 0);
}

TEST(Rings, CircBufferEdgeCases) {
  TCircBuffer<std::int32_t> c(4);
  EXPECT_EQ(c.Ind(), -1);
  EXPECT_EQ(c.GetCurLenth(), 0);
  c.Fill(5);
  // Fill counts as four adds, so the last written position is 3 and the next add gets 4.
  EXPECT_EQ(c.Ind(), 3);
  EXPECT_TRUE(c.IsFull());
  EXPECT_EQ(c.GetCurLenth(), 4);
  EXPECT_EQ(c.Add(6), 4);
  EXPECT_EQ(c.Add(7), 5);
  EXPECT_EQ(c.GetCurLenth(), 4);
  EXPECT_EQ(c.At(4), 6);
  EXPECT_EQ(c.At(5), 7);
  EXPECT_EQ(c.At(2), 5);
  c.Clear();
  EXPECT_EQ(c.Ind(), -1);
  // Position 4 was stored in slot 4 mod 4 = 0, so the 6 replaced the first filled value there.
  // Clear resets just the position.
  EXPECT_EQ(c.Buff()[0], 6);  // contents kept
  TCircBuffer<std::int64_t> big(2);
  big.Add(std::int64_t{1} << 40);
  EXPECT_EQ(big.At(0), std::int64_t{1} << 40);
  EXPECT_THROW(TCircBuffer<int>(0), std::invalid_argument);
  EXPECT_THROW(TShiftRegister<>(0), std::invalid_argument);
}

// Feeds the same operations to three ring types and to a vector that never drops an item between
// clears. What a ring must still hold then follows from the vector's size and the capacity alone.
TEST(Rings, RandomOperationsMatchAReference) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    // Capacities run from 1 to 17, so the one-slot ring is possible and 4000 steps wrap each ring
    // many times.
    const int capacity = 1 + static_cast<int>(rng() % 17);
    TCircularBufferEx<std::int64_t> ring(capacity);
    TShiftRegister<std::int64_t> reg(capacity);
    TCircBuffer<std::int64_t> circ(capacity);
    std::vector<std::int64_t> all;  // every item since the last Clear
    std::int64_t readPos = 0;
    for (int step = 0; step < 4000; ++step) {
      const std::string where = "seed " + std::to_string(seed) + " step " + std::to_string(step);
      const unsigned op = rng() % 100;
      // Out of 100 draws 45 add, 25 read by position, 20 read through the cursor, 8 overwrite and
      // 2 clear. Clears are kept rare so that the rings have time to fill.
      if (op < 45) {
        const auto v = static_cast<std::int64_t>(rng());
        ASSERT_EQ(ring.Add(v), static_cast<std::int64_t>(all.size())) << where;
        reg.Add(v);
        ASSERT_EQ(circ.Add(v), static_cast<std::int64_t>(all.size())) << where;
        all.push_back(v);
      } else if (op < 70) {
        const auto n = static_cast<std::int64_t>(all.size());
        // The index runs from n - capacity - 3 to n + 1, which covers the whole held window, three
        // positions below it and two above it.
        const std::int64_t index = n - 1 - capacity - 2 + static_cast<std::int64_t>(rng() % (capacity + 5));
        const bool held = index >= 0 && index < n && index >= n - capacity;
        ASSERT_EQ(ring.IsExist(index), held) << where << " index " << index;
        // The register counts back from the newest item, so position n - 1 becomes index 0, and a
        // position past the end becomes a negative index.
        ASSERT_EQ(reg.IsExist(n - 1 - index), held) << where;
        if (held) {
          ASSERT_EQ(ring.Items(index), all[index]) << where;
          ASSERT_EQ(reg.GetItem(n - 1 - index), all[index]) << where;
          ASSERT_EQ(circ.At(index), all[index]) << where;
        } else {
          ASSERT_THROW(ring.Items(index), EListIndexOutOfBounds) << where;
        }
      } else if (op < 90) {
        std::int64_t v = 0;
        const auto n = static_cast<std::int64_t>(all.size());
        // Once the cursor is more than a capacity behind, it stays stuck until the next Clear,
        // because adds only widen the distance.
        if (readPos < n && readPos >= n - capacity) {
          ASSERT_EQ(ring.Get(v), readPos) << where;
          ASSERT_EQ(v, all[readPos]) << where;
          ++readPos;
        } else {
          // Nothing to read, or the reader fell behind the ring: nothing is returned and the
          // cursor stays.
          ASSERT_THROW(ring.Get(v), EListIndexOutOfBounds) << where;
        }
        ASSERT_EQ(ring.ReadPos(), readPos) << where;
        ASSERT_EQ(ring.Available(), n - ring.ReadPos()) << where;
      } else if (op < 98) {
        const auto n = static_cast<std::int64_t>(all.size());
        if (n > 0) {
          // The modulus is limited to the items still held, so the overwrite hits a valid position
          // in all three rings.
          const std::int64_t index = n - 1 - static_cast<std::int64_t>(rng() % std::min<std::int64_t>(n, capacity));
          const auto v = static_cast<std::int64_t>(rng());
          ring.SetItems(index, v);
          all[index] = v;
          reg.SetItem(n - 1 - index, v);
          circ.At(index) = v;
        }
      } else {
        ring.Clear();
        reg.Clear();
        circ.Clear();
        all.clear();
        readPos = 0;
      }
      // These bounds are checked after each step, whichever operation ran, so a failure is
      // reported at the step that caused it.
      ASSERT_EQ(ring.EndIndex(), static_cast<std::int64_t>(all.size()) - 1) << where;
      ASSERT_EQ(ring.StartIndex(), std::max<std::int64_t>(0, static_cast<std::int64_t>(all.size()) - capacity)) << where;
      ASSERT_EQ(reg.GetCurLenth(), std::min<std::int64_t>(capacity, all.size())) << where;
      ASSERT_EQ(circ.GetCurLenth(), std::min<std::int64_t>(capacity, all.size())) << where;
    }
  }
}
