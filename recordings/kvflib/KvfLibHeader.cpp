/*
 * Reads the header area of a recording into typed tags, turns them into the flat header record and
 * back, and measures the ECG from the cue index without a record file. ReadHeaderTags has to run
 * first: the index, length and conclusion readers rely on the offsets and file size it leaves in
 * THeaderTags. Edits go the other way, through a bit set of changed fields that is then applied to
 * the tags in memory; writing them out is the caller's part. The file readers move the position of
 * the stream they are given and take no lock, so callers hold the locks and serialise use of a
 * stream.
 */
#include "recordings/kvflib/KvfLibHeader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <vector>

#include "recordings/Errors.h"
#include "recordings/formats/FormatRules.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/formats/SignalTable.h"
#include "recordings/formats/TagData.h"

namespace vl::kvflib {

// ---- TFdStream ----

TFdStream::~TFdStream() {
  if (fOwnsFd && fFd >= 0) ::close(fFd);
}

// Reads at the stream's own position with pread, so the kernel's file offset, which duplicated
// descriptors share, is neither used nor moved. An error is not raised but shows as a short count:
// 10 bytes asked for at position 95 of a 100-byte file return 5 and leave the position at 100.
std::int64_t TFdStream::Read(void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0 || fPosition < 0) return 0;
  std::int64_t done = 0;
  auto* p = static_cast<std::uint8_t*>(aBuffer);
  while (done < aCount) {
    const ssize_t n = ::pread(fFd, p + done, static_cast<std::size_t>(aCount - done), fPosition + done);
    // A signal that arrived before any byte was transferred is no failure; the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero is the end of the file and a negative value a real error; both end the loop with what
    // has arrived so far.
    if (n <= 0) break;
    done += n;
  }
  fPosition += done;
  return done;
}

