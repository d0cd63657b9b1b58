/*
 * Runs samples through chains of filters, one chain per channel, singly or in blocks. In a block
 * each sample carries a flag: once a filter gives no output for it, the sample stops there and the
 * later filters of the chain do not see it. Several chains of the same make-up can advance
 * together, one stage at a time, so that a filter with a faster joint form can use it. The chains
 * are filled from a list of factories kept in priority order, and a change to that list or to the
 * channel count builds them all anew. A separate registry picks a filter class by model number.
 */
#include "recordings/filters/Filters.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <typeinfo>

namespace vl {

namespace {

// Whether every output of a block exists (a search for a 0 byte at the library's speed).
bool AllExist(const std::uint8_t* aExists, std::int32_t aCount) {
  // The count is tested first, so an empty block passes and a negative count never reaches memchr
  // as a huge size.
  return aCount <= 0 || std::memchr(aExists, 0, static_cast<std::size_t>(aCount)) == nullptr;
}

// Where the outputs that exist form a tail of the block (a filter filling its history gives none
// at first), its start; -1 otherwise. The samples walking on are then that tail, in place.
std::int32_t WalkingTail(const std::uint8_t* aExists, std::int32_t aCount) {
  // This search needs the flags to be exactly 0 or 1; another nonzero value would not be found as
  // the start.
  const void* first = std::memchr(aExists, 1, static_cast<std::size_t>(aCount));
  // With no sample walking the tail is empty and starts at aCount, which callers can tell from -1.
  // Flags 0 0 1 1 give 2, 0 0 0 0 give 4, and 0 1 0 1 give -1.
  if (first == nullptr) return aCount;
  const auto at = static_cast<std::int32_t>(static_cast<const std::uint8_t*>(first) - aExists);
  return AllExist(aExists + at, aCount - at) ? at : -1;
}

}  // namespace

// A filter without settings ignores the call, so a list can pass every request to all its filters
// and leave the choice to them.
void TFilter::Configure(TFilterClass, std::int32_t, std::int32_t) {}

void TFilter::ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount, const std::int32_t* const* aIn,
                                std::int32_t* const* aOut, std::uint8_t* const* aExists, std::int32_t aCount) {
  // The plain form takes the channels one after another; an override may interleave them but has
  // to give the same results.
  for (std::int32_t k = 0; k < aFilterCount; ++k) aFilters[k]->Process(aIn[k], aOut[k], aExists[k], aCount);
}

void TFilter::Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount) {
  for (std::int32_t i = 0; i < aCount; ++i) {
    // The input is read before the output is written, so aOut may be aIn. The result starts as the
    // input, which is what stays in aOut if Add leaves aRes alone.
    const std::int32_t value = aIn[i];
    std::int32_t res = value;
    bool exists = false;
    Add(value, res, exists);
    aOut[i] = res;
    aExists[i] = exists ? 1 : 0;
  }
}

std::int32_t TFilterList::Add(std::unique_ptr<TFilter> aFilter) {
  fList.push_back(std::move(aFilter));
  return Count() - 1;
}

TFilter& TFilterList::GetItems(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw std::out_of_range("List index out of bounds (" + std::to_string(aIndex) + ")");
  return *fList[static_cast<std::size_t>(aIndex)];
}

void TFilterList::Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue) {
  for (auto& f : fList) f->Configure(aFilter, aCode, aValue);
}

std::int32_t TMultiFilter::Delay() const {
  std::int32_t d = 0;
  for (std::int32_t i = 0; i < fList.Count(); ++i) d += fList.GetItems(i).Delay();
  return d;
}

std::int32_t TMultiFilter::WarmUp() const {
  std::int32_t w = 0;
  // The warm-ups add up because a later filter begins to settle on good input only after the
  // filters before it have settled.
  for (std::int32_t i = 0; i < fList.Count(); ++i) w += fList.GetItems(i).WarmUp();
  return w;
}

std::int32_t TMultiFilter::Add(std::int32_t aValue, std::int32_t& aRes, bool& IsExist) {
  IsExist = true;
  aRes = aValue;
  std::int32_t current = aValue;
  for (std::int32_t i = 0; i < fList.Count(); ++i) {
    // The filter's return value is dropped: what goes on to the next filter is aRes.
    fList.GetItems(i).Add(current, aRes, IsExist);
    current = aRes;
    // The later filters must not take in a sample that stopped here, or their histories would hold
    // values that never came out of this stage. The block forms below keep to the same rule.
    if (!IsExist) break;
  }
  return aValue;
}

