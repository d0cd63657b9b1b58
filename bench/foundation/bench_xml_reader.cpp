// The tree document's text reader on hostile tags: time against the number of attributes of one
// tag, and against the length of one attribute value (up to the reader's limit). Both grow
// linearly. The same attributes spread over as many tags (one each) are the reference: a large
// document costs more per item once it outgrows the caches, and N attributes on one tag must cost
// no more than N tags. Buffers past glibc's mmap threshold are mapped and unmapped on every
// iteration, whose page faults swamp the figures of the middle sizes on a busy machine; for a clean
// curve run with GLIBC_TUNABLES=glibc.malloc.mmap_threshold=268435456:glibc.malloc.trim_threshold=1073741824.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "foundation/XmlObject.h"

using namespace vl;

namespace {

// <a n0="0" n1="1" ... />, every name distinct.
std::vector<std::u16string> ManyAttributes(std::int64_t aCount) {
  std::u16string tag = u"<a";
  for (std::int64_t i = 0; i < aCount; ++i) {
    const std::string n = std::to_string(i);
    tag += u" n" + std::u16string(n.begin(), n.end()) + u"=\"" + std::u16string(n.begin(), n.end()) + u"\"";
  }
  tag += u" />";
  return {tag};
}

// <a n0="0" /><a n1="1" />... : the reference, no tag with more than one attribute.
std::vector<std::u16string> ManyTags(std::int64_t aCount) {
  std::u16string text;
  for (std::int64_t i = 0; i < aCount; ++i) {
    const std::string n = std::to_string(i);
    text += u"<a n" + std::u16string(n.begin(), n.end()) + u"=\"" + std::u16string(n.begin(), n.end()) + u"\" />";
  }
  return {text};
}

// <a v="xxxx...x" /> with a value of aLength characters, one entity in every 64.
std::vector<std::u16string> LongValue(std::int64_t aLength) {
  std::u16string value;
  value.reserve(static_cast<std::size_t>(aLength));
  while (static_cast<std::int64_t>(value.size()) + 5 <= aLength)
    value += (value.size() % 64 == 0) ? u"&amp;" : u"x";
  value.resize(static_cast<std::size_t>(aLength), u'x');
  return {u"<a v=\"" + value + u"\" />"};
}

void Load(benchmark::State& aState, const std::vector<std::u16string>& aLines) {
  for (auto _ : aState) {
    TXmlObject xml;
    xml.LoadFromStrings(aLines);
    benchmark::DoNotOptimize(xml.TEGs().Count());
  }
  aState.SetComplexityN(aState.range(0));
  aState.SetItemsProcessed(aState.iterations() * aState.range(0));
}

void BM_XmlAttributeCount(benchmark::State& aState) { Load(aState, ManyAttributes(aState.range(0))); }
BENCHMARK(BM_XmlAttributeCount)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_XmlTagCount(benchmark::State& aState) { Load(aState, ManyTags(aState.range(0))); }
BENCHMARK(BM_XmlTagCount)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_XmlValueLength(benchmark::State& aState) { Load(aState, LongValue(aState.range(0))); }
BENCHMARK(BM_XmlValueLength)->RangeMultiplier(4)->Range(1 << 12, static_cast<std::int64_t>(TXmlObject::cMaxValueLength))
    ->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

}  // namespace
