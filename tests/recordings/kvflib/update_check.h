/*
 * Takes a snapshot of what both readers return for a recording, compares two snapshots, and runs
 * one chosen update on the file. The pieces fit together by path: ViewOf before, RunUpdate, ViewOf
 * again, then SameAs on the two views. Both functions open the file themselves and let go of it
 * before returning, so no handle carries over between the steps.
 */
#pragma once
// What readers see of a recording, through the record file and through the recording library, and
// the updates of a recording through either path. An update must either be refused and leave the
// file byte-identical, or be done and leave everything readers see as it was (the edited header
// field aside).

#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "foundation/TextCodec.h"
#include "recordings/Beat.h"
#include "recordings/Errors.h"
#include "recordings/FileInfo.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "recordings/kvflib/KvfLib.h"

namespace vl::test {

// Reads are bounded so that a damaged file claiming a huge length stays quick to look at.
inline constexpr std::int32_t cViewSamples = 40000;

// The defaults stand for a path that did not open. The two halves are filled independently, so one
// may hold data while the other is still at its defaults.
struct TReaderView {
  // Record file.
  bool Opened = false;
  // The length as the reader reports it, not cut to cViewSamples, so a changed length shows even
  // when the samples compared are the same.
  std::int32_t Channels = 0, Length = 0;
  std::vector<std::vector<std::int32_t>> Ecg;
  std::vector<TBeat> Beats;
  std::vector<std::int32_t> Buttons, Battery, Quality;
  // Recording library.
  bool LibOpened = false;
  std::int32_t LibChannels = 0, LibLength = 0;
  std::vector<std::vector<std::int16_t>> LibEcg;
  std::vector<TKvfBeat> LibBeats;

