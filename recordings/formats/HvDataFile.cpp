/*
 * Reads and writes files made of a fixed header, amplitude coefficients, sample rows and a time
 * map behind the rows. Each map entry ties a run of rows to its start time, so a recording may
 * have gaps. Writing goes through CreateNewFile, AddTime, WriteData and finally UpdateHeader,
 * which stores the map and the real header; reading goes through LoadFile, which checks the map
 * against the file size, and ReadFileData, which collects rows across entries. The classes on top
 * convert between sampling rates, split rows into channels and interpret the electrode-quality
 * rows. A factory finds file classes by their type number.
 */
#include "recordings/formats/HvDataFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

namespace vl {

namespace {

std::int64_t RoundHalfEven(double aValue) { return static_cast<std::int64_t>(std::nearbyint(aValue)); }

// "hex" in upper case, as the registration error shows the data id.
std::string Hex(unsigned aValue) {
  static const char* cDigits = "0123456789ABCDEF";
  std::string s;
  // The loop runs at least once, so 0 gives "0". For 39 it puts "7" and then "2" in front, giving
  // "27".
  do {
    s.insert(s.begin(), cDigits[aValue % 16]);
    aValue /= 16;
  } while (aValue);
  return s;
}

// Follows the Parent links upwards; a class counts as its own descendant.
bool DescendsFrom(ThvDataClass aClass, ThvDataClass aAncestor) {
  for (ThvDataClass c = aClass; c; c = c->Parent)
    if (c == aAncestor) return true;
  return false;
}

}  // namespace

// ---- factory ----

void ThvDataFactory::Add(ThvDataClass aClass, const std::u16string& aDesc) {
  // Type numbers have to be unique, because SearchByType and TitleByType return the first match.
  if (SearchByType(aClass->DataID))
    throw EHvDataFileError("Файл типа \"" + Utf16ToUtf8(aDesc) + "\" не зарегистрирован: такой уже есть (" +
                           Hex(aClass->DataID) + ")");
  fItems.push_back({aClass->DataID, aDesc, aClass});
}

// Takes out the class together with all registered classes derived from it.
void ThvDataFactory::Remove(ThvDataClass aClass) {
  std::erase_if(fItems, [aClass](const ThvECGDataTEGRec& aItem) { return DescendsFrom(aItem.rClass, aClass); });
}

// Gives null for a type that is not registered.
ThvDataClass ThvDataFactory::SearchByType(std::uint8_t aType) const {
  for (const auto& item : fItems)
    if (item.rType == aType) return item.rClass;
  return nullptr;
}

std::u16string ThvDataFactory::TitleByType(std::uint8_t aType) const {
  for (const auto& item : fItems)
    if (item.rType == aType) return item.rDescription;
  return u"??";
}

// Built on first use and never deleted, so code that runs while the program exits can still use
// it. The built-in class is added through f directly: RegisterDataClass would call this function
// again while the static is still being initialised.
ThvDataFactory& HvDataFactory() {
  static ThvDataFactory* factory = [] {
    auto* f = new ThvDataFactory;
    f->Add(&ThvElectrodesQualityDataFile::Class, u"Файл данных Качества электродов");
    return f;
  }();
  return *factory;
}

void RegisterDataClass(ThvDataClass aClass, const std::u16string& aDesc) { HvDataFactory().Add(aClass, aDesc); }

// ---- time map entries ----

void TTimeMapItem::SetDataSize(std::uint32_t aValue) {
  fDataSize = aValue;
  fData.assign(aValue, 0);
}

// Sizes come from the owning file through a plain pointer, so the file object must stay at its
// address while it has entries.
std::int32_t TTimeMapItem::ChannelCount() const { return fOwner->ChannelCount(); }
std::int32_t TTimeMapItem::SampleSize() const { return fOwner->SampleSize(); }

// SetDataSize has to be called first, as it decides how many extra bytes follow the numbers.
// WriteToStream writes the same fields in the same order.
void TTimeMapItem::LoadFromStream(TStream& aStream) {
  fTimeCount = aStream.ReadLE<std::uint32_t>();
  if (fIsMapItemRec) {
    fTimeMapItemRec.rDataOffset = aStream.ReadLE<std::uint32_t>();
    fTimeMapItemRec.rSampleCount = aStream.ReadLE<std::uint32_t>();
  }
  if (fDataSize > 0) aStream.ReadBuffer(fData.data(), fDataSize);
}

void TTimeMapItem::WriteToStream(TStream& aStream) const {
  aStream.WriteLE<std::uint32_t>(fTimeCount);
  if (fIsMapItemRec) {
    aStream.WriteLE<std::uint32_t>(fTimeMapItemRec.rDataOffset);
    aStream.WriteLE<std::uint32_t>(fTimeMapItemRec.rSampleCount);
  }
  if (fDataSize > 0) aStream.WriteBuffer(fData.data(), fDataSize);
}

// A time before the entry gives the start of its data. Otherwise, with rows of 9 bytes and an
// entry starting at 10, time 12 lies 18 bytes in. The end of the entry is not checked here;
// ReadFileData limits the range itself.
std::int64_t TTimeMapItem::GetTimeCountDataOffset(std::int64_t aTimeCount) const {
  if (aTimeCount < fTimeCount) return DataOffset();
  return DataOffset() + (aTimeCount - fTimeCount) * static_cast<std::int64_t>(SampleSize()) * ChannelCount();
}

// ---- the base file ----

ThvDataFile::ThvDataFile(ThvDataClass aClass, std::string aFileName) : fClass(aClass), fFileName(std::move(aFileName)) {
  // A dot counts as an extension only after the last slash, so "/a.b/name" still gets one.
  const auto slash = fFileName.find_last_of('/');
  const auto dot = fFileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    fFileName += std::string(".") + aClass->FileExtension;
}

void ThvDataFile::Fail(const std::string& aText) const {
  throw EHvDataFileError(aText + " (" + fFileName + ")");
}

// Called from the constructor of the concrete class rather than from the base constructor, because
// during the latter the overrides of CreateNewFile and LoadFile are not yet in effect.
void ThvDataFile::Open(TMFMode aMode) {
  fHeaderUpdate = true;
  if (aMode == TMFMode::mfmCreate)
    CreateNewFile();
  else
    LoadFile();
}

void ThvDataFile::CreateNewFile() {
  fFileStrm = std::make_unique<TFileStream>(fFileName, TFileMode::fmCreate);
  fHeaderRec = {};
  fHeaderRec.rSign = cHvDataFileSign;
  fHeaderRec.rVersion = 1;
  fHeaderRec.rTypeVersion = fClass->TypeCurVersion;
  fHeaderRec.rMeasFreq = 1;
  fHeaderRec.rDataOffset = cHvDataOffset;
  fAmpCoef.fill(0);
  fMapList.clear();
  // Reserves the header area with zeros, so the first AddTime finds the stream at the start of the
  // data. The real header is written by UpdateHeader; until then the file has no valid sign.
  fFileStrm->WriteZeros(cHvDataOffset);
}

// Checks each size and offset before using it, so a damaged file ends in an exception and not in a
// read outside it or a huge allocation. The sample rows themselves are not read here.
void ThvDataFile::LoadFile() {
  // A stream given to the constructor is already set and is used as it is.
  if (!fFileStrm) fFileStrm = std::make_unique<TFileStream>(fFileName, TFileMode::fmOpenRead);
  TStream& s = *fFileStrm;
  const std::int64_t size = s.Size();
  if (size < static_cast<std::int64_t>(cHvHeadRecSize)) Fail("HV data file ends inside its header");
  std::uint8_t h[cHvHeadRecSize];
  s.SetPosition(0);
  s.ReadBuffer(h, sizeof h);
  fHeaderRec.rSign = GetLE<std::uint16_t>(h);
  fHeaderRec.rType = h[2];
  fHeaderRec.rVersion = h[3];
  fHeaderRec.rTypeVersion = GetLE<std::uint32_t>(h + 4);
  fHeaderRec.rDataOffset = GetLE<std::uint32_t>(h + 8);
  fHeaderRec.rChannelCount = h[12];
  fHeaderRec.rSampleSize = h[13];
  fHeaderRec.rMeasFreq = GetLE<std::uint16_t>(h + 14);
  fHeaderRec.rDigits = GetLE<std::uint32_t>(h + 16);
  fHeaderRec.rMapOffset = GetLE<std::uint32_t>(h + 20);
  fHeaderRec.rItemsCount = GetLE<std::uint32_t>(h + 24);
  fHeaderRec.rItemsDataSize = GetLE<std::uint32_t>(h + 28);
  if (fHeaderRec.rSign != cHvDataFileSign) throw EHvDataFileError("Error file sign incorrect!");
  if (fHeaderRec.rVersion >= 2 || !CheckTypeVersion()) throw EHvDataFileError("File version not support!");
  // There is one coefficient per channel, directly behind the header, and fAmpCoef has room for
  // cHvMaxAmpCoefs of them.
  const std::int32_t coefs = fHeaderRec.rChannelCount;
  if (coefs > cHvMaxAmpCoefs)
    Fail("HV data file rChannelCount " + std::to_string(coefs) + " needs more amplitude coefficients than the header holds (" +
         std::to_string(cHvMaxAmpCoefs) + ")");
  if (static_cast<std::int64_t>(cHvHeadRecSize) + 4 * coefs > size) Fail("HV data file ends inside the amplitude coefficients");
  fAmpCoef.fill(0);
  for (std::int32_t i = 0; i < coefs; ++i) {
    const std::uint32_t bits = s.ReadLE<std::uint32_t>();
    // Copies the bit pattern; a conversion from the integer would change the value.
    std::memcpy(&fAmpCoef[static_cast<std::size_t>(i)], &bits, 4);
  }
  HeaderLoaded();
  const std::int64_t mapOffset = fHeaderRec.rMapOffset;
  if (mapOffset < static_cast<std::int64_t>(cHvHeadRecSize) || mapOffset >= size)
    Fail("HV data file rMapOffset " + std::to_string(mapOffset) + " is outside the file (" + std::to_string(size) +
         " bytes)");
  s.SetPosition(mapOffset);
  if (s.ReadLE<std::uint8_t>() != 'i') throw EHvDataFileError("Time Map Sign not valid");
  // An entry has three 32-bit numbers plus its extra data. With 1000 bytes left and no extra data,
  // 83 entries (996 bytes) are accepted and 84 are refused.
  const std::int64_t entrySize = 12 + static_cast<std::int64_t>(fHeaderRec.rItemsDataSize);
  const std::int64_t room = size - mapOffset - 1;
  // Tested before the product below: once the entry size is limited by the file, the product fits
  // 64 bits for files under 2 GB.
  if (entrySize > room && fHeaderRec.rItemsCount > 0)
    Fail("HV data file rItemsDataSize " + std::to_string(fHeaderRec.rItemsDataSize) + " exceeds the file");
  if (static_cast<std::int64_t>(fHeaderRec.rItemsCount) * entrySize > room)
    Fail("HV data file rItemsCount " + std::to_string(fHeaderRec.rItemsCount) + " exceeds the file");
  fMapList.clear();
  // The count has been checked against the file size by now, so it cannot ask for an unreasonable
  // amount of memory.
  fMapList.reserve(fHeaderRec.rItemsCount);
  const std::int64_t rowBytes = TimeCountBytes();
  for (std::uint32_t i = 0; i < fHeaderRec.rItemsCount; ++i) {
    TTimeMapItem& item = fMapList.emplace_back(this);
    item.SetDataSize(fHeaderRec.rItemsDataSize);
    item.LoadFromStream(s);
    const std::int64_t end = static_cast<std::int64_t>(item.DataOffset()) + item.SampleCount() * rowBytes;
    if (item.DataOffset() < cHvHeadRecSize || end > size)
      Fail("HV data file time map entry " + std::to_string(i) + ": rDataOffset " + std::to_string(item.DataOffset()) +
           " and rSampleCount " + std::to_string(item.SampleCount()) + " lie outside the file");
    // Restores the byte count that WriteData would have summed up; UpdateHeader needs it to find
    // the end of the data.
    item.AddSamplesSize(item.SampleCount() * rowBytes);
  }
}

// A coefficient of 0 counts as not set and reads as 1, as does a channel outside the table.
// UpdateHeader still stores the 0.
float ThvDataFile::AmpCoef(std::int32_t aChannel) const {
  if (aChannel < 0 || aChannel >= cHvMaxAmpCoefs) return 1.0f;
  const float v = fAmpCoef[static_cast<std::size_t>(aChannel)];
  return v == 0 ? 1.0f : v;
}

void ThvDataFile::SetAmpCoef(std::int32_t aChannel, float aValue) {
  if (aChannel >= 0 && aChannel < cHvMaxAmpCoefs) fAmpCoef[static_cast<std::size_t>(aChannel)] = aValue;
}

// Starts a new run of rows at the current stream position. The reference is good until the next
// AddTime, which may move the entries in memory.
TTimeMapItem& ThvDataFile::AddTime(std::uint32_t aTimeCount) {
  if (!fFileStrm) Fail("HV data file is not open for writing");
  // Has to come before the new entry is added, since it completes the one that is last at that
  // moment.
  UpdateLastItemSampleCount();
  TTimeMapItem& item = fMapList.emplace_back(this);
  item.SetTimeCount(aTimeCount);
  item.SetDataOffset(static_cast<std::uint32_t>(fFileStrm->Position()));
  item.SetDataSize(fHeaderRec.rItemsDataSize);
  return item;
}

// Appends at the current position and counts the bytes for the last map entry. Data written before
// the first AddTime belongs to no entry and cannot be found by time.
void ThvDataFile::WriteData(const void* aBuffer, std::int64_t aCount) {
  if (!fFileStrm) Fail("HV data file is not open for writing");
  fFileStrm->WriteBuffer(aBuffer, aCount);
  if (!fMapList.empty()) fMapList.back().AddSamplesSize(aCount);
}

// Copies in pieces of at most 1 MiB, so the memory needed does not grow with aCount.
void ThvDataFile::CopyFrom(TStream& aSource, std::int64_t aCount) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(aCount, 1 << 20)));
  while (aCount > 0) {
    const std::int64_t n = std::min<std::int64_t>(aCount, static_cast<std::int64_t>(buffer.size()));
    aSource.ReadBuffer(buffer.data(), n);
    WriteData(buffer.data(), n);
    aCount -= n;
  }
}

