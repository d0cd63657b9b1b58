#pragma once
// The filter chain: sample-by-sample filters, owning lists of them, chains that feed each sample
// through their filters in order, per-channel chains built from factories in priority order, and
// a registry that picks a filter class by recorder model word.
//
// Timing. Each filter reports two numbers:
// - Delay(): its lag. Once a filter reports an output, the output it gives after input n belongs
//   to input n - Delay() (outputs given while it fills its history are approximations for those
//   earlier positions, never shifted ones).
// - WarmUp(): how many inputs it must have taken after Clear before its output is the steady one
//   (exact for the FIR and moving-mean filters, settled to within rounding for the recursive
//   ones). WarmUp() >= Delay().
// A chain's lag and warm-up are the sums over its filters, so a caller that feeds
// WarmUp() - Delay() samples before the first position it wants, and Delay() samples after the
// last, gets steady outputs lined up with the source exactly.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vl {

class TFilter;

// What a Delphi class reference gave: a name, a way to make one, the class functions.
struct TFilterClassInfo {
  const char* Name;
  std::unique_ptr<TFilter> (*Create)();  // null: the class has no argument-less constructor
  std::int32_t (*Priority)();
  bool (*CheckRegistrator)(std::int32_t aModel);
};
using TFilterClass = const TFilterClassInfo*;

class TFilter {
 public:
  TFilter() = default;
  TFilter& operator=(const TFilter&) = delete;
  virtual ~TFilter() = default;

  virtual std::int32_t Delay() const { return 0; }
  virtual std::int32_t WarmUp() const { return Delay(); }
  // Takes one input; aRes gets the output and IsExist whether there is one yet. Returns the input.
  virtual std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) = 0;
  // The block form of Add: aCount inputs, each output and whether it exists, exactly what
  // aCount calls of Add would give. Where there is no output yet, aOut gets the input (what a
  // chain passes on). aOut may be aIn itself; no other overlap. This form runs Add per sample;
  // the classes override it with their own loops.
  virtual void Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount);
  // Process of several filters of this filter's own class side by side, each over its own block
  // of aCount samples: aFilters[k] takes aIn[k] and gives aOut[k], aExists[k] (aFilters[0] is
  // this filter). Each filter ends exactly as its own Process would leave it; classes with
  // several channels per processor step override it. This form runs each Process in turn.
  virtual void ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount, const std::int32_t* const* aIn,
                                 std::int32_t* const* aOut, std::uint8_t* const* aExists, std::int32_t aCount);
  // A copy of the filter with its whole state, so a run can later go on from this point; null
  // for a filter that cannot be copied (the base form).
  virtual std::unique_ptr<TFilter> Clone() const { return nullptr; }
  // Back to the state right after construction.
  virtual void Clear() {}
  virtual void Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue);

  // When Log is set a filter may leave a line describing its last step in LogStr.
  bool Log() const { return fLog; }
  void SetLog(bool aValue) { fLog = aValue; }
  const std::string& LogStr() const { return fLogStr; }

 protected:
  // For Clone: copies the state and the log settings.
  TFilter(const TFilter&) = default;

  bool fLog = false;
  std::string fLogStr;
};

// An owning list of filters.
class TFilterList {
 public:
  TFilterList() = default;
  TFilterList(const TFilterList&) = delete;
  TFilterList& operator=(const TFilterList&) = delete;
  virtual ~TFilterList() = default;

  std::int32_t Add(std::unique_ptr<TFilter> aFilter);
  // Raises std::out_of_range for an index outside the list.
  TFilter& GetItems(std::int32_t aIndex) const;
  std::int32_t Count() const { return static_cast<std::int32_t>(fList.size()); }
  void Clear() { fList.clear(); }
  void Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue);

 protected:
  std::vector<std::unique_ptr<TFilter>> fList;
};

// A chain: each sample goes through its filters in list order; the walk stops at the first
// filter that has no output yet.
class TMultiFilter : public TFilter {
 public:
  std::int32_t Delay() const override;
  std::int32_t WarmUp() const override;
  std::int32_t Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) override;
  // Filter by filter over the whole block; a filter gets only the samples for which the one
  // before it gave an output, as in Add.
  void Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount) override;
  // Chains of like filters (the same classes in the same order) go filter by filter with each
  // filter's side-by-side form while every sample of every chain is still walking; other chains
  // run one after the other.
  void ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount, const std::int32_t* const* aIn,
                         std::int32_t* const* aOut, std::uint8_t* const* aExists, std::int32_t aCount) override;
  // Null when any of its filters cannot be copied.
  std::unique_ptr<TFilter> Clone() const override;
  void Clear() override;
  void Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue) override;

  void AddFilter(std::unique_ptr<TFilter> aFilter) { fList.Add(std::move(aFilter)); }
  void ClearFilters() { fList.Clear(); }
  TFilter& Filters(std::int32_t aIndex) const { return fList.GetItems(aIndex); }
  std::int32_t FilterCount() const { return fList.Count(); }

 private:
  // Filter aIndex of the walk over a block: aOut/aExists hold the value and existence of the last
  // filter asked; aAllWalking says whether every sample is still walking, and is updated.
  void StepFilter(std::int32_t aIndex, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount,
                  bool& aAllWalking);

  TFilterList fList;
  // Block scratch: the samples still walking the chain and where they came from.
  std::vector<std::int32_t> fWalkValues;
  std::vector<std::int32_t> fWalkPositions;
  std::vector<std::uint8_t> fWalkExists;
  // Side-by-side scratch: the chains, their filters at one place, which chains still walk whole.
  std::vector<TMultiFilter*> fSideChains;
  std::vector<TFilter*> fSideFilters;
  std::vector<std::uint8_t> fSideWalking;
};