  // Stops at the first difference and names it in aWhat; when the views are equal aWhat keeps its
  // old text. Open flags and counts come before contents, so the name given is the most basic
  // difference.
  bool SameAs(const TReaderView& o, std::string& aWhat) const {
    auto differ = [&](const char* aField) {
      aWhat = aField;
      return false;
    };
    if (Opened != o.Opened) return differ("record file opens");
    if (Channels != o.Channels || Length != o.Length) return differ("record file channels or length");
    if (Ecg != o.Ecg) return differ("record file ECG");
    if (Beats != o.Beats) return differ("record file beats");
    if (Buttons != o.Buttons || Battery != o.Battery || Quality != o.Quality)
      return differ("record file buttons, battery or quality");
    if (LibOpened != o.LibOpened) return differ("library opens");
    if (LibChannels != o.LibChannels || LibLength != o.LibLength) return differ("library channels or length");
    if (LibEcg != o.LibEcg) return differ("library ECG");
    // Equal sizes make the index into o.LibBeats valid in the loop below.
    if (LibBeats.size() != o.LibBeats.size()) return differ("library beats");
    for (std::size_t i = 0; i < LibBeats.size(); ++i)
      if (LibBeats[i].Time != o.LibBeats[i].Time || LibBeats[i].Hr != o.LibBeats[i].Hr) return differ("library beats");
    return true;
  }
};

inline TReaderView ViewOf(const std::string& aPath) {
  TReaderView v;
  // An ERecordingError ends only this half: what was read before it stays in the view, Opened
  // included, and the library is still tried.
  try {
    TKvfcRecordFile f(aPath, TRecordFileMode::rfmRead);
    v.Opened = true;
    v.Channels = f.EcgChannelCount();
    v.Length = f.EcgLength();
    const std::int32_t n = std::min(v.Length, cViewSamples);
    // The cap keeps a damaged channel count from driving a long loop; the count itself is still
    // compared through Channels.
    for (std::int32_t c = 0; c < std::min(v.Channels, 24); ++c) v.Ecg.push_back(f.GetEcgChannelBuf(c, 0, n));
    v.Beats = f.GetBeatChannelBuf(0, 1 << 30);
    v.Buttons = f.GetButtonChannelBuf(0, std::max(n, 1));
    v.Battery = f.GetBatteryChannelBuf(0, std::max(n, 1));
    v.Quality = f.GetElQualityChannelBuf(0, 0, std::max(n, 1));
  } catch (const ERecordingError&) {
  }
  // The record file object is gone by now, as its scope was the try block, so the two readers
  // never hold the file open together.
  const TKvfHandle h = OpenKvfFile(Utf8ToUtf16(aPath).c_str());
  if (h != 0) {
    v.LibOpened = true;
    // Starts zeroed, so bytes that GetFileInfo leaves unwritten decode as zeros and not as stray
    // memory.
    std::array<std::uint8_t, cFileInfoRecSize> bytes{};
    GetFileInfo(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
    const TFileInfoRec info = TFileInfoRec::FromBytes(bytes.data());
    v.LibChannels = info.rEcgChannelCount;
    v.LibLength = info.rEcgLength;
    const std::int32_t n = std::min(v.LibLength, cViewSamples);
    // At least one element, so an empty recording still gives a real buffer and a negative length
    // is not converted to a huge size.
    std::vector<std::int16_t> buf(static_cast<std::size_t>(std::max(n, 1)));
    for (std::int32_t c = 0; c < std::min(v.LibChannels, 24); ++c) {
      const std::int32_t got = GetChannelBuf(h, c, 0, n, buf.data(), std::max(n, 1));
      // The buffer is reused for each channel, so only the samples just read are copied; a
      // negative result gives an empty channel.
      v.LibEcg.emplace_back(buf.begin(), buf.begin() + std::max(got, 0));
    }
    std::vector<TKvfBeat> beats(KVFLIB_BEAT_CAPACITY);
    const std::int32_t got = GetBeatBuf(h, 0, 1 << 30, beats.data(), KVFLIB_BEAT_CAPACITY);
    v.LibBeats.assign(beats.begin(), beats.begin() + std::max(got, 0));
    CloseKvfFile(h);
  }
  return v;
}

// The updates of a recording: through the record file (flip, patient, conclusion, rebuilt index)
// and through the recording library (flip, patient, conclusion).
enum class TUpdateKind { ukRecFlip, ukRecPatient, ukRecConclusion, ukRecBuildIndex, ukLibFlip, ukLibPatient, ukLibConclusion };
// A new enumerator has to be added here by hand, or a loop over this array passes it by.
inline constexpr TUpdateKind cUpdateKinds[] = {TUpdateKind::ukRecFlip,       TUpdateKind::ukRecPatient,
                                               TUpdateKind::ukRecConclusion, TUpdateKind::ukRecBuildIndex,
                                               TUpdateKind::ukLibFlip,       TUpdateKind::ukLibPatient,
                                               TUpdateKind::ukLibConclusion};

inline const char* KindName(TUpdateKind aKind) {
  switch (aKind) {
    case TUpdateKind::ukRecFlip: return "record file flip";
    case TUpdateKind::ukRecPatient: return "record file patient";
    case TUpdateKind::ukRecConclusion: return "record file conclusion";
    case TUpdateKind::ukRecBuildIndex: return "record file build index";
    case TUpdateKind::ukLibFlip: return "library flip";
    case TUpdateKind::ukLibPatient: return "library patient";
    case TUpdateKind::ukLibConclusion: return "library conclusion";
  }
  return "?";
}

// Runs the update; true when it reports success, false (with aError) when it reports a failure.
inline bool RunUpdate(const std::string& aPath, TUpdateKind aKind, std::string& aError) {
  const std::u16string name = u"Оновлений Пацієнт", conclusion = u"Висновок після оновлення";
  switch (aKind) {
    case TUpdateKind::ukRecFlip:
    case TUpdateKind::ukRecPatient:
    case TUpdateKind::ukRecConclusion:
    case TUpdateKind::ukRecBuildIndex:
      try {
        TKvfcRecordFile f(aPath, TRecordFileMode::rfmUpdate);
        // Toggles the current value, so the update is a real change whatever the file held.
        if (aKind == TUpdateKind::ukRecFlip) f.SetFlip(!f.Flip());
        if (aKind == TUpdateKind::ukRecPatient) f.PatientInfo().SetName(name);
        if (aKind == TUpdateKind::ukRecConclusion) f.SetConclusion(conclusion);
        if (aKind == TUpdateKind::ukRecBuildIndex) f.BuildCueingData();
        // Closed inside the try, so an ERecordingError raised while closing counts as a failed
        // update.
        f.Close();
        return true;
      } catch (const ERecordingError& e) {
        aError = e.what();
        return false;
      }
    case TUpdateKind::ukLibFlip:
    case TUpdateKind::ukLibPatient:
    case TUpdateKind::ukLibConclusion: {
      const TKvfHandle h = OpenKvfFile(Utf8ToUtf16(aPath).c_str());
      if (h == 0) {
        aError = "not opened";
        return false;
      }
      std::int32_t result = 0;
      if (aKind == TUpdateKind::ukLibConclusion) {
        // The size is in bytes, two for each UTF-16 unit: the 24 units here give 48, without the
        // terminator.
        result = SetConclusion(h, conclusion.c_str(), static_cast<std::int32_t>(2 * conclusion.size()));
      } else {
        // The whole record is read, one field changed and the whole written back, so the other
        // fields return as they were read.
        std::array<std::uint8_t, cFileInfoRecSize> bytes{};
        GetFileInfo(h, bytes.data(), static_cast<std::int32_t>(bytes.size()));
        TFileInfoRec rec = TFileInfoRec::FromBytes(bytes.data());
        // The first entry decides for the whole array: nonzero sets all entries to 0, zero sets
        // all to 1.
        if (aKind == TUpdateKind::ukLibFlip) rec.rFlip.fill(rec.rFlip[0] ? 0 : 1);
        if (aKind == TUpdateKind::ukLibPatient) TextToStringByteArray(rec.rName, name);
        const auto out = rec.ToBytes();
        result = SetFileInfo(h, out.data(), static_cast<std::int32_t>(out.size()));
      }
      // Closed before the result is judged, so a failed write releases the handle too.
      CloseKvfFile(h);
      if (result < 0) aError = "library write failed";
      // Only a negative result is a failure; zero counts as success.
      return result >= 0;
    }
  }
  return false;
}

}  // namespace vl::test
