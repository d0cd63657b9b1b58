/*
 * Holds the state and default behaviour shared by study readers, with helpers that order file
 * names and fill study entries. Device entries come from the recorders passed in, followed by
 * archive folders, and each archive entry keeps its index in the archive list. Archive edits go
 * through that index, are saved, and then cause a rebuild. Selecting goes through the checked list
 * getters, so a bad index throws before the selection changes. Several operations here are minimal
 * defaults for derived readers to override.
 */
#include "recordings/link/BaseReaderControl.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <random>

#include "foundation/DateTimeUtil.h"
#include "foundation/Debug.h"
#include "foundation/TextCodec.h"
#include "recordings/formats/KvfcRecordFile.h"

namespace vl::link {
namespace {

// The base name as a 32-bit integer; -1 when it is none.
std::int64_t NumberOf(const std::string& aName) {
  // With no slash, npos + 1 wraps to 0 and the whole name is kept. "a/12.kvf" gives "12".
  std::string base = aName.substr(aName.find_last_of('/') + 1);
  if (const auto dot = base.find_last_of('.'); dot != std::string::npos) base.erase(dot);
  const char* first = base.data();
  // from_chars does not accept a leading plus sign, so it is stepped over.
  if (!base.empty() && base.front() == '+') ++first;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(first, base.data() + base.size(), value);
  // The whole base name must be used up: "12a", an empty name, a lone "+" and a value beyond 32
  // bits all give -1.
  if (ec != std::errc() || end != base.data() + base.size() || first == base.data() + base.size()) return -1;
  return value;
}

// Adds a draw from 0 to 2^31 - 2 to the current Unix time in seconds, so two recordings filled
// within the same second are unlikely to share an id.
std::uint64_t GeneratedRecordId() {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<std::int64_t> draw(0, std::numeric_limits<std::int32_t>::max() - 1);
  return static_cast<std::uint64_t>(DateTimeToUnixMSecs(Now()) / 1000 + draw(random));
}

}  // namespace

int TInvStringList::Compare(const std::string& aA, const std::string& aB) {
  const std::int64_t a = NumberOf(aA), b = NumberOf(aB);
  // By number "2.kvf" sorts before "10.kvf"; as text it would come after.
  if (a != -1 && b != -1) return a < b ? -1 : (a > b ? 1 : 0);
  const std::size_t n = std::min(aA.size(), aB.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(aA[i])), y = std::tolower(static_cast<unsigned char>(aB[i]));
    if (x != y) return x - y;
  }
  return aA.size() < aB.size() ? -1 : (aA.size() > aB.size() ? 1 : 0);
}

void TInvStringList::Sort() {
  // Names that compare equal, such as "1.kvf" and "01.kvf", keep the order in which they were
  // added.
  std::stable_sort(fItems.begin(), fItems.end(),
                   [](const std::string& aA, const std::string& aB) { return Compare(aA, aB) < 0; });
}

void FillInvInfo(TKvfcRecordFile& aRecording, TInvInfo& aInfo) {
  try {
    aInfo.hasECG = true;
    aInfo.hasECGFunction = true;
    aInfo.EcgMeasFreq = aRecording.EcgMeasFreq();
    aInfo.EcgChannelCount = aRecording.EcgChannelCount();
    aInfo.OneMillivoltValue = aRecording.OneMillivoltValue();
    aInfo.EcgLeadSystem = aRecording.EcgLeadSystem() == TEcgLeadSystem::esMonopolar
                              ? InvestigationInfo::TEcgLeadSystem::lsMonopolar
                              : InvestigationInfo::TEcgLeadSystem::lsBipolar;
    aInfo.CableCode = aRecording.CableCode();
    // Length over frequency turns samples into time; a frequency of 0 gives length 0 instead of a
    // division by zero.
    aInfo.EcgLength = aInfo.EcgMeasFreq > 0 ? aRecording.EcgLength() / aInfo.EcgMeasFreq : 0;
    aInfo.SpecifiedDuration = aRecording.SpecifiedDuration();
    aInfo.StartRecordTime = aRecording.StartRecordTime();
    aInfo.StartCode = aRecording.StartCode();
    aInfo.StopStatus = static_cast<std::uint8_t>(aRecording.StopStatus());
    aInfo.RecordId = aRecording.RecordId();
    if (aInfo.RecordId == 0) aInfo.RecordId = GeneratedRecordId();
    const TPatientInfo& p = aRecording.PatientInfo();
    aInfo.PatientName = p.Name();
    aInfo.PatientAddress = p.Address();
    aInfo.PatientHeight = p.Height();
    aInfo.PatientWeight = p.Weight();
    aInfo.PatientBirthDate = p.BirthDate();
    aInfo.PatientNote = p.Note();
    aInfo.Organization = p.Organization();
    aInfo.Doctor = p.Doctor();
    aInfo.PatientGender = p.Gender() ? TGender::gMale : TGender::gFemale;
    aInfo.RecorderModel = aRecording.RecorderModel();
    aInfo.RecorderSerialNo = aRecording.RecorderSerialNo();
    aInfo.ImgResourceName = aInfo.RecorderModel;
    // Dots become underscores in the resource name only, so "RX04000.70" gives "RX04000_70" while
    // RecorderModel keeps its dot.
    std::replace(aInfo.ImgResourceName.begin(), aInfo.ImgResourceName.end(), u'.', u'_');
    std::string model = Utf16ToUtf8(aInfo.RecorderModel);
    // Upper case makes the model comparison below ignore letter case.
    std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return std::toupper(c); });
    aInfo.RecoderMemory = model == "RX04000.70" ? 268435456 : 134217728;
  } catch (const std::exception& e) {
    // Fields filled before the exception keep their values, so callers must check HasError before
    // relying on the entry.
    DebugMsg("FillInvInfo " + Utf16ToUtf8(aInfo.FileName) + ": " + e.what());
    aInfo.HasError = true;
  }
}

