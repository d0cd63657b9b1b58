#pragma once
// Tags of the container: the base class with its 7-byte header, the index tag (TMetaSeek), the
// cluster tag that opens the data area, the header record tags, the conclusion tag, and the
// factory that makes a tag from its id. The data block and cue tags are in TagData.h.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/ByteOrder.h"
#include "foundation/DateTimeUtil.h"
#include "recordings/FileInfo.h"
#include "recordings/Stream.h"
#include "recordings/formats/ContainerTypes.h"

namespace vl {

class TTag {
 public:
  TTag() = default;
  TTag(const TTag&) = delete;
  TTag& operator=(const TTag&) = delete;
  virtual ~TTag() = default;

  // Layout version of the class; a stored version above it is refused.
  virtual std::uint8_t TagVersion() const { return 1; }
  // Whole size of the tag as written, header included.
  virtual std::int64_t GetSize() const { return fHeaderRec.Size; }
  // Written by TContainer::Store.
  virtual bool IsHeaderTag() const { return true; }
  // The tag that opens the data area (written last among the header tags).
  virtual bool IsClusters() const { return false; }
  // Written at the end of the file by TContainer::StoreAdditional.
  virtual bool IsTrailerTag() const { return false; }
  virtual std::uint8_t TagId() const = 0;

  // Reads the header at the stream position; subclasses read their payload after it.
  // Raises ETagMagicError or ETagVersionError (and stream errors at the end of the data).
  virtual void ReadExternal(TStream& aInput);
  // Writes the header (Size := low 32 bits of GetSize) at the stream position.
  virtual void WriteExternal(TStream& aOutput);

  bool Loaded() const { return fPosition > 0; }
  // Stream position of the tag's header at its last read or write (0 before).
  std::int64_t Position() const { return fPosition; }
  const TTagHeaderRec& HeaderRec() const { return fHeaderRec; }
  static constexpr std::int64_t HeaderSize() { return cTagHeaderSize; }
  // Size - 7 in unsigned 32-bit arithmetic, as stored.
  std::uint32_t PayloadSize() const { return fHeaderRec.Size - static_cast<std::uint32_t>(cTagHeaderSize); }

 protected:
  // Sets Magic, Version and Tag for a new tag; subclasses call it from their constructor.
  void InitHeader();

  TTagHeaderRec fHeaderRec;
  std::int64_t fPosition = 0;
};

// Makes tags from their ids. One process-wide instance (TagFactory()); thread-safe.
class TTagFactory {
 public:
  using TCreator = std::function<std::unique_ptr<TTag>()>;
  TTagFactory();
  // Registers T under T::cTagId, replacing an earlier class with that id.
  template <typename T>
  void AddTag() {
    AddTag(T::cTagId, [] { return std::unique_ptr<TTag>(new T()); });
  }
  void AddTag(std::uint8_t aTagId, TCreator aCreator);
  // A new tag, or nullptr for an unregistered id.
  std::unique_ptr<TTag> BuildTag(std::uint8_t aTagId) const;

 private:
  mutable std::mutex fLock;
  std::map<std::uint8_t, TCreator> fTagsClasses;
};

TTagFactory& TagFactory();

// ---- index tag (id 2) ----

// Maps tag ids to the file offsets of their headers. Payload: count uint8, then count entries
// of id uint8 + offset int64.
class TMetaSeek : public TTag {
 public:
  static constexpr std::uint8_t cTagId = cTagMetaSeek;
  TMetaSeek() { InitHeader(); }
  std::uint8_t TagId() const override { return cTagId; }
  std::int64_t GetSize() const override;
  // Reading adds each entry to the map (an existing id is overwritten; nothing is removed).
  void ReadExternal(TStream& aInput) override;
  // Writes at most 255 entries, in ascending id order.
  void WriteExternal(TStream& aOutput) override;

  void SetOffset(std::uint8_t aTagId, std::int64_t aOffset) { fMetaMap[aTagId] = aOffset; }
  // 0 for an id without an entry.
  std::int64_t Offset(std::uint8_t aTagId) const;
  const std::map<std::uint8_t, std::int64_t>& MetaMap() const { return fMetaMap; }
  void Clear() { fMetaMap.clear(); }