// One pwrite may take fewer bytes than offered, so the loop goes on behind the part already
// written. On an error such as a full disk the short count is returned and the position stands
// behind the last byte written.
std::int64_t TFdStream::Write(const void* aBuffer, std::int64_t aCount) {
  if (aCount <= 0 || fPosition < 0) return 0;
  std::int64_t done = 0;
  const auto* p = static_cast<const std::uint8_t*>(aBuffer);
  while (done < aCount) {
    const ssize_t n = ::pwrite(fFd, p + done, static_cast<std::size_t>(aCount - done), fPosition + done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  fPosition += done;
  return done;
}

// The target is not checked: a negative position is accepted here, and Read and Write then
// transfer nothing. Seeking to offset 0 from the end gives the place where SetConclusion appends
// its tag.
std::int64_t TFdStream::Seek(std::int64_t aOffset, TSeekOrigin aOrigin) {
  switch (aOrigin) {
    case TSeekOrigin::soBeginning: fPosition = aOffset; break;
    case TSeekOrigin::soCurrent: fPosition += aOffset; break;
    case TSeekOrigin::soEnd: fPosition = GetSize() + aOffset; break;
  }
  return fPosition;
}

// Asks the system each time instead of keeping a value, so growth through another descriptor is
// seen.
std::int64_t TFdStream::GetSize() {
  struct stat st {};
  if (::fstat(fFd, &st) != 0) return 0;
  return st.st_size;
}

// ---- header tags ----

std::int32_t THeaderTags::EcgChannelCount() const {
  // The number of channels offered to callers, which need not be the number stored: the
  // reconstruction method and the lead system count as well. ReadIndexedEcgLength gives its table
  // both numbers.
  return OfferedEcgChannels(EcgInfo.ChannelCount(), ReconstructionMethodOf(EcgInfo.ReconstructionMethod()),
                            MonopolarLeadSystem(EcgInfo.LeadSystem()));
}

namespace {

// The header tags live in the first data-block-sized area of the file.
constexpr std::int64_t cHeaderArea = cDataBlockSize;

// Reports damage through aReadable instead of raising, so one bad tag does not keep the others
// from being read. The choice of source uses the tag's size before reading: with a 1000-byte area
// and a 200-byte tag, offset 800 is read from memory and offset 801 from the file.
template <typename TTagT>
void ReadTagAt(TStream& aArea, std::int64_t aAreaSize, TStream& aFile, std::int64_t aOffset, TTagT& aTag,
               bool& aReadable) {
  aReadable = false;
  // No offset means the file has no such tag; it keeps its present contents and counts as not
  // readable.
  if (aOffset <= 0) return;
  // Most tags lie inside the area already read; a tag stored further out is read from the file.
  TStream& s = aOffset <= aAreaSize - aTag.GetSize() ? aArea : aFile;
  try {
    s.SetPosition(aOffset);
    aTag.ReadExternal(s);
    // Set only once the whole tag has been read, so a failure half way leaves it false and
    // SetFileInfo refuses to write that tag.
    aReadable = true;
  } catch (const std::bad_alloc&) {
    // Lack of memory says nothing about the file; swallowed here, it would mark a sound tag as
    // damaged.
    throw;
  } catch (const std::exception&) {
    // A damaged tag keeps what it read, as the container does; it is not written to.
  }
}

}  // namespace

// Expects a fresh THeaderTags, since flags of ids that the seek tag does not list are left as they
// were. A short file or a wrong signature raises, and so does whatever the seek tag's own reading
// throws, because without its offsets no other tag can be found.
void ReadHeaderTags(TFdStream& aStream, THeaderTags& aTags) {
  aTags.FileSize = aStream.GetSize();
  // The record file loads nothing from a file that cannot hold a header yet.
  if (aTags.FileSize < TKvfcRecordFile::cHeaderMinSize)
    throw ERecordFileError("Recording header incomplete (" + std::to_string(aTags.FileSize) + " bytes)");
  // Limited to the file size, as a short recording may end before the header area does.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(std::min(aTags.FileSize, cHeaderArea)));
  aStream.SetPosition(0);
  aStream.ReadBuffer(area.data(), static_cast<std::int64_t>(area.size()));
  TMemoryStream mem(std::move(area));
  const std::int64_t areaSize = mem.Size();

  const TFileHeaderRec header = TFileHeaderRec::FromBytes(mem.Memory());
  if (!header.SignOk()) throw EFileSignCorrupted();
  mem.SetPosition(cFileHeaderSize);
  aTags.MetaSeek.ReadExternal(mem);
  // Present says that the seek tag gives a place, Readable that the tag there could be parsed.
  // SetFileInfo needs the difference: an absent tag is left to the record file's update, a present
  // but unreadable one is refused.
  for (const auto& [id, offset] : aTags.MetaSeek.MetaMap()) aTags.Present[id] = offset > 0;

  ReadTagAt(mem, areaSize, aStream, aTags.Offset(cTagEcgInfo), aTags.EcgInfo, aTags.Readable[cTagEcgInfo]);
  ReadTagAt(mem, areaSize, aStream, aTags.Offset(cTagRecorderInfo), aTags.RecorderInfo,
            aTags.Readable[cTagRecorderInfo]);
  ReadTagAt(mem, areaSize, aStream, aTags.Offset(cTagExtendedInfo), aTags.ExtendedInfo,
            aTags.Readable[cTagExtendedInfo]);
  ReadTagAt(mem, areaSize, aStream, aTags.Offset(cTagPatientInfo), aTags.PatientInfo, aTags.Readable[cTagPatientInfo]);
  ReadTagAt(mem, areaSize, aStream, aTags.Offset(cTagDataPresence), aTags.DataPresence,
            aTags.Readable[cTagDataPresence]);
}

namespace {

// The callers go on only with iwComplete; a missing and a damaged index are alike to them.
enum class TIndexWalk { iwNone, iwComplete, iwDamaged };

// Walks the cue index (count, then one cue list tag per data type) and calls aVisit with each
// data type's cue count and list position, as the record file's container keeps them: the last
// list of a type replaces the ones before it. A tag of a later layout version, a list whose header
// is not a cue list's, or one whose cues would run past the end of the file, makes the walk report
// damage, and nothing is visited.
template <typename TVisit>
TIndexWalk WalkCueIndex(TFdStream& aStream, const THeaderTags& aTags, TVisit aVisit) {
  const std::int64_t at = aTags.Offset(cTagCueingData);
  if (at <= 0) return TIndexWalk::iwNone;
  // Older layout versions pass and newer ones fail, as their fields might lie elsewhere.
  const auto readable = [](const TTagHeaderRec& aTag, std::uint8_t aId, std::uint8_t aVersion) {
    return aTag.Magic == cTagMagic && aTag.Tag == aId && aTag.Version <= aVersion;
  };
  std::uint8_t head[cTagHeaderSize + 1];
  aStream.SetPosition(at);
  // The count is compared so that an index cut off by the end of the file ends as iwDamaged.
  if (aStream.Read(head, sizeof head) != static_cast<std::int64_t>(sizeof head)) return TIndexWalk::iwDamaged;
  if (!readable(TTagHeaderRec::FromBytes(head), cTagCueingData, TCueingData().TagVersion()))
    return TIndexWalk::iwDamaged;
  const std::uint8_t listVersion = TCues().TagVersion();
  // Held back until the last list has passed its checks, so damage there leaves aVisit uncalled.
  // Visits come in ascending order of type, not in file order.
  std::map<std::uint8_t, std::pair<std::uint32_t, std::int64_t>> kept;
  std::int64_t pos = at + static_cast<std::int64_t>(sizeof head);
  const std::uint8_t lists = head[cTagHeaderSize];
  // The count is one byte, so there are at most 255 lists and the counter stops at that value
  // without wrapping.
  for (std::uint8_t i = 0; i < lists; ++i) {
    // A list: tag header, entry offset, data type, cue count (uint32), then 16-byte cues.
    std::uint8_t h[cTagHeaderSize + 6];
    aStream.SetPosition(pos);
    if (aStream.Read(h, sizeof h) != static_cast<std::int64_t>(sizeof h)) return TIndexWalk::iwDamaged;
    const std::uint8_t type = h[cTagHeaderSize + 1];
    const std::uint32_t count = GetLE<std::uint32_t>(h + cTagHeaderSize + 2);
    // Worked out in 64 bits: a damaged count of 4294967295 gives about 68.7 GB and fails the check
    // against the file size, where 32 bits would wrap to a small, believable end.
    const std::int64_t end = pos + static_cast<std::int64_t>(sizeof h) + 16 * static_cast<std::int64_t>(count);
    if (!readable(TTagHeaderRec::FromBytes(h), cTagCues, listVersion) || end > aTags.FileSize)
      return TIndexWalk::iwDamaged;
    kept[type] = {count, pos};
    // Lists lie back to back, so the next header is found only through this list's cue count.
    pos = end;
  }
  for (const auto& [type, list] : kept) aVisit(type, list.first, list.second);
  return TIndexWalk::iwComplete;
}

}  // namespace

// Has to be asked before anything is appended, with tags read under the same lock, because cues
// are judged against the file size stored in aTags. A missing or damaged index gives false;
// SetConclusion has already required HasCueIndex by then.
bool IndexListsCuesUsableOnceGrown(TFdStream& aStream, const THeaderTags& aTags) {
  std::vector<std::pair<std::uint8_t, std::int64_t>> lists;
  const TIndexWalk walk = WalkCueIndex(aStream, aTags, [&](std::uint8_t aType, std::uint32_t, std::int64_t aPos) {
    lists.emplace_back(aType, aPos);
  });
  if (walk != TIndexWalk::iwComplete) return false;
  for (const auto& [type, at] : lists) {
    TCues cues;
    aStream.SetPosition(at);
    cues.ReadExternal(aStream);
    for (const TCuePoint& c : cues.CuesList())
      if (UsableOnceGrown(c, aTags.FileSize)) return true;
  }
  return false;
}

// An index whose lists are all empty counts as none: cue counts 0, 0 and 5 give true, 0, 0 and 0
// give false.
bool HasCueIndex(TFdStream& aStream, const THeaderTags& aTags) {
  bool any = false;
  const TIndexWalk walk =
      WalkCueIndex(aStream, aTags, [&](std::uint8_t, std::uint32_t aCount, std::int64_t) { any = any || aCount > 0; });
  return walk == TIndexWalk::iwComplete && any;
}

// False means the index cannot answer, aLength is untouched and the caller has to build the record
// file. True with length 0 is a real answer. An index that contradicts the header or the file size
// raises instead.
bool ReadIndexedEcgLength(TFdStream& aStream, const THeaderTags& aTags, std::int32_t& aLength) {
  bool any = false;
  std::int64_t ecgAt = -1;
  const TIndexWalk walk = WalkCueIndex(aStream, aTags, [&](std::uint8_t aType, std::uint32_t aCount, std::int64_t aPos) {
    // Cues of every type count, so an index that lists other data but no ECG still answers, with
    // length 0.
    any = any || aCount > 0;
    if (aType == cDataIdEcg) ecgAt = aPos;
  });
  // No index, or a damaged one: the record file decides what it can still use.
  if (walk != TIndexWalk::iwComplete || !any) return false;
  aLength = 0;
  if (ecgAt < 0) return true;
  // Cues the record file passes to its tables (the same rule), and the failures it reports: ECG
  // items without ECG channels, and ECG items that all claim times the file cannot hold.
  std::int64_t usableCount = 0, implausible = 0, firstImplausibleAt = 0, firstImplausibleTime = 0;
  // Judges one item and keeps the counts that check needs. The lambda's aLength is the item's
  // length and hides the function's output parameter.
  const auto usable = [&](std::int32_t aTime, std::int32_t aLength, std::int64_t aPosition) {
    // The counter goes up only for implausible items, and testing it before the increment keeps
    // the first one for the message.
    if (!PlausibleItemTime(aTime, aLength, aTags.FileSize) && implausible++ == 0) {
      firstImplausibleAt = aPosition;
      firstImplausibleTime = aTime;
    }
    const bool ok = UsableCue(TCuePoint{cDataIdEcg, aTime, aLength, aPosition, 0}, aTags.FileSize);
    usableCount += ok ? 1 : 0;
    return ok;
  };
  // Usable items without channels raise in either case; implausible times raise only when aEmpty
  // says no ECG was found. With 97 usable and 3 implausible items the length stands, with 0 and 3
  // it raises, with 0 and 0 it is zero.
  const auto check = [&](bool aEmpty) {
    if (usableCount > 0 && aTags.EcgChannelCount() == 0)
      throw ERecordFileError("the ECG information tag (5) at offset " + std::to_string(aTags.Offset(cTagEcgInfo)) +
                             " gives no channels (ChannelCount 0), but the cue index at offset " +
                             std::to_string(aTags.Offset(cTagCueingData)) + " lists " + std::to_string(usableCount) +
                             " ECG items");
    if (aEmpty && implausible > 0)
      throw ERecordFileError("every ECG item of the cue index at offset " + std::to_string(aTags.Offset(cTagCueingData)) +
                             " claims a time beyond what a file of " + std::to_string(aTags.FileSize) +
                             " bytes can hold (the item at offset " + std::to_string(firstImplausibleAt) +
                             " claims time " + std::to_string(firstImplausibleTime) + ")");
  };
  // The usual index lists items in time order without overlaps: its end is the last usable
  // item's end, found in one pass over the raw entries. Anything else goes through the ECG table
  // itself, which decides what overlapping items mean, so the length always is the record file's.
  {
    std::uint8_t h[cTagHeaderSize + 6];
    aStream.SetPosition(ecgAt);
    aStream.ReadBuffer(h, sizeof h);
    std::uint32_t left = GetLE<std::uint32_t>(h + cTagHeaderSize + 2);
    constexpr std::uint32_t cChunk = 4096;
    // At most 4096 entries of 16 bytes, 64 KiB, are held at once, and less for a short list.
    std::vector<std::uint8_t> chunk(16 * static_cast<std::size_t>(std::min(left, cChunk)));
    // Minus one lets a first item at time 0 pass the overlap test, and gives length 0 if no item
    // is usable.
    std::int64_t finish = -1;
    bool ordered = true;
    while (left > 0 && ordered) {
      const std::uint32_t n = std::min(left, cChunk);
      aStream.ReadBuffer(chunk.data(), 16 * static_cast<std::int64_t>(n));
      for (std::uint32_t i = 0; i < n && ordered; ++i) {
        const std::uint8_t* e = chunk.data() + 16 * static_cast<std::size_t>(i);
        const std::int32_t time = GetLE<std::int32_t>(e), length = GetLE<std::int32_t>(e + 4);
        // Skipped items move neither the end nor the order, so a bad entry between good ones does
        // not force the slow way.
        if (!usable(time, length, GetLE<std::int64_t>(e + 8))) continue;
        // A zero length is measured by the table; an item starting inside the known range overlaps.
        if (length == 0 || time <= finish) ordered = false;
        // The end is inclusive: time 0 with length 500 gives 499, so a next item at 500 is in
        // order and one at 499 overlaps. Gaps count as recorded time: a next item at 1000 with
        // length 500 makes the total 1500. The sum is 64-bit because two 32-bit values may exceed
        // their own range.
        finish = std::int64_t{time} + length - 1;
      }
      left -= n;
    }
    if (ordered) {
      check(usableCount == 0);
      aLength = static_cast<std::int32_t>(finish + 1);
      return true;
    }
  }
  // The abandoned pass has already counted some items, and the loop below counts all of them
  // again. With implausible back at zero the first such item is also noted anew.
  usableCount = implausible = 0;
  TCues cues;
  aStream.SetPosition(ecgAt);
  cues.ReadExternal(aStream);
  TCuePointList kept;
  for (const TCuePoint& c : cues.CuesList())
    if (usable(c.CueTime, c.CueTimeLength, c.CuePosition)) kept.push_back(c);
  TEcgSignalTable table;
  table.SetChannelCount(aTags.EcgChannelCount());
  table.SetDataChannelCount(aTags.EcgInfo.ChannelCount());
  table.SetReconstructionMethod(aTags.EcgInfo.ReconstructionMethod());
  table.SetLeadSystem(MonopolarLeadSystem(aTags.EcgInfo.LeadSystem()) ? TEcgLeadSystem::esMonopolar
                                                                      : TEcgLeadSystem::esBipolar);
  // Missing channels are reported before the table is built; whether any ECG results is not known
  // yet, hence false.
  check(false);
  table.BuildSignalTable(kept);
  // Asked again with the table's own result, since it may end up with no block.
  check(table.BlockCount() == 0);
  // FinishTimeCount is the last time count, not a length: 999 means 1000 samples. It is asked for
  // only when there is a block.
  aLength = table.BlockCount() == 0 ? 0 : table.FinishTimeCount() + 1;
  return true;
}

// An absent tag reads as an empty text, so SetConclusion with an empty text on such a file finds
// nothing to change.
std::u16string ReadConclusion(TFdStream& aStream, const THeaderTags& aTags) {
  const std::int64_t at = aTags.Offset(cTagAdditionalInfo);
  if (at <= 0) return {};
  TAdditionalInfo info;
  try {
    aStream.SetPosition(at);
    info.ReadExternal(aStream);
  } catch (const std::bad_alloc&) {
    // Passed on, because GetConclusion keeps the result for later calls and would go on serving a
    // text cut short by lack of memory.
    throw;
  } catch (const std::exception&) {
    // A damaged conclusion tag reads as what it held before the damage, as in the container.
  }
  return info.Conclusion();
}

// ---- the header record ----

TFileInfoRec MakeFileInfoRec(const THeaderTags& aTags, std::int32_t aEcgLength) {
  // The ECG length comes from the caller, as the header tags read here do not give it; SetFileInfo
  // passes on the one it already had.
  TFileInfoRec r;
  const TEcgInfo& e = aTags.EcgInfo;
  const TRecorderInfo& rec = aTags.RecorderInfo;
  const TExtendedInfo& x = aTags.ExtendedInfo;
  const TPatientInfo& p = aTags.PatientInfo;
  r.rVersion = 1;
  r.rEcgMeasFreq = e.SampleRate();
  r.rEcgChannelCount = aTags.EcgChannelCount();
  r.rOneMillivoltValue = MillivoltRatio(e.UnitsPermVNumerator(), e.UnitsPermVDenominator());
  r.rEcgLeadSystem = MonopolarLeadSystem(e.LeadSystem()) ? 1 : 0;
  r.rEcgLength = aEcgLength;
  r.rStartRecordTime = x.StartDateTime();
  TextToStringByteArray(r.rRecorderModel, rec.Model());
  TextToStringByteArray(r.rRecorderSerialNo, rec.SerialNo());
  TextToStringByteArray(r.rName, p.Name());
  r.rBirthDate = p.BirthDate();
  // The archive's gender code: 0 male (the tag's flag set), 1 female.
  r.rGender = p.Gender() ? 0 : 1;
  r.rHeight = p.Height();
  r.rWeight = p.Weight();
  TextToStringByteArray(r.rNote, p.Note());
  TextToStringByteArray(r.rIdCode, p.IdCode());
  TextToStringByteArray(r.rAddress, p.Address());
  TextToStringByteArray(r.rPhone, p.Phone());
  TextToStringByteArray(r.rDoctor, p.Doctor());
  TextToStringByteArray(r.rOrganization, p.Organization());
  TextToStringByteArray(r.rOrganizationAddress, p.OrganizationAddress());
  TextToStringByteArray(r.rOrganizationPhone, p.OrganizationPhone());
  TextToStringByteArray(r.rExtra, p.Extra());
  r.rRecordId = x.RecordId();
  r.rCableCode = e.CableCode();
  r.rStopStatus = x.StopStatus();
  r.rSpecifiedDuration = x.SpecifiedDuration();
  TextToStringByteArray(r.rRecordComment, x.Comment());
  TextToStringByteArray(r.rEmail, p.Email());
  TextToStringByteArray(r.rOrganizationEmail, p.OrganizationEmail());
  r.rRecordPriority = x.RecordPriority();
  TextToStringByteArray(r.rSenderAddress, x.SenderAddress());
  r.rLocation = x.Location();
  r.rStartCode = x.StartCode();
  // Every element gets the same value, while the way back looks at element 0 only.
  r.rFlip.fill(x.Flip() ? 1 : 0);
  r.rRecorderFwVersionCode = rec.FirmwareVersion();
  return r;
}

namespace {

// Comparing bits makes a NaN equal to itself, so an unchanged one is not reported as an edit,
// while 0.0 and -0.0 differ. Meant for values without padding, whose stray bytes would otherwise
// count.
template <typename T>
bool SameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Compares the decoded texts, so arrays with different bytes that decode alike count as unchanged.
bool SameText(const TStringByteArray& a, const TStringByteArray& b) {
  return StringByteArrayToText(a) == StringByteArrayToText(b);
}

// Going member by member keeps any padding in the struct out of the comparison.
bool SameLocation(const TLocation& a, const TLocation& b) {
  return SameBits(a.Accuracy, b.Accuracy) && SameBits(a.Latitude, b.Latitude) && SameBits(a.Longitude, b.Longitude);
}

// Limits instead of wrapping: 70000 becomes 65535, where a plain cast would store 4464, and -5
// becomes 0. Clamp8 likewise turns 300 into 255 instead of 44.
std::uint16_t Clamp16(std::int32_t aValue) { return static_cast<std::uint16_t>(std::clamp(aValue, 0, 65535)); }
std::uint8_t Clamp8(std::int32_t aValue) { return static_cast<std::uint8_t>(std::clamp(aValue, 0, 255)); }

// A date the container can hold (a date record has a 16-bit year).
bool StorableDate(double aValue) { return std::isfinite(aValue) && aValue > -693593 && aValue < 2958466; }

// One editable field: Same decides whether its bit is set, Apply copies it into its tag, and TagId
// names the tag that is then marked as touched. The two must agree on what counts as equal, or an
// edit is missed or reported for nothing.
struct TField {
  const char* Name;
  std::uint8_t TagId;
  bool (*Same)(const TFileInfoRec&, const TFileInfoRec&);
  void (*Apply)(const TFileInfoRec&, TTagRefs&);
};

#define VL_TEXT_FIELD(field, tag, target, setter)                                                        \
  TField {                                                                                              \
    #field, tag, [](const TFileInfoRec& a, const TFileInfoRec& b) { return SameText(a.field, b.field); }, \
        [](const TFileInfoRec& r, TTagRefs& t) { t.target.setter(StringByteArrayToText(r.field)); }     \
  }

// The last argument is pasted in as a statement that sees r and t, so it may be an if. A comma
// outside parentheses would split it into two macro arguments.
#define VL_VALUE_FIELD(field, tag, apply)                                                                  \
  TField {                                                                                                \
    #field, tag, [](const TFileInfoRec& a, const TFileInfoRec& b) { return SameBits(a.field, b.field); }, \
        [](const TFileInfoRec& r, TTagRefs& t) { apply; }                                                 \
  }

// A row's place is its bit number in TFieldSet, so a set must not outlive a change of the order.
// Fields without a row, such as the sample rate, channel count, ECG length and stop status, cannot
// be edited: a caller's change to them is silently ignored. Gender and flip compare by meaning, so
// going from 1 to 2 in rGender is no change.
const TField cFields[] = {
    VL_VALUE_FIELD(rStartRecordTime, cTagExtendedInfo,
                   if (StorableDate(r.rStartRecordTime)) t.Extended.SetStartDateTime(r.rStartRecordTime)),
    VL_TEXT_FIELD(rRecorderModel, cTagRecorderInfo, Recorder, SetModel),
    VL_TEXT_FIELD(rRecorderSerialNo, cTagRecorderInfo, Recorder, SetSerialNo),
    VL_TEXT_FIELD(rName, cTagPatientInfo, Patient, SetName),
    VL_VALUE_FIELD(rBirthDate, cTagPatientInfo, if (StorableDate(r.rBirthDate)) t.Patient.SetBirthDate(r.rBirthDate)),
    TField{"rGender", cTagPatientInfo,
           [](const TFileInfoRec& a, const TFileInfoRec& b) { return (a.rGender == 0) == (b.rGender == 0); },
           [](const TFileInfoRec& r, TTagRefs& t) { t.Patient.SetGender(r.rGender == 0); }},
    VL_VALUE_FIELD(rHeight, cTagPatientInfo, t.Patient.SetHeight(Clamp16(r.rHeight))),
    VL_VALUE_FIELD(rWeight, cTagPatientInfo, t.Patient.SetWeight(Clamp16(r.rWeight))),
    VL_TEXT_FIELD(rNote, cTagPatientInfo, Patient, SetNote),
    VL_TEXT_FIELD(rIdCode, cTagPatientInfo, Patient, SetIdCode),
    VL_TEXT_FIELD(rAddress, cTagPatientInfo, Patient, SetAddress),
    VL_TEXT_FIELD(rPhone, cTagPatientInfo, Patient, SetPhone),
    VL_TEXT_FIELD(rDoctor, cTagPatientInfo, Patient, SetDoctor),
    VL_TEXT_FIELD(rOrganization, cTagPatientInfo, Patient, SetOrganization),
    VL_TEXT_FIELD(rOrganizationAddress, cTagPatientInfo, Patient, SetOrganizationAddress),
    VL_TEXT_FIELD(rOrganizationPhone, cTagPatientInfo, Patient, SetOrganizationPhone),
    VL_TEXT_FIELD(rExtra, cTagPatientInfo, Patient, SetExtra),
    VL_VALUE_FIELD(rRecordId, cTagExtendedInfo, t.Extended.SetRecordId(r.rRecordId)),
    VL_VALUE_FIELD(rCableCode, cTagEcgInfo, t.Ecg.SetCableCode(Clamp8(r.rCableCode))),
    VL_TEXT_FIELD(rRecordComment, cTagExtendedInfo, Extended, SetComment),
    VL_TEXT_FIELD(rEmail, cTagPatientInfo, Patient, SetEmail),
    VL_TEXT_FIELD(rOrganizationEmail, cTagPatientInfo, Patient, SetOrganizationEmail),
    VL_VALUE_FIELD(rRecordPriority, cTagExtendedInfo, t.Extended.SetRecordPriority(Clamp8(r.rRecordPriority))),
    VL_TEXT_FIELD(rSenderAddress, cTagExtendedInfo, Extended, SetSenderAddress),
    TField{"rLocation", cTagExtendedInfo,
           [](const TFileInfoRec& a, const TFileInfoRec& b) { return SameLocation(a.rLocation, b.rLocation); },
           [](const TFileInfoRec& r, TTagRefs& t) { t.Extended.SetLocation(r.rLocation); }},
    VL_VALUE_FIELD(rStartCode, cTagExtendedInfo, t.Extended.SetStartCode(Clamp8(r.rStartCode))),
    TField{"rFlip", cTagExtendedInfo,
           [](const TFileInfoRec& a, const TFileInfoRec& b) { return (a.rFlip[0] != 0) == (b.rFlip[0] != 0); },
           [](const TFileInfoRec& r, TTagRefs& t) { t.Extended.SetFlip(r.rFlip[0] != 0); }},
    VL_VALUE_FIELD(rRecorderFwVersionCode, cTagRecorderInfo, t.Recorder.SetFirmwareVersion(r.rRecorderFwVersionCode)),
};

#undef VL_TEXT_FIELD
#undef VL_VALUE_FIELD

constexpr std::size_t cFieldCount = sizeof cFields / sizeof cFields[0];
// The loops below shift a one by the row number, which is undefined once that number reaches the
// width of the set.
static_assert(cFieldCount <= 64, "one bit per field");

}  // namespace

// Bit i stands for row i: if only rName (row 3) and rHeight (row 6) differ, the result is 8 + 64 =
// 72. Zero tells SetFileInfo that there is nothing to do.
TFieldSet ChangedFields(const TFileInfoRec& aOld, const TFileInfoRec& aNew) {
  TFieldSet set = 0;
  for (std::size_t i = 0; i < cFieldCount; ++i)
    if (!cFields[i].Same(aOld, aNew)) set |= TFieldSet{1} << i;
  return set;
}

// Changes the caller's tags although aTags is a copy, as it holds references to them. aTouched is
// only ever set, never cleared, so the caller passes it zeroed.
void ApplyFields(TFieldSet aFields, const TFileInfoRec& aRec, TTagRefs aTags, bool aTouched[256]) {
  for (std::size_t i = 0; i < cFieldCount; ++i) {
    if (!(aFields & (TFieldSet{1} << i))) continue;
    cFields[i].Apply(aRec, aTags);
    // Marks a tag as asked to change, not as different: a date that cannot be stored is skipped by
    // its row, and a height of 70000 leaves a stored 65535 as it is. SetFileInfo therefore still
    // compares the bytes.
    aTouched[cFields[i].TagId] = true;
  }
}

// The form a text is compared in: SetConclusion sets it against ReadConclusion's result to skip
// needless writes. It has to match what the tag keeps, or saving an unchanged text would write to
// the file each time.
std::u16string StoredConclusion(std::u16string_view aText) { return TrimText(aText); }

}  // namespace vl::kvflib
