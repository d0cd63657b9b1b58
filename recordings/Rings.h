#pragma once
// Fixed-capacity item rings shared by the record file, the converters and the filters.
//
// - TShiftRegister<T>: the last N items, addressed relative to the newest (0 = newest).
// - TCircularBuffer<T>: the same ring addressed by absolute item numbers (every Add since
//   creation or Clear counts); TCircularBufferEx<T> adds a read cursor.
// - TCircBuffer<T>: a plain value ring; readers index the storage with number mod capacity.
//
// The integer forms are the default template argument (TShiftRegister<>, TCircularBuffer<>).
// Item numbers are 64-bit. An item the ring no longer holds (or never held) is never returned:
// reading it raises EListIndexOutOfBounds. None of them locks; an instance belongs to one thread
// at a time. Nothing allocates after construction.

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "recordings/Errors.h"

namespace vl {

template <typename T = std::int32_t>
class TShiftRegister {
 public:
  explicit TShiftRegister(std::int32_t aSize) : fList(CheckedSize(aSize)), fCapacity(aSize) {}

  std::int32_t Capacity() const { return fCapacity; }
  std::int32_t GetCurLenth() const { return fCurLen; }
  bool IsFull() const { return fCurLen == fCapacity; }
  std::int32_t ListStart() const { return fListStart; }
  std::int32_t ListEnd() const { return fListEnd; }

  // Stores aValue as the newest item, dropping the oldest when full. Always returns 0.
  std::int32_t Add(const T& aValue) {
    if (++fListEnd >= fCapacity) fListEnd = 0;
    fList[static_cast<std::size_t>(fListEnd)] = aValue;
    if (fCurLen < fCapacity) {
      ++fCurLen;
    } else if (++fListStart >= fCapacity) {
      fListStart = 0;
    }
    return 0;
  }

  // Whether relative index aIndex (0 = newest) is held.
  bool IsExist(std::int64_t aIndex) const { return aIndex >= 0 && aIndex < fCurLen; }

  // The item at relative index aIndex; raises "List index out of bounds (slot), start s, end e"
  // when it is not held.
  const T& GetItem(std::int64_t aIndex) const {
    if (!IsExist(aIndex)) throw EListIndexOutOfBounds(SlotOf(aIndex), fListStart, fListEnd);
    return fList[static_cast<std::size_t>(SlotOf(aIndex))];
  }
  const T& operator[](std::int64_t aIndex) const { return GetItem(aIndex); }

  // Overwrites a held item. Writing a slot that is not held makes that slot the only item held
  // (start and end both move there). An index outside the ring raises the out-of-bounds error.
  void SetItem(std::int64_t aIndex, const T& aValue) {
    if (aIndex < 0 || aIndex >= fCapacity) throw EListIndexOutOfBounds(SlotOf(aIndex), fListStart, fListEnd);
    const std::int64_t slot = SlotOf(aIndex);
    if (!IsExist(aIndex)) {
      fListStart = fListEnd = static_cast<std::int32_t>(slot);
      fCurLen = 1;
    }
    fList[static_cast<std::size_t>(slot)] = aValue;
  }

  // Forgets the items; the storage is kept.
  void Clear() {
    fListEnd = -1;
    fListStart = 0;
    fCurLen = 0;
  }

  void Fill(const T& aValue) {
    while (!IsFull()) Add(aValue);
  }

 private:
  static std::size_t CheckedSize(std::int32_t aSize) {
    if (aSize <= 0) throw std::invalid_argument("ring capacity must be positive");
    return static_cast<std::size_t>(aSize);
  }
  // The ring slot of relative index aIndex, wrapped once (the value shown in the error text).
  std::int64_t SlotOf(std::int64_t aIndex) const {
    std::int64_t slot = static_cast<std::int64_t>(fListEnd) - aIndex;
    if (slot < 0) slot += fCapacity;
    return slot;
  }

  std::vector<T> fList;
  std::int32_t fListEnd = -1;
  std::int32_t fListStart = 0;
  std::int32_t fCapacity;
  std::int32_t fCurLen = 0;
};

template <typename T = std::int32_t>
class TCircularBuffer {
 public:
  explicit TCircularBuffer(std::int32_t aSize) : fReg(aSize) {}