 private:
  std::map<std::uint8_t, std::int64_t> fMetaMap;
};

// ---- cluster tag (id 32) ----

// Counts the data area behind it: its size starts at 7 and grows by every byte appended behind
// it. The header's Size holds the low 32 bits and the 4-byte payload the high 32 bits.
class TClusters : public TTag {
 public:
  static constexpr std::uint8_t cTagId = cTagClusters;
  TClusters() { InitHeader(); }
  std::uint8_t TagId() const override { return cTagId; }
  std::int64_t GetSize() const override { return fSize; }
  bool IsClusters() const override { return true; }
  void ReadExternal(TStream& aInput) override;
  void WriteExternal(TStream& aOutput) override;

  void ExtendSize(std::int64_t aSize) { fSize += aSize; }
  void SetSize(std::int64_t aSize) { fSize = aSize; }

 private:
  std::int64_t fSize = cTagHeaderSize;
};

// ---- header record tags ----

// A tag whose payload is one fixed-size record, kept as its bytes; the subclasses give typed
// access at the fields' offsets. Reading fills min(payload, record size) leading bytes.
template <std::uint8_t Id, std::size_t N>
class TRecordTag : public TTag {
 public:
  static constexpr std::uint8_t cTagId = Id;
  static constexpr std::size_t cRecSize = N;
  TRecordTag() { InitHeader(); }
  std::uint8_t TagId() const override { return Id; }
  std::int64_t GetSize() const override { return cTagHeaderSize + static_cast<std::int64_t>(N); }
  void ReadExternal(TStream& aInput) override {
    TTag::ReadExternal(aInput);
    const std::uint32_t n = PayloadSize() < N ? PayloadSize() : static_cast<std::uint32_t>(N);
    aInput.ReadBuffer(fRec.data(), n);
  }
  void WriteExternal(TStream& aOutput) override {
    TTag::WriteExternal(aOutput);
    aOutput.WriteBuffer(fRec.data(), static_cast<std::int64_t>(N));
  }
  const std::array<std::uint8_t, N>& RecBytes() const { return fRec; }