using TFilterCreateProc = std::function<std::unique_ptr<TFilter>()>;

class TFilterFactory {
 public:
  virtual ~TFilterFactory() = default;
  virtual std::unique_ptr<TFilter> CreateFilter() = 0;
  virtual std::intptr_t FilterId() const = 0;
  virtual std::int32_t Priority() const = 0;
};

// Makes filters of one class; its id is the class reference itself.
class TFilterClassFactory : public TFilterFactory {
 public:
  explicit TFilterClassFactory(TFilterClass aFilterClass) : fFilterClass(aFilterClass) {}
  std::unique_ptr<TFilter> CreateFilter() override;
  std::intptr_t FilterId() const override { return reinterpret_cast<std::intptr_t>(fFilterClass); }
  std::int32_t Priority() const override { return fFilterClass->Priority(); }
  TFilterClass FilterClass() const { return fFilterClass; }

 private:
  TFilterClass fFilterClass;
};

// Makes filters through a creation function, with an id and a priority of its own.
class TFilterProcFactory : public TFilterFactory {
 public:
  TFilterProcFactory(std::intptr_t aFilterId, TFilterCreateProc aCreateFilterProc, std::int32_t aPriority)
      : fCreateFilterProc(std::move(aCreateFilterProc)), fPriority(aPriority), fFilterId(aFilterId) {}
  std::unique_ptr<TFilter> CreateFilter() override { return fCreateFilterProc(); }
  std::intptr_t FilterId() const override { return fFilterId; }
  std::int32_t Priority() const override { return fPriority; }

 private:
  TFilterCreateProc fCreateFilterProc;
  std::int32_t fPriority;
  std::intptr_t fFilterId;
};

// One chain per channel, rebuilt from the factory list (ascending priority) whenever the list or
// the channel count changes. Every rebuild discards all filter state.
class TFilters : public TFilterList {
 public:
  std::int32_t ChannelCount() const { return Count(); }
  void SetChannelCount(std::int32_t aCount);
  // The chain of a channel; std::out_of_range for a channel outside the list.
  TMultiFilter& Chain(std::int32_t aChannel) const;

  // Returns the position of an existing factory for the class (nothing changes), else adds one
  // and returns -1. A null class does nothing (-1).
  std::int32_t IncludeFilter(TFilterClass aFilterClass);
  // As above by id; an empty function does nothing (-1).
  std::int32_t IncludeFilter(std::intptr_t aFilterId, TFilterCreateProc aFilterCreateProc, std::int32_t aPriority);
  // Removes the matching factory and rebuilds the chains. Both return -1.
  std::int32_t ExcludeFilter(TFilterClass aFilterClass);
  std::int32_t ExcludeFilter(std::intptr_t aFilterId);
  // Inserts after every factory of equal or lower priority, then rebuilds.
  void AddFactory(std::unique_ptr<TFilterFactory> aFactory);
  void RebuildChains();
  // Counts the rebuilds, so whoever keeps results of the chains can tell they are stale.
  std::uint64_t Generation() const { return fGeneration; }

  std::int32_t FactoryCount() const { return static_cast<std::int32_t>(fFilterFactoryList.size()); }
  const TFilterFactory& Factory(std::int32_t aIndex) const { return *fFilterFactoryList.at(static_cast<std::size_t>(aIndex)); }

 private:
  std::vector<std::unique_ptr<TFilterFactory>> fFilterFactoryList;
  std::uint64_t fGeneration = 0;
};

// Picks a filter class by recorder model word: the first registered class whose
// CheckRegistrator accepts the word, else the default.
class ThvFilterFactory {
 public:
  std::int32_t AddFilter(TFilterClass aFilter);
  void SetDefaultFilter(TFilterClass aFilter) { fDefaultFilter = aFilter; }
  TFilterClass DefaultFilter() const { return fDefaultFilter; }
  TFilterClass FindFilter(std::int32_t aModel) const;
  // A new filter of the class FindFilter gives; null when there is none (or it cannot be made
  // without arguments).
  std::unique_ptr<TFilter> CreateFilter(std::int32_t aModel) const;

 private:
  std::vector<TFilterClass> fList;
  TFilterClass fDefaultFilter = nullptr;
};

// The program-wide registry of the filter chain module (created empty).
ThvFilterFactory& GlobalFilterFactory();

// A wide intermediate result brought to the sample type: values beyond the 32-bit range become
// its nearest end instead of wrapping around to the opposite sign.
constexpr std::int32_t SaturateSample(std::int64_t aValue) {
  return aValue > std::numeric_limits<std::int32_t>::max()   ? std::numeric_limits<std::int32_t>::max()
         : aValue < std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                             : static_cast<std::int32_t>(aValue);
}

// Class descriptors are declared by each filter class as `static const TFilterClassInfo Class`.
template <typename TFilterType>
std::unique_ptr<TFilter> CreateFilterOf() {
  return std::make_unique<TFilterType>();
}

}  // namespace vl
