#pragma once
// Bookkeeping of the decoded (loaded) blocks of one signal table. A table keeps at most
// Capacity() decoded blocks; before it decodes another one it drops the loaded block whose
// position in its block list lies farthest from the block being loaded (the earlier one on a
// tie), so a reader moving through a recording keeps the neighbourhood it is working in.
//
// Blocks are ordered by their start time count, which is also their list order because a
// table's block list is sorted and never overlaps; the start of a block must not change while it
// is registered here.

#include <cstddef>
#include <cstdint>
#include <map>

namespace vl {

inline constexpr std::size_t cMaxLoadedBlocks = 1000;

template <typename TBlock>
class TBlockCache {
 public:
  explicit TBlockCache(std::size_t aCapacity = cMaxLoadedBlocks) : fCapacity(aCapacity) {}

  std::size_t Capacity() const { return fCapacity; }
  std::size_t Count() const { return fLoaded.size(); }
  bool Contains(const TBlock* aBlock) const {
    const auto it = fLoaded.find(aBlock->StartTimeCount());
    return it != fLoaded.end() && it->second == aBlock;
  }

  void Add(TBlock* aBlock) { fLoaded[aBlock->StartTimeCount()] = aBlock; }
  void Remove(const TBlock* aBlock) {
    const auto it = fLoaded.find(aBlock->StartTimeCount());
    if (it != fLoaded.end() && it->second == aBlock) fLoaded.erase(it);
  }
  void Clear() { fLoaded.clear(); }

  // The block to drop before aLoadingPosition is loaded, or nullptr while there is room.
  // aPositionOf maps a registered block to its current list position.
  template <typename TPositionOf>
  TBlock* Victim(std::ptrdiff_t aLoadingPosition, TPositionOf&& aPositionOf) const {
    if (fLoaded.size() < fCapacity || fLoaded.empty()) return nullptr;
    TBlock* first = fLoaded.begin()->second;
    TBlock* last = fLoaded.rbegin()->second;
    const auto distance = [&](TBlock* aBlock) {
      const std::ptrdiff_t d = static_cast<std::ptrdiff_t>(aPositionOf(aBlock)) - aLoadingPosition;
      return d < 0 ? -d : d;
    };
    // Farthest of the two ends; a tie goes to the one earlier in the list.
    return distance(last) > distance(first) ? last : first;
  }

 private:
  std::size_t fCapacity;
  std::map<std::int32_t, TBlock*> fLoaded;
};

}  // namespace vl