// Turns the bytes of the last entry into whole rows: 198 bytes in rows of 9 give 22, and an
// incomplete row is not counted. It uses the current channel count and sample size, so these have
// to be set before entries are completed.
void ThvDataFile::UpdateLastItemSampleCount() {
  if (fMapList.empty()) return;
  const std::int64_t row = TimeCountBytes();
  if (row > 0) fMapList.back().SetSampleCount(static_cast<std::uint32_t>(fMapList.back().SamplesSize() / row));
}

// Writes the map behind the data and then the header and coefficients at the start. It has to be
// the last step of writing: afterwards the stream stands in the header area, where further
// WriteData calls would overwrite it.
void ThvDataFile::UpdateHeader() {
  if (!fFileStrm) Fail("HV data file is not open for writing");
  TStream& s = *fFileStrm;
  UpdateLastItemSampleCount();
  // Goes back to the end of the rows, so a repeated call replaces the old map instead of adding a
  // second one.
  if (!fMapList.empty()) s.SetPosition(fMapList.back().DataOffset() + fMapList.back().SamplesSize());
  fHeaderRec.rMapOffset = static_cast<std::uint32_t>(s.Position());
  fHeaderRec.rItemsCount = static_cast<std::uint32_t>(fMapList.size());
  fHeaderRec.rDataOffset = cHvDataOffset;
  s.WriteLE<std::uint8_t>('i');
  for (const auto& item : fMapList) item.WriteToStream(s);
  // Cuts off what may be left of a longer earlier map.
  s.SetSize(s.Position());
  std::uint8_t h[cHvHeadRecSize] = {};
  // The offsets have to match those in LoadFile.
  PutLE<std::uint16_t>(h, fHeaderRec.rSign);
  h[2] = fHeaderRec.rType;
  h[3] = fHeaderRec.rVersion;
  PutLE<std::uint32_t>(h + 4, fHeaderRec.rTypeVersion);
  PutLE<std::uint32_t>(h + 8, fHeaderRec.rDataOffset);
  h[12] = fHeaderRec.rChannelCount;
  h[13] = fHeaderRec.rSampleSize;
  PutLE<std::uint16_t>(h + 14, fHeaderRec.rMeasFreq);
  PutLE<std::uint32_t>(h + 16, fHeaderRec.rDigits);
  PutLE<std::uint32_t>(h + 20, fHeaderRec.rMapOffset);
  PutLE<std::uint32_t>(h + 24, fHeaderRec.rItemsCount);
  PutLE<std::uint32_t>(h + 28, fHeaderRec.rItemsDataSize);
  s.SetPosition(0);
  s.WriteBuffer(h, sizeof h);
  for (std::int32_t i = 0; i < std::min<std::int32_t>(fHeaderRec.rChannelCount, cHvMaxAmpCoefs); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &fAmpCoef[static_cast<std::size_t>(i)], 4);
    s.WriteLE<std::uint32_t>(bits);
  }
  fHeaderUpdate = true;
}