TBaseReaderControl::TBaseReaderControl(TUiQueue& aUiQueue, ThvArchiveDefList& aArchiveDefs)
    : fUiQueue(aUiQueue), fArchiveDefs(aArchiveDefs) {}

TBaseReaderControl::~TBaseReaderControl() {
  fGuard.Revoke();
  fEcgSignalFilter.SetEcgSignal(nullptr);
}

TDeviceInfo TBaseReaderControl::DeviceList(std::int32_t aIndex) const {
  // Checked while still signed: a negative index cast to size_t would become a huge one.
  if (aIndex < 0 || aIndex >= DeviceCount()) throw EReaderListError(aIndex);
  return fDeviceList[static_cast<std::size_t>(aIndex)];
}

TInvInfo TBaseReaderControl::InvList(std::int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= InvCount()) throw EReaderListError(aIndex);
  return fInvLilst[static_cast<std::size_t>(aIndex)];
}

void TBaseReaderControl::SetSelectedDevice(std::int32_t aValue) {
  // Throws on a bad index before either field below is touched.
  const TDeviceInfo device = DeviceList(aValue);
  fSelectedDevice = aValue;
  fFileMode = device.archIndex >= 0;
}

void TBaseReaderControl::SetSelectedInvInd(std::int32_t aValue) {
  // A copy, so the selected study outlives a clearing of the list.
  fSelectedInv = InvList(aValue);
  fSelectedInvInd = aValue;
}

void TBaseReaderControl::SetOriginalFilePath(std::string aValue) {
  // An empty path stays empty; adding the slash would turn it into the root folder.
  if (!aValue.empty() && aValue.back() != '/') aValue += '/';
  fOriginalFilePath = std::move(aValue);
}

void TBaseReaderControl::ArchNew(const std::string& aPath) {
  fArchiveDefs.AddItem("", aPath);
  fArchiveDefs.SaveToRegistry();
  UpdateDeviceList();
}

void TBaseReaderControl::ArchEdit(std::int32_t aIndex, const std::string& aPath) {
  fArchiveDefs.Items(DeviceList(aIndex).archIndex).SetPath(aPath);
  fArchiveDefs.SaveToRegistry();
  UpdateDeviceList();
}

void TBaseReaderControl::ArchDel(std::int32_t aIndex) {
  fArchiveDefs.Delete(DeviceList(aIndex).archIndex);
  fArchiveDefs.SaveToRegistry();
  // Archives behind the deleted one move down an index, so the archIndex values in the device list
  // must be built afresh.
  UpdateDeviceList();
}

void TBaseReaderControl::UpdateDeviceList() {
  // Both indexes refer to lists about to be replaced, so they are reset before the rebuild.
  fSelectedDevice = -1;
  fSelectedInvInd = -1;
  BuildDeviceList({}, false);
}

void TBaseReaderControl::UpdateInvList() { fInvLilst.clear(); }

void TBaseReaderControl::UpdateMonitorInvList() { FireInvListUpdated(); }

// Clears the list in memory only; no file is touched here.
void TBaseReaderControl::DeleteFiles() { fInvLilst.clear(); }

std::string TBaseReaderControl::ProcessFile(const std::string&, bool) { return {}; }

void TBaseReaderControl::BuildDeviceList(const std::vector<TDeviceInfo>& aRecorders, bool aReported) {
  fDeviceList = aRecorders;
  if (fUseArchives)
    for (std::int32_t i = 0; i < fArchiveDefs.Count(); ++i) {
      std::string path = fArchiveDefs.Items(i).Path();
      if (!path.empty() && path.back() != '/') path += '/';
      // Archives follow the recorders: with two recorders, archive 0 is device 2, which is why
      // archIndex is stored separately.
      fDeviceList.emplace_back(path, path, i);
    }
  if (aReported) FireDeviceListUpdated();
}

void TBaseReaderControl::FireDeviceListUpdated() {
  if (fOnDeviceListUpdated) fOnDeviceListUpdated(this);
}

void TBaseReaderControl::FireInvListUpdated() {
  if (fOnInvListUpdated) fOnInvListUpdated(this);
}

void TBaseReaderControl::FireDeviceError() {
  if (fOnDeviceError) fOnDeviceError(this);
}

}  // namespace vl::link