void TMultiFilter::Process(const std::int32_t* aIn, std::int32_t* aOut, std::uint8_t* aExists,
                           std::int32_t aCount) {
  if (aCount <= 0) return;
  // The input is copied to the output once, and from there each stage works in place on aOut and
  // aExists.
  if (aOut != aIn) std::copy(aIn, aIn + aCount, aOut);
  std::fill(aExists, aExists + aCount, std::uint8_t{1});
  bool allWalking = true;
  for (std::int32_t f = 0; f < fList.Count(); ++f) StepFilter(f, aOut, aExists, aCount, allWalking);
}

void TMultiFilter::StepFilter(std::int32_t aIndex, std::int32_t* aOut, std::uint8_t* aExists, std::int32_t aCount,
                              bool& aAllWalking) {
  // While every sample is still walking the filter runs in place; once some stopped, the rest
  // are gathered.
  TFilter& filter = fList.GetItems(aIndex);
  if (aAllWalking) {
    filter.Process(aOut, aOut, aExists, aCount);
    aAllWalking = AllExist(aExists, aCount);
    return;
  }
  // The usual case, a tail walking on: in place.
  if (const std::int32_t tail = WalkingTail(aExists, aCount); tail >= 0) {
    // The flags before the tail stay 0, and aAllWalking stays false, since a stopped sample never
    // walks again in this block.
    if (tail < aCount) filter.Process(aOut + tail, aOut + tail, aExists + tail, aCount - tail);
    return;
  }
  fWalkValues.clear();
  fWalkPositions.clear();
  // The filter must see the walking samples as neighbours. With values 7 8 9 and flags 1 0 1 it is
  // given 7 9, and its two results go back to positions 0 and 2; position 1 keeps its value and
  // its 0 flag.
  for (std::int32_t i = 0; i < aCount; ++i)
    if (aExists[i]) {
      fWalkValues.push_back(aOut[i]);
      fWalkPositions.push_back(i);
    }
  if (fWalkValues.empty()) return;
  const auto walking = static_cast<std::int32_t>(fWalkValues.size());
  fWalkExists.resize(fWalkValues.size());
  filter.Process(fWalkValues.data(), fWalkValues.data(), fWalkExists.data(), walking);
  for (std::int32_t j = 0; j < walking; ++j) {
    const auto at = static_cast<std::size_t>(fWalkPositions[static_cast<std::size_t>(j)]);
    aOut[at] = fWalkValues[static_cast<std::size_t>(j)];
    aExists[at] = fWalkExists[static_cast<std::size_t>(j)];
  }
}