std::int32_t ThvDataFile::FindTimeMapItem(std::int64_t aTimeCount, std::int64_t aLength) const {
  for (std::size_t i = 0; i < fMapList.size(); ++i) {
    const auto& item = fMapList[i];
    const std::int64_t start = item.TimeCount();
    if ((aTimeCount >= start && aTimeCount < item.EndTimeCount()) || (start >= aTimeCount && start < aTimeCount + aLength))
      return static_cast<std::int32_t>(i);
  }
  return -1;
}

// Returns an empty result when no entry touches the range, and otherwise a full-size buffer in
// which gaps keep cHvGapByte. With entries 0..99 and 200..299, reading 200 counts from 50 fills
// rows 0..49 and 150..199 and leaves 50..149 as a gap.
std::vector<std::uint8_t> ThvDataFile::ReadFileData(std::int64_t aPosTimeCount, std::int64_t aSizeTimeCount) {
  const std::int64_t row = TimeCountBytes();
  if (row <= 0 || aSizeTimeCount <= 0 || !fFileStrm || FindTimeMapItem(aPosTimeCount, aSizeTimeCount) < 0) return {};
  std::vector<std::uint8_t> out(static_cast<std::size_t>(aSizeTimeCount * row), cHvGapByte);
  const std::int64_t end = aPosTimeCount + aSizeTimeCount;
  std::int64_t cur = aPosTimeCount;
  while (cur < end) {
    const std::int32_t index = FindTimeMapItem(cur, end - cur);
    if (index < 0) break;  // the rest stays bytes 255
    const auto& item = fMapList[static_cast<std::size_t>(index)];
    // An entry without samples would not move cur forward, and the loop would not end.
    if (item.SampleCount() == 0) break;
    // Jumps over the gap when the entry found starts later than cur.
    cur = std::max<std::int64_t>(cur, item.TimeCount());
    const std::int64_t n = std::min(item.EndTimeCount(), end) - cur;
    fFileStrm->SetPosition(item.GetTimeCountDataOffset(cur));
    fFileStrm->ReadBuffer(out.data() + (cur - aPosTimeCount) * row, n * row);
    cur += n;
  }
  return out;
}

