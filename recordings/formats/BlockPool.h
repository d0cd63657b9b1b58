#pragma once
// TBlockPool: the storage of one signal table's blocks. A 24-hour recording's index holds some
// hundred thousand blocks per signal; they are made in runs of storage of growing size (16 blocks
// up to 64 KiB, which the heap serves and reuses without asking the system for fresh memory each
// time) instead of one heap allocation each, and a released block is reset and kept for the next
// one. Blocks handed out stay where they are until released, so pointers to them stay
// valid. Every block made is destroyed with the pool.
//
// The pool must outlive the blocks it handed out (a table declares it before its block list).

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace vl {

template <typename TBlock>
class TBlockPool {
 public:
  class TDeleter {
   public:
    TDeleter() = default;
    explicit TDeleter(TBlockPool* aPool) : fPool(aPool) {}
    void operator()(TBlock* aBlock) const {
      if (aBlock) fPool->Release(aBlock);
    }

   private:
    TBlockPool* fPool = nullptr;
  };
  using TPtr = std::unique_ptr<TBlock, TDeleter>;

  static constexpr std::size_t cFirstRun = 16;
  static constexpr std::size_t cLargestRun = std::max<std::size_t>(cFirstRun, (64 * 1024) / sizeof(TBlock));

  TBlockPool() = default;
  TBlockPool(const TBlockPool&) = delete;
  TBlockPool& operator=(const TBlockPool&) = delete;
  ~TBlockPool() {
    std::allocator<TBlock> a;
    for (TRun& r : fRuns) {
      std::destroy_n(r.Data, r.Used);
      a.deallocate(r.Data, r.Size);
    }
  }

  // A block as a default-constructed one.
  TPtr Make() {
    if (!fFree.empty()) {
      TBlock* b = fFree.back();
      fFree.pop_back();
      return TPtr(b, TDeleter(this));
    }
    if (fRuns.empty() || fRuns.back().Used == fRuns.back().Size) {
      const std::size_t n = fRuns.empty() ? cFirstRun : std::min(cLargestRun, 2 * fRuns.back().Size);
      fRuns.reserve(fRuns.size() + 1);
      fRuns.push_back(TRun{std::allocator<TBlock>().allocate(n), n, 0});
    }
    TRun& r = fRuns.back();
    TBlock* b = ::new (static_cast<void*>(r.Data + r.Used)) TBlock();
    ++r.Used;
    return TPtr(b, TDeleter(this));
  }

  // Gives up aBlock without keeping it for reuse: the pool destroys it with the rest (a table
  // being destroyed need not reset its blocks one by one).
  static void Abandon(TPtr& aBlock) { (void)aBlock.release(); }

 private:
  struct TRun {
    TBlock* Data;
    std::size_t Size;
    std::size_t Used;
  };

  void Release(TBlock* aBlock) {
    *aBlock = TBlock();  // frees what it held
    fFree.push_back(aBlock);
  }

  std::vector<TRun> fRuns;
  std::vector<TBlock*> fFree;
};

}  // namespace vl