  std::int32_t Capacity() const { return fReg.Capacity(); }
  std::int32_t GetCurLenth() const { return fReg.GetCurLenth(); }
  bool IsFull() const { return fReg.IsFull(); }
  // Number of the newest item, -1 when empty.
  std::int64_t EndIndex() const { return fEndIndex; }
  // Number of the oldest item held.
  std::int64_t StartIndex() const { return fEndIndex - fReg.GetCurLenth() + 1; }

  // Stores aValue and returns its number.
  std::int64_t Add(const T& aValue) {
    fReg.Add(aValue);
    return ++fEndIndex;
  }

  bool IsExist(std::int64_t aIndex) const { return fReg.IsExist(fEndIndex - aIndex); }
  // The item numbered aIndex; raises the out-of-bounds error when the ring does not hold it.
  const T& Items(std::int64_t aIndex) const { return fReg.GetItem(fEndIndex - aIndex); }
  const T& operator[](std::int64_t aIndex) const { return Items(aIndex); }
  // Overwrites the held item numbered aIndex; an item not held raises the out-of-bounds error
  // (moving the ring's ends would break the numbering).
  void SetItems(std::int64_t aIndex, const T& aValue) {
    if (!IsExist(aIndex)) (void)Items(aIndex);  // raises with the usual text
    fReg.SetItem(fEndIndex - aIndex, aValue);
  }
  // Relative addressing, 0 = newest.
  const T& ItemsNm(std::int64_t aIndex) const { return fReg.GetItem(aIndex); }

  void Clear() {
    fReg.Clear();
    fEndIndex = -1;
  }

 protected:
  TShiftRegister<T> fReg;
  std::int64_t fEndIndex = -1;
};

template <typename T>
class TCircularBufferEx : public TCircularBuffer<T> {
 public:
  using TCircularBuffer<T>::TCircularBuffer;

  // Next item number to read.
  std::int64_t ReadPos() const { return fReadPos; }
  // Items added and not yet read.
  std::int64_t Available() const { return this->fEndIndex + 1 - fReadPos; }

  // Copies the item at the read cursor into aValue, advances the cursor and returns the number
  // read. An item already dropped (or not yet added) raises the out-of-bounds error and leaves
  // the cursor where it was.
  std::int64_t Get(T& aValue) {
    aValue = this->Items(fReadPos);
    return fReadPos++;
  }

  void Clear() {
    TCircularBuffer<T>::Clear();
    fReadPos = 0;
  }

 private:
  std::int64_t fReadPos = 0;
};

// Plain value ring: item number n (counted from 0, never wrapped) lives at n mod capacity.
template <typename T>
class TCircBuffer {
 public:
  TCircBuffer() = default;
  explicit TCircBuffer(std::int32_t aSize) { Create(aSize); }

  void Create(std::int32_t aSize) {
    if (aSize <= 0) throw std::invalid_argument("ring capacity must be positive");
    fBuff.assign(static_cast<std::size_t>(aSize), T{});
    FCapacity = aSize;
    fInd = -1;
  }

  std::int64_t Add(const T& aValue) {
    ++fInd;
    fBuff[static_cast<std::size_t>(fInd % FCapacity)] = aValue;
    return fInd;
  }
  bool IsFull() const { return fInd + 1 >= FCapacity; }
  void Fill(const T& aValue) {
    while (!IsFull()) Add(aValue);
  }
  std::int64_t GetCurLenth() const { return fInd + 1 < FCapacity ? fInd + 1 : FCapacity; }
  // Forgets the count; the contents stay.
  void Clear() { fInd = -1; }

  std::int32_t Capacity() const { return FCapacity; }
  // Number of the last item written, -1 when empty.
  std::int64_t Ind() const { return fInd; }
  // The storage slot of item number aNumber (which must not be negative).
  const T& At(std::int64_t aNumber) const { return fBuff[static_cast<std::size_t>(aNumber % FCapacity)]; }
  T& At(std::int64_t aNumber) { return fBuff[static_cast<std::size_t>(aNumber % FCapacity)]; }
  const std::vector<T>& Buff() const { return fBuff; }

 private:
  std::vector<T> fBuff;
  std::int32_t FCapacity = 0;
  std::int64_t fInd = -1;
};

}  // namespace vl