// ---- general and signed files ----

float TGeneralDataFile::MeasCoef() const {
  return fBaseMeasFreq == 0 ? 1.0f : static_cast<float>(MeasFreq()) / static_cast<float>(fBaseMeasFreq);
}

// Start of an entry in base time counts: second 60 of a 1 Hz file is 15000 at a base rate of 250.
// An index outside the map gives 0.
std::int64_t TGeneralDataFile::ItemBaseTimeCount(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= MapItemCount()) return 0;
  const float coef = MeasCoef();
  if (coef == 0) return 0;
  return RoundHalfEven(TimeMapItem(aIndex).TimeCount() / static_cast<double>(coef));
}

// At 1 Hz against a base of 250, time count 1000 becomes 4 and 375 (1.5) becomes 2.
// ConvertDataTCToBaseTC goes the other way and turns 4 into 1000; the rounding here cannot be
// undone by it.
std::int64_t TGeneralDataFile::ConvertBaseTimeCountToDataTimeCount(std::int64_t aTimeCount) const {
  if (fBaseMeasFreq == 0) return aTimeCount;
  return RoundHalfEven(static_cast<double>(MeasFreq()) * aTimeCount / fBaseMeasFreq);
}

std::int64_t TGeneralDataFile::ConvertDataTCToBaseTC(std::int64_t aTimeCount) const {
  if (fBaseMeasFreq == 0 || MeasFreq() == 0) return aTimeCount;
  return RoundHalfEven(static_cast<double>(aTimeCount) / MeasFreq() * fBaseMeasFreq);
}