void TMultiFilter::ProcessSideBySide(TFilter* const* aFilters, std::int32_t aFilterCount,
                                     const std::int32_t* const* aIn, std::int32_t* const* aOut,
                                     std::uint8_t* const* aExists, std::int32_t aCount) {
  std::vector<TMultiFilter*>& chains = fSideChains;
  chains.clear();
  for (std::int32_t k = 0; k < aFilterCount; ++k) {
    auto* chain = dynamic_cast<TMultiFilter*>(aFilters[k]);
    // The chains must match in length and in the type of each filter, because one filter's joint
    // form is handed the filters standing at the same place in all the chains.
    if (chain == nullptr || chain->FilterCount() != FilterCount()) break;
    bool like = true;
    for (std::int32_t f = 0; f < FilterCount() && like; ++f) {
      const TFilter& theirs = chain->Filters(f);
      const TFilter& ours = Filters(f);
      like = typeid(theirs) == typeid(ours);
    }
    if (!like) break;
    chains.push_back(chain);
  }
  if (static_cast<std::int32_t>(chains.size()) != aFilterCount || aFilterCount < 2 || aCount <= 0) {
    // The qualified call runs the base loop directly; a virtual call would come back to this
    // method without end. A single chain also goes this way, as there is nothing to pair it with.
    TFilter::ProcessSideBySide(aFilters, aFilterCount, aIn, aOut, aExists, aCount);
    return;
  }
  const auto n = static_cast<std::size_t>(aFilterCount);
  for (std::size_t k = 0; k < n; ++k) {
    if (aOut[k] != aIn[k]) std::copy(aIn[k], aIn[k] + aCount, aOut[k]);
    std::fill(aExists[k], aExists[k] + aCount, std::uint8_t{1});
  }
  std::vector<std::uint8_t>& walking = fSideWalking;  // every sample of the chain still walking
  walking.assign(n, 1);
  std::vector<TFilter*>& filters = fSideFilters;
  filters.resize(n);
  for (std::int32_t f = 0; f < FilterCount(); ++f) {
    for (std::size_t k = 0; k < n; ++k) filters[k] = &chains[k]->Filters(f);
    // The quick path needs every chain to be walking in full; one stopped sample in one chain
    // sends the stage to the checks below.
    if (std::find(walking.begin(), walking.end(), std::uint8_t{0}) == walking.end()) {
      filters[0]->ProcessSideBySide(filters.data(), aFilterCount, aOut, aOut, aExists, aCount);
      for (std::size_t k = 0; k < n; ++k)
        walking[k] = AllExist(aExists[k], aCount);
      continue;
    }
    // Chains that started together stop the same samples: those still walking are gathered,
    // side by side again.
    bool samePattern = true;
    // Comparing each chain with the first is enough to show that they are all alike.
    for (std::size_t k = 1; k < n && samePattern; ++k)
      samePattern = std::equal(aExists[k], aExists[k] + aCount, aExists[0]);
    if (!samePattern) {
      for (std::size_t k = 0; k < n; ++k) {
        // StepFilter takes a bool by reference while walking holds bytes, so the flag is copied
        // out and back.
        bool all = walking[k] != 0;
        chains[k]->StepFilter(f, aOut[k], aExists[k], aCount, all);
        walking[k] = all;
      }
      continue;
    }
    // The usual case, a tail walking on in every chain: side by side in place.
    if (const std::int32_t tail = WalkingTail(aExists[0], aCount); tail >= 0) {
      // The patterns are equal, so no chain has a sample left and the remaining filters have
      // nothing to take in.
      if (tail == aCount) break;
      std::vector<std::int32_t*> at(n);
      std::vector<std::uint8_t*> existsAt(n);
      for (std::size_t k = 0; k < n; ++k) at[k] = aOut[k] + tail, existsAt[k] = aExists[k] + tail;
      filters[0]->ProcessSideBySide(filters.data(), aFilterCount, at.data(), at.data(), existsAt.data(), aCount - tail);
      continue;
    }
    // One list of positions serves every chain, since their patterns were found equal.
    std::vector<std::int32_t> positions;
    for (std::int32_t i = 0; i < aCount; ++i)
      if (aExists[0][i]) positions.push_back(i);
    if (positions.empty()) break;
    const auto walkingCount = static_cast<std::int32_t>(positions.size());
    std::vector<std::vector<std::int32_t>> values(n, std::vector<std::int32_t>(positions.size()));
    std::vector<std::vector<std::uint8_t>> exists(n, std::vector<std::uint8_t>(positions.size()));
    std::vector<const std::int32_t*> in(n);
    std::vector<std::int32_t*> out(n);
    std::vector<std::uint8_t*> existsOf(n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::size_t j = 0; j < positions.size(); ++j) values[k][j] = aOut[k][positions[j]];
      in[k] = out[k] = values[k].data();
      existsOf[k] = exists[k].data();
    }
    filters[0]->ProcessSideBySide(filters.data(), aFilterCount, in.data(), out.data(), existsOf.data(), walkingCount);
    for (std::size_t k = 0; k < n; ++k)
      for (std::size_t j = 0; j < positions.size(); ++j) {
        // Value and flag go back together, so a sample this stage stopped is left out of the next
        // one.
        aOut[k][positions[j]] = values[k][j];
        aExists[k][positions[j]] = exists[k][j];
      }
  }
}

std::unique_ptr<TFilter> TMultiFilter::Clone() const {
  auto copy = std::make_unique<TMultiFilter>();
  copy->fLog = fLog;
  copy->fLogStr = fLogStr;
  for (std::int32_t i = 0; i < fList.Count(); ++i) {
    std::unique_ptr<TFilter> filter = fList.GetItems(i).Clone();
    // One filter that cannot be cloned makes the whole clone null, rather than a chain with a
    // stage missing. The scratch vectors are not copied, as each use refills them.
    if (!filter) return nullptr;
    copy->AddFilter(std::move(filter));
  }
  return copy;
}

void TMultiFilter::Clear() {
  TFilter::Clear();
  for (std::int32_t i = 0; i < fList.Count(); ++i) fList.GetItems(i).Clear();
}

void TMultiFilter::Configure(TFilterClass aFilter, std::int32_t aCode, std::int32_t aValue) {
  fList.Configure(aFilter, aCode, aValue);
}

std::unique_ptr<TFilter> TFilterClassFactory::CreateFilter() {
  // A class without an argument-less constructor, such as TFilterRectangleInt, has no Create; the
  // null result makes RebuildChains leave it out.
  return fFilterClass->Create ? fFilterClass->Create() : nullptr;
}

void TFilters::SetChannelCount(std::int32_t aCount) {
  Clear();
  // A negative count is taken as 0. The chains start empty and are filled by the rebuild.
  for (std::int32_t i = 0; i < std::max<std::int32_t>(aCount, 0); ++i) Add(std::make_unique<TMultiFilter>());
  RebuildChains();
}