 protected:
  template <typename T>
  T Get(std::size_t aOffset) const {
    return GetLE<T>(fRec.data() + aOffset);
  }
  template <typename T>
  void Put(std::size_t aOffset, T aValue) {
    PutLE<T>(fRec.data() + aOffset, aValue);
  }
  std::array<std::uint8_t, N> fRec{};
};

// Id 4: ten presence bytes (0 or 1).
class TDataPresence : public TRecordTag<cTagDataPresence, 10> {
 public:
  enum TField { ECG = 0, BP, ReSp, SpO2, AA, PM, ElectrodesQuality, Bat, Dic, Button };
  bool Presence(TField aField) const { return fRec[aField] != 0; }
  void SetPresence(TField aField, bool aValue) { fRec[aField] = aValue ? 1 : 0; }
  bool ECGPresence() const { return Presence(ECG); }
  void SetECGPresence(bool aValue) { SetPresence(ECG, aValue); }
  bool ReSpPresence() const { return Presence(ReSp); }
  void SetReSpPresence(bool aValue) { SetPresence(ReSp, aValue); }
  bool AAPresence() const { return Presence(AA); }
  void SetAAPresence(bool aValue) { SetPresence(AA, aValue); }
};

// Id 5: ECG information, 115 bytes.
class TEcgInfo : public TRecordTag<cTagEcgInfo, 115> {
 public:
  static constexpr int MaxChannelCount = 20;
  std::uint16_t SampleRate() const { return Get<std::uint16_t>(0); }
  void SetSampleRate(std::uint16_t aValue) { Put<std::uint16_t>(0, aValue); }
  std::uint8_t ChannelCount() const { return fRec[2]; }
  void SetChannelCount(std::uint8_t aValue) { fRec[2] = aValue; }
  std::uint8_t EncodingMethod() const { return fRec[3]; }
  void SetEncodingMethod(std::uint8_t aValue) { fRec[3] = aValue; }
  std::uint32_t UnitsPermVNumerator() const { return Get<std::uint32_t>(4); }
  void SetUnitsPermVNumerator(std::uint32_t aValue) { Put<std::uint32_t>(4, aValue); }
  std::uint32_t UnitsPermVDenominator() const { return Get<std::uint32_t>(8); }
  void SetUnitsPermVDenominator(std::uint32_t aValue) { Put<std::uint32_t>(8, aValue); }
  // aIndex 0..19; others raise std::out_of_range.
  float ChannelAmplification(int aIndex) const;
  void SetChannelAmplification(int aIndex, float aValue);
  std::uint8_t ChannelCodes(int aIndex) const;
  void SetChannelCodes(int aIndex, std::uint8_t aValue);
  // 1 bipolar, 2 monopolar.
  std::uint8_t LeadSystem() const { return fRec[112]; }
  void SetLeadSystem(std::uint8_t aValue) { fRec[112] = aValue; }
  // 0 direct, 1 limb leads III, aVR, aVL, aVF dropped, 2 the same coded with IMA ADPCM.
  std::uint8_t ReconstructionMethod() const { return fRec[113]; }
  void SetReconstructionMethod(std::uint8_t aValue) { fRec[113] = aValue; }
  std::uint8_t CableCode() const { return fRec[114]; }
  void SetCableCode(std::uint8_t aValue) { fRec[114] = aValue; }
};

// Id 6: recorder information, 172 bytes.
class TRecorderInfo : public TRecordTag<cTagRecorderInfo, 172> {
 public:
  std::u16string Model() const { return ReadFixedTextAnsi(fRec.data(), 82); }
  void SetModel(std::u16string_view aValue) { WriteFixedTextAnsi(fRec.data(), 82, aValue); }
  std::u16string SerialNo() const { return ReadFixedTextAnsi(fRec.data() + 82, 82); }
  void SetSerialNo(std::u16string_view aValue) { WriteFixedTextAnsi(fRec.data() + 82, 82, aValue); }
  std::int64_t FirmwareVersion() const { return Get<std::int64_t>(164); }
  void SetFirmwareVersion(std::int64_t aValue) { Put<std::int64_t>(164, aValue); }
};

// Id 7: extended information, 878 bytes.
class TExtendedInfo : public TRecordTag<cTagExtendedInfo, 878> {
 public:
  // The start of the recording from RecordDate and RecordTime. Fields that do not form a date
  // and time (a corrupt file) give false and leave aValue; StartDateTime() then returns 0.
  bool TryGetStartDateTime(TDateTime& aValue) const;
  bool StartDateTimeValid() const;
  TDateTime StartDateTime() const;
  void SetStartDateTime(TDateTime aValue);
  std::u16string Comment() const { return ReadFixedTextBE(fRec.data() + 9, 512); }
  void SetComment(std::u16string_view aValue) { WriteFixedTextBE(fRec.data() + 9, 512, aValue); }
  std::uint64_t RecordId() const { return Get<std::uint64_t>(521); }
  void SetRecordId(std::uint64_t aValue) { Put<std::uint64_t>(521, aValue); }
  std::uint8_t StopStatus() const { return fRec[529]; }
  void SetStopStatus(std::uint8_t aValue) { fRec[529] = aValue; }
  std::int32_t SpecifiedDuration() const { return Get<std::int32_t>(530); }
  void SetSpecifiedDuration(std::int32_t aValue) { Put<std::int32_t>(530, aValue); }
  std::uint8_t RecordPriority() const { return fRec[534]; }
  void SetRecordPriority(std::uint8_t aValue) { fRec[534] = aValue; }
  std::u16string SenderAddress() const { return ReadFixedTextBE(fRec.data() + 535, 320); }
  void SetSenderAddress(std::u16string_view aValue) { WriteFixedTextBE(fRec.data() + 535, 320, aValue); }
  // Stored as Accuracy Single at 0, Latitude Double at 4, Longitude Double at 12 (no padding).
  TLocation Location() const;
  void SetLocation(const TLocation& aValue);
  std::uint8_t StartCode() const { return fRec[875]; }
  void SetStartCode(std::uint8_t aValue) { fRec[875] = aValue; }
  // Stored as 65535 when set, 0 when clear.
  bool Flip() const { return Get<std::uint16_t>(876) != 0; }
  void SetFlip(bool aValue) { Put<std::uint16_t>(876, aValue ? 0xFFFF : 0); }
};

// Id 8: patient information, 3653 bytes; every text UTF-16BE.
class TPatientInfo : public TRecordTag<cTagPatientInfo, 3653> {
 public:
  std::u16string Name() const { return Text(0, 320); }
  void SetName(std::u16string_view aValue) { SetText(0, 320, aValue); }
  // 1 January 1900 when the stored fields do not form a date.
  TDateTime BirthDate() const;
  void SetBirthDate(TDateTime aValue) { WriteDateRec(fRec.data() + 320, aValue); }
  // True is stored as 0, False as 1.
  bool Gender() const { return fRec[324] == 0; }
  void SetGender(bool aValue) { fRec[324] = aValue ? 0 : 1; }
  std::uint16_t Height() const { return Get<std::uint16_t>(325); }
  void SetHeight(std::uint16_t aValue) { Put<std::uint16_t>(325, aValue); }
  std::uint16_t Weight() const { return Get<std::uint16_t>(327); }
  void SetWeight(std::uint16_t aValue) { Put<std::uint16_t>(327, aValue); }
  std::u16string Note() const { return Text(329, 1024); }
  void SetNote(std::u16string_view aValue) { SetText(329, 1024, aValue); }
  std::u16string IdCode() const { return Text(1353, 100); }
  void SetIdCode(std::u16string_view aValue) { SetText(1353, 100, aValue); }
  std::u16string Address() const { return Text(1453, 320); }
  void SetAddress(std::u16string_view aValue) { SetText(1453, 320, aValue); }
  std::u16string Phone() const { return Text(1773, 60); }
  void SetPhone(std::u16string_view aValue) { SetText(1773, 60, aValue); }
  std::u16string Doctor() const { return Text(1833, 160); }
  void SetDoctor(std::u16string_view aValue) { SetText(1833, 160, aValue); }
  std::u16string Organization() const { return Text(1993, 320); }
  void SetOrganization(std::u16string_view aValue) { SetText(1993, 320, aValue); }
  std::u16string OrganizationAddress() const { return Text(2313, 320); }
  void SetOrganizationAddress(std::u16string_view aValue) { SetText(2313, 320, aValue); }
  std::u16string OrganizationPhone() const { return Text(2633, 60); }
  void SetOrganizationPhone(std::u16string_view aValue) { SetText(2633, 60, aValue); }
  std::u16string Extra() const { return Text(2693, 320); }
  void SetExtra(std::u16string_view aValue) { SetText(2693, 320, aValue); }
  std::u16string Email() const { return Text(3013, 320); }
  void SetEmail(std::u16string_view aValue) { SetText(3013, 320, aValue); }
  std::u16string OrganizationEmail() const { return Text(3333, 320); }
  void SetOrganizationEmail(std::u16string_view aValue) { SetText(3333, 320, aValue); }