// At 1 Hz, 2500 ms becomes 2 and 3500 ms becomes 4, since halves go to the even number.
std::int64_t TGeneralDataFile::ConvertTimeMSToDataTimeCount(std::int64_t aTimeMS) const {
  return RoundHalfEven(static_cast<double>(MeasFreq()) * aTimeMS / 1000.0);
}

std::vector<std::uint8_t> TGeneralDataFile::ReadDataByMS(std::int64_t aTimeMS, std::int64_t aLengthMS) {
  return ReadFileData(ConvertTimeMSToDataTimeCount(aTimeMS), ConvertTimeMSToDataTimeCount(aLengthMS));
}

// Copies the part of each entry that lies in the range, with times counted from the start of the
// slice. With entries 0..99 and 200..299, a slice of 200 counts from 50 gets entries at 0 and 150,
// so the gap stays a gap and takes no space.
void TGeneralDataFile::DoSaveSignalSlice(ThvDataFile& aFile, std::int64_t aStartTimeCount,
                                         std::int64_t aRangeTimeCount) {
  constexpr std::int64_t cPortion = 1024;
  const std::int64_t stop = aStartTimeCount + aRangeTimeCount;
  std::int64_t running = aStartTimeCount;
  for (std::int32_t i = 0; i < MapItemCount(); ++i) {
    const TTimeMapItem& item = TimeMapItem(i);
    const std::int64_t from = std::max<std::int64_t>(running, item.TimeCount());
    const std::int64_t to = std::min(item.EndTimeCount(), stop);
    if (from >= to) continue;
    aFile.AddTime(static_cast<std::uint32_t>(from - aStartTimeCount));
    for (std::int64_t t = from; t < to; t += cPortion) {
      const auto bytes = ReadFileData(t, std::min(cPortion, to - t));
      aFile.WriteData(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    // Where entries overlap, the part already copied is not written a second time.
    running = to;
  }
}

// Returns all channels interleaved, row by row. A range that no entry touches gives zeros, while a
// gap inside a range that is partly covered is built from the gap bytes of ReadFileData.
std::vector<std::int32_t> TSignedDataFile::GetChannelsBuf(std::int64_t aStartTimeCount, std::int64_t aLength) {
  const std::int32_t c = ChannelCount();
  const std::int32_t size = SampleSize();
  std::vector<std::int32_t> out(static_cast<std::size_t>(std::max<std::int64_t>(aLength, 0) * c), 0);
  if (size <= 0 || size > 4) return out;
  const auto bytes = ReadFileData(aStartTimeCount, aLength);
  for (std::size_t i = 0; i < out.size() && (i + 1) * size <= bytes.size(); ++i) {
    std::uint32_t v = 0;
    // The lowest byte comes first: 0x34, 0x12 give 0x1234 = 4660.
    for (std::int32_t k = 0; k < size; ++k) v |= static_cast<std::uint32_t>(bytes[i * size + k]) << (8 * k);
    out[i] = static_cast<std::int32_t>(v);
  }
  return out;
}

std::vector<std::int32_t> TSignedDataFile::GetChannelBuf(std::int32_t aChanel, std::int64_t aStartTimeCount,
                                                         std::int64_t aLength) {
  const std::int32_t c = ChannelCount();
  std::vector<std::int32_t> out(static_cast<std::size_t>(std::max<std::int64_t>(aLength, 0)), 0);
  if (aChanel < 0 || aChanel >= c) return out;
  const auto all = GetChannelsBuf(aStartTimeCount, aLength);
  // Picks one value per row: with 3 channels, channel 1 at t = 2 is element 7.
  for (std::size_t t = 0; t < out.size(); ++t) out[t] = all[t * c + static_cast<std::size_t>(aChanel)];
  return out;
}

// ---- electrode quality ----

namespace {
std::unique_ptr<ThvDataFile> CreateElectrodesQualityFile(const std::string& aFileName, TMFMode aMode) {
  return std::make_unique<ThvElectrodesQualityDataFile>(aFileName, aMode);
}
}  // namespace

const ThvDataClassInfo ThvElectrodesQualityDataFile::Class = {"ThvElectrodesQualityDataFile", 39, 1, "hde",
                                                              &CreateElectrodesQualityFile, nullptr};

ThvElectrodesQualityDataFile::ThvElectrodesQualityDataFile(const std::string& aFileName, TMFMode aMode)
    : TSignedDataFile(&Class, aFileName) {
  Open(aMode);
  // Set after Open, because creating or loading replaces the header record and with it the sample
  // size.
  SetSampleSize(1);
}

ThvElectrodesQualityDataFile::ThvElectrodesQualityDataFile(std::unique_ptr<TStream> aStream, const std::string& aName)
    : TSignedDataFile(&Class, aName) {
  // Has to be set before Open, so that LoadFile reads this stream instead of opening a file called
  // aName.
  fFileStrm = std::move(aStream);
  Open(TMFMode::mfmLoad);
  SetSampleSize(1);
}

void ThvElectrodesQualityDataFile::CreateNewFile() {
  TSignedDataFile::CreateNewFile();
  fHeaderRec.rType = Class.DataID;
  fHeaderRec.rChannelCount = cElectrodeCount;
}

// The bipolar flag is not part of the common header record, so it is read separately once the base
// class has opened and checked the file.
void ThvElectrodesQualityDataFile::LoadFile() {
  TSignedDataFile::LoadFile();
  if (fFileStrm->Size() <= static_cast<std::int64_t>(cIsBipolarOffset))
    Fail("HV data file ends before the rIsBipolar field");
  fFileStrm->SetPosition(cIsBipolarOffset);
  fIsBipolar = fFileStrm->ReadLE<std::uint8_t>();
}

void ThvElectrodesQualityDataFile::UpdateHeader() {
  // The base call goes first, because it sets the file's final size and writes the common header;
  // the flag is then put in its own place.
  TSignedDataFile::UpdateHeader();
  fFileStrm->SetPosition(cIsBipolarOffset);
  fFileStrm->WriteLE<std::uint8_t>(fIsBipolar);
}

std::vector<std::int32_t> ThvElectrodesQualityDataFile::GetChannelBuf(std::int32_t aChanel,
                                                                      std::int64_t aStartTimeCount,
                                                                      std::int64_t aLength) {
  std::vector<std::int32_t> out(static_cast<std::size_t>(std::max<std::int64_t>(aLength, 0)), 0);
  if (aChanel < 0 || aChanel >= cElectrodeCount) return out;
  const auto bytes = ReadFileData(aStartTimeCount, aLength);
  // Stops at the last complete row, so values without data stay 0.
  for (std::size_t t = 0; t < out.size() && (t + 1) * cElectrodeCount <= bytes.size(); ++t)
    out[t] = bytes[t * cElectrodeCount + static_cast<std::size_t>(aChanel)];
  return out;
}

std::vector<std::int32_t> ElectrodesOfLead(std::int32_t aLead, bool aBipolar) {
  if (aBipolar) {
    switch (aLead) {
      case 0: return {0, 1};
      case 1: return {2, 3};
      case 2: return {4, 5};
      default: return {};
    }
  }
  switch (aLead) {
    case 0: return {0, 1};
    case 1: return {0, 2};
    case 2: return {1, 2};
    case 3: case 4: case 5: return {0, 1, 2};
    default:
      if (aLead >= 6 && aLead <= 11) return {0, 1, 2, aLead - 3};
      return {};
  }
}

std::vector<std::int32_t> ThvElectrodesQualityDataFile::GetECGChannelBuf(std::int32_t aChanel,
                                                                         std::int64_t aStartTimeCount,
                                                                         std::int64_t aLength) {
  std::vector<std::int32_t> out(static_cast<std::size_t>(std::max<std::int64_t>(aLength, 0)), 0);
  const auto electrodes = ElectrodesOfLead(aChanel, IsBipolar());
  if (electrodes.empty()) return out;
  const auto bytes = ReadFileData(aStartTimeCount, aLength);
  for (std::size_t t = 0; t < out.size() && (t + 1) * cElectrodeCount <= bytes.size(); ++t)
    for (std::int32_t e : electrodes)
      out[t] = std::max<std::int32_t>(out[t], bytes[t * cElectrodeCount + static_cast<std::size_t>(e)]);
  return out;
}

// Takes a time count at the base rate and looks at two rows: at 250 Hz, time count 1000 checks
// seconds 4 and 5. Any value above 0 gives true.
bool ThvElectrodesQualityDataFile::CheckECGChannel(std::int32_t aChanel, std::int64_t aTimeCount) {
  const auto values = GetECGChannelBuf(aChanel, ConvertBaseTimeCountToDataTimeCount(aTimeCount), 2);
  return std::any_of(values.begin(), values.end(), [](std::int32_t v) { return v > 0; });
}

void ThvElectrodesQualityDataFile::SaveSignalSlice(const std::string& aFileName, std::int64_t aStartTimeCount,
                                                   std::int64_t aRangeTimeCount) {
  std::string base = aFileName;
  const auto slash = base.find_last_of('/');
  const auto dot = base.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.erase(dot);
  ThvElectrodesQualityDataFile out(base, TMFMode::mfmCreate);
  out.SetIsBipolar(IsBipolar());
  out.SetMeasFreq(MeasFreq());
  // Channel count and sample size have to match the source before rows are copied, because the new
  // file's sample counts are computed from them.
  out.fHeaderRec.rChannelCount = fHeaderRec.rChannelCount;
  out.SetSampleSize(SampleSize());
  out.fAmpCoef = fAmpCoef;
  DoSaveSignalSlice(out, aStartTimeCount, aRangeTimeCount);
  // Without this call the new file would have neither a time map nor a valid header.
  out.UpdateHeader();
}

}  // namespace vl