TMultiFilter& TFilters::Chain(std::int32_t aChannel) const {
  // The cast relies on the list holding nothing but TMultiFilter items, as SetChannelCount adds
  // them; a bad index raises std::out_of_range in GetItems.
  return static_cast<TMultiFilter&>(GetItems(aChannel));
}

std::int32_t TFilters::IncludeFilter(TFilterClass aFilterClass) {
  if (aFilterClass == nullptr) return -1;
  for (std::size_t i = 0; i < fFilterFactoryList.size(); ++i) {
    const auto* f = dynamic_cast<const TFilterClassFactory*>(fFilterFactoryList[i].get());
    // A class already in the list is not added twice: its index is returned and the chains keep
    // their state. A new class gives -1, as a null one does, so -1 alone does not mean that
    // nothing was added.
    if (f != nullptr && f->FilterClass() == aFilterClass) return static_cast<std::int32_t>(i);
  }
  AddFactory(std::make_unique<TFilterClassFactory>(aFilterClass));
  return -1;
}

std::int32_t TFilters::IncludeFilter(std::intptr_t aFilterId, TFilterCreateProc aFilterCreateProc,
                                     std::int32_t aPriority) {
  if (!aFilterCreateProc) return -1;
  for (std::size_t i = 0; i < fFilterFactoryList.size(); ++i)
    if (fFilterFactoryList[i]->FilterId() == aFilterId) return static_cast<std::int32_t>(i);
  AddFactory(std::make_unique<TFilterProcFactory>(aFilterId, std::move(aFilterCreateProc), aPriority));
  return -1;
}

std::int32_t TFilters::ExcludeFilter(TFilterClass aFilterClass) {
  for (auto it = fFilterFactoryList.begin(); it != fFilterFactoryList.end(); ++it) {
    const auto* f = dynamic_cast<const TFilterClassFactory*>(it->get());
    if (f != nullptr && f->FilterClass() == aFilterClass) {
      // Erasing invalidates the iterator, so the loop must end here. The result is -1 whether or
      // not the class was found.
      fFilterFactoryList.erase(it);
      RebuildChains();
      break;
    }
  }
  return -1;
}

std::int32_t TFilters::ExcludeFilter(std::intptr_t aFilterId) {
  for (auto it = fFilterFactoryList.begin(); it != fFilterFactoryList.end(); ++it) {
    if ((*it)->FilterId() == aFilterId) {
      fFilterFactoryList.erase(it);
      RebuildChains();
      break;
    }
  }
  return -1;
}

void TFilters::AddFactory(std::unique_ptr<TFilterFactory> aFactory) {
  const std::int32_t priority = aFactory->Priority();
  // The new factory goes before the first one with a higher priority number, so equal ones keep
  // the order they were added in: adding 55 to 55, 80 puts it between them.
  auto pos = std::find_if(fFilterFactoryList.begin(), fFilterFactoryList.end(),
                          [&](const auto& f) { return f->Priority() > priority; });
  fFilterFactoryList.insert(pos, std::move(aFactory));
  RebuildChains();
}

void TFilters::RebuildChains() {
  ++fGeneration;
  for (std::int32_t c = 0; c < ChannelCount(); ++c) {
    TMultiFilter& chain = Chain(c);
    // Every chain gets new filters, so the history of all channels is lost, even for filters that
    // were there before.
    chain.ClearFilters();
    for (auto& factory : fFilterFactoryList)
      if (auto filter = factory->CreateFilter()) chain.AddFilter(std::move(filter));
  }
}

std::int32_t ThvFilterFactory::AddFilter(TFilterClass aFilter) {
  fList.push_back(aFilter);
  return static_cast<std::int32_t>(fList.size()) - 1;
}

TFilterClass ThvFilterFactory::FindFilter(std::int32_t aModel) const {
  // The first class added that accepts the model wins, so the order of AddFilter calls matters.
  // Null entries are passed over, and the default, which may itself be null, is the last resort.
  for (TFilterClass c : fList)
    if (c != nullptr && c->CheckRegistrator(aModel)) return c;
  return fDefaultFilter;
}

std::unique_ptr<TFilter> ThvFilterFactory::CreateFilter(std::int32_t aModel) const {
  const TFilterClass c = FindFilter(aModel);
  return c != nullptr && c->Create != nullptr ? c->Create() : nullptr;
}

ThvFilterFactory& GlobalFilterFactory() {
  // Built on the first call, so code that runs during static initialisation of other source files
  // can already use it.
  static ThvFilterFactory factory;
  return factory;
}

}  // namespace vl