 private:
  std::u16string Text(std::size_t aOffset, std::size_t aBytes) const {
    return ReadFixedTextBE(fRec.data() + aOffset, aBytes);
  }
  void SetText(std::size_t aOffset, std::size_t aBytes, std::u16string_view aValue) {
    WriteFixedTextBE(fRec.data() + aOffset, aBytes, aValue);
  }
};

// ---- conclusion tag (id 48) ----

// Payload: character count uint32, then that many UTF-16BE code units.
class TAdditionalInfo : public TTag {
 public:
  static constexpr std::uint8_t cTagId = cTagAdditionalInfo;
  TAdditionalInfo() { InitHeader(); }
  std::uint8_t TagId() const override { return cTagId; }
  std::int64_t GetSize() const override;
  bool IsHeaderTag() const override { return false; }
  bool IsTrailerTag() const override { return true; }
  // A stored count of 0 leaves the conclusion as it was; a count the bytes present cannot hold
  // raises ETruncatedError before anything is allocated.
  void ReadExternal(TStream& aInput) override;
  void WriteExternal(TStream& aOutput) override;

  const std::u16string& Conclusion() const { return fConclusion; }
  void SetConclusion(std::u16string aValue) { fConclusion = std::move(aValue); }
  void Clear() { fConclusion.clear(); }

 private:
  std::u16string fConclusion;
};

// Bytes left between the stream position and its end (0 when past it).
std::int64_t StreamRemaining(TStream& aStream);

}  // namespace vl
