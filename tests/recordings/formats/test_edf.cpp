// EDF and EDF+ documents and the EDF+ recording writer: header fields and status codes, scaling,
// identification subfields and TALs, the writer's layout and records, the export of a recording
// with its edge cases, and the reader over damaged headers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/DateTimeUtil.h"
#include "recordings/formats/EDF.h"
#include "recordings/formats/EDFplus.h"
#include "recordings/formats/EdfPlusRecordFile.h"
#include "recordings/formats/KvfcRecordFile.h"
#include "support/Recordings.h"
#include "support/TempDir.h"

namespace vl {
namespace {

// Built from an iterator range, so the 0 bytes of TALs and samples stay in the string instead of
// ending it.
std::string Bytes(const TMemoryStream& aStream) {
  return std::string(aStream.Bytes().begin(), aStream.Bytes().end());
}

// The expected text is the 256-byte main header in field order: version 8, patient and recording
// 80 each, date 8, time 8, header size 8, reserved 44, record count 8, duration 8, signal count 4.
// The signal count stays blank until it is set.
TEST(EdfDoc, NewHeaderIsTheDefaults) {
  TEDFDoc d;
  const std::string expected = "0       " + std::string(160, ' ') + "01.01.85" + "00.00.00" + "256     " +
                               std::string(44, ' ') + "-1      " + std::string(8, ' ') + std::string(4, ' ');
  EXPECT_EQ(d.header(), expected);
  EXPECT_EQ(d.StatusCode(), 0);
  d.SetiNumOfSignals(2);
  // The main header and each signal take 256 bytes, so two signals give 256 * 3 = 768. The
  // header-size field at offset 184 has to follow, and the new signal fields start out as spaces.
  EXPECT_EQ(d.header().size(), 768u);
  EXPECT_EQ(d.header().substr(184, 8), "768     ");
  EXPECT_EQ(d.header().substr(256), std::string(512, ' '));
}

// Each case makes one or two field writes on a fresh two-signal document, then compares the status
// and what the field holds. A refused value must leave its field blank or at a marker such as NAN,
// and must not shift any other field.
TEST(EdfDoc, FieldWritersAndStatusCodes) {
  struct Case {
    const char* name;
    std::function<void(TEDFDoc&)> act;
    int status;
    std::function<void(TEDFDoc&)> check;
  };
  // Signal fields are stored column by column: both labels, then both transducers, then both
  // dimensions, and so on. The physical minimum of signal 0 therefore lies at 256 + 2 * 16 + 2 *
  // 80 + 2 * 8 = 464. Label index 2 is the first one past the two signals.
  const Case cases[] = {
      {"label past the signals", [](TEDFDoc& d) { d.SetSignalLabel(2, "X"); }, cEdfStatusRange,
       [](TEDFDoc& d) { EXPECT_EQ(d.header().substr(256, 32), std::string(32, ' ')); }},
      {"physical minimum with a fraction", [](TEDFDoc& d) { d.SetePhysMin(0, -2000.5); }, 0,
       [](TEDFDoc& d) { EXPECT_EQ(d.header().substr(256 + 2 * 16 + 2 * 80 + 2 * 8, 8), "-2000.5 "); }},
      {"physical maximum out of range", [](TEDFDoc& d) { d.SetePhysMax(1, 123456789); }, cEdfStatusRange,
       [](TEDFDoc& d) { EXPECT_EQ(d.PhysMax(1), "NAN"); }},
      {"digital maximum below the minimum",
       [](TEDFDoc& d) {
         // The minimum has to be in place first, because the maximum is checked against it: 100 is
         // below 200, so the maximum is dropped and its field reads as empty.
         d.SetidigMin(0, 200);
         d.SetidigMax(0, 100);
       },
       cEdfStatusDigitalRange, [](TEDFDoc& d) { EXPECT_EQ(d.digMax(0), ""); }},
      {"no data records yet", [](TEDFDoc& d) { d.SetiNumOfDataRecs(0); }, 0,
       [](TEDFDoc& d) { EXPECT_EQ(d.NumOfDataRecs(), "-1"); }},
      {"start date of 7 characters", [](TEDFDoc& d) { d.SetStartDate("1.01.85"); }, cEdfStatusDateTime,
       [](TEDFDoc& d) { EXPECT_EQ(d.StartDate(), "        "); }},
      {"number of signals no number", [](TEDFDoc& d) { d.SetNumOfSignals("two"); }, cEdfStatusConversion,
       [](TEDFDoc& d) { EXPECT_EQ(d.iNumOfSignals(), 2); }},
      {"start date and time", [](TEDFDoc& d) {
         // The typed setters produce the dotted text of the header, with a two-digit year. Reading
         // the date back has to restore the century, so 24 becomes 2024.
         d.SetdStartDate(EncodeDate(2024, 3, 5));
         d.SetdStartTime(EncodeTime(10, 20, 30, 0));
       }, 0,
       [](TEDFDoc& d) {
         EXPECT_EQ(d.StartDate(), "05.03.24");
         EXPECT_EQ(d.StartTime(), "10.20.30");
         EXPECT_EQ(d.dStartDate(), EncodeDate(2024, 3, 5));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TEDFDoc d;
    // The signal fields exist from here on, so index 1 is the last valid one in the cases.
    d.SetiNumOfSignals(2);
    c.act(d);
    EXPECT_EQ(d.StatusCode(), c.status) << d.StatusText();
    c.check(d);
    // Holds for refused writes too: fields have fixed widths, and one byte more or less would move
    // every field behind it.
    EXPECT_EQ(d.header().size(), 768u);
  }
}

// Signal 0 has a usable scaling and signal 1 has none, which covers the conversion in both
// directions and its answer when there is no factor.
TEST(EdfDoc, Scaling) {
  TEDFDoc d;
  d.SetiNumOfSignals(2);
  d.SetiNumOfSamples(0, 2);
  d.SetiNumOfSamples(1, 2);
  d.SetidigMin(0, -2048);
  d.SetidigMax(0, 2047);
  d.SetePhysMin(0, -200);
  d.SetePhysMax(0, 209.5);
  // Equal digital limits make the divisor of the factor 5 - 5 = 0.
  d.SetidigMax(1, 5);
  d.SetidigMin(1, 5);
  d.RawDataRecord()[0][0] = {-2048, 2047};
  d.RawDataRecord()[0][1] = {5, 7};
  // The factor is the physical span over the digital span: (209.5 + 200) / (2047 + 2048) = 409.5 /
  // 4095 = 0.1. A raw 2047 then scales to 4095 * 0.1 - 200 = 209.5.
  EXPECT_DOUBLE_EQ(d.AdjustmentFactor(0), 0.1);
  EXPECT_FLOAT_EQ(d.Scaled(0, 0, 0), -200.0f);
  EXPECT_FLOAT_EQ(d.Scaled(0, 0, 1), 209.5f);
  // UnScaled takes its input from the scaled records, not from the raw ones, so physical values
  // are put there first.
  d.ScaledDataRecord()[0][0] = {-200.0f, 100.0f};
  EXPECT_EQ(d.UnScaled(0, 0, 0), -2048);
  EXPECT_EQ(d.UnScaled(0, 0, 1), 952);  // -2048 + 300 / 0.1
  // digMax equal to digMin: no factor.
  EXPECT_TRUE(std::isnan(d.AdjustmentFactor(1)));
  EXPECT_TRUE(std::isnan(d.Scaled(0, 1, 1)));
  // An integer has no NaN, so without a factor the raw result is 0.
  EXPECT_EQ(d.UnScaled(0, 1, 0), 0);
}

TEST(EdfPlusDoc, IdentificationTypeAndTals) {
  TEDFplusDoc d;
  TLocalPatRecord p;
  p.HospitalCode = "X";
  p.Sex = 'M';
  p.dBirthDate = EncodeDate(1951, 5, 2);
  // Spaces separate the subfields of the identification, so a space inside the name becomes an
  // underscore here and turns back into a space when dLocalPatID splits the field.
  p.Name = EdfPlusSubfield("Test Patient");
  d.SetdLocalPatID(p);
  // The four subfields take 28 characters, and 52 spaces fill the field up to its 80.
  EXPECT_EQ(d.header().substr(8, 80), "X M 02-MAY-1951 Test_Patient" + std::string(52, ' '));
  const TLocalPatRecord back = d.dLocalPatID();
  EXPECT_EQ(back.Name, "Test Patient");
  EXPECT_EQ(back.dBirthDate, EncodeDate(1951, 5, 2));
  EXPECT_EQ(back.Sex, 'M');
  // The code, sex and birth date with their spaces take 16 characters, so this name would need 96
  // of the 80 available. The setter refuses the whole identification and leaves the field blank;
  // shortening is left to the export.
  p.Name = std::string(80, 'a');
  d.SetdLocalPatID(p);
  EXPECT_EQ(d.StatusCode(), cEdfStatusDigitalRange);
  EXPECT_EQ(d.LocalPatID(), "");

  // The type is recognised in lower case as well, while SetRecordingType writes it in capitals and
  // pads the field to 44 characters.
  d.SetReserved("edf+d");
  EXPECT_EQ(d.RecordingType(), TRecordingType::EDF_D);
  d.SetRecordingType(TRecordingType::EDF_C);
  EXPECT_EQ(d.header().substr(192, 44), "EDF+C" + std::string(39, ' '));

  const double nan = std::nan("");
  // A NaN duration means that none is stated, so the \x15 part is left out. An entry without
  // texts, as the first one here, is the form that marks a record's start time: the onset followed
  // by two \x14.
  const TAnnotation list = {{10, nan, {}}, {10.5, nan, {"QRS"}}};
  auto bytes = [](std::initializer_list<std::string> aParts) {
    std::string out;
    // A literal holding a 0 byte would end there when turned into a string, so the empty part is
    // replaced by one explicit 0 byte.
    for (const auto& p : aParts) out += p.empty() ? std::string(1, '\0') : p;
    return out;
  };
  // An empty part stands for a 0 byte.
  EXPECT_EQ(EncodeTals(list), bytes({"+10", "\x14", "\x14", "", "+10.5", "\x14", "QRS", "\x14", ""}));
  // An onset carries its sign in either direction, -0.25 or +3, while the duration 1.5 has none.
  // Several texts share one onset, each closed by its own \x14.
  const TAnnotation withDuration = {{-0.25, nan, {}}, {3, 1.5, {"A", "B"}}};
  EXPECT_EQ(EncodeTals(withDuration),
            bytes({"-0.25", "\x14", "\x14", "", "+3", "\x15", "1.5", "\x14", "A", "\x14", "B", "\x14", ""}));
}

// With true the constructor writes the 256-byte header at once. With false nothing is written, and
// a data record must then be refused without touching the stream, since a record at offset 0 would
// be read as a header.
TEST(EdfPlusDoc, DataRecordBeforeAnyHeaderIsRefused) {
  TMemoryStream s;
  {
    TEDFplusDocEx d(s, true);
    EXPECT_EQ(s.Size(), 256);
  }
  TMemoryStream empty;
  TEDFplusDocEx e(empty, false);
  e.WriteDataRecord();
  EXPECT_EQ(e.StatusCode(), cEdfStatusNoHeader);
  EXPECT_EQ(empty.Size(), 0);
}

TEST(EdfWriter, LayoutAndTransliteration) {
  struct Case {
    int channels;
    TEcgLeadSystem leads;
    std::int32_t rate;
    int duration;
    std::vector<std::string> labels;
  };
  // The duration depends on samples per second over all ECG channels: 3 * 250 = 750 gives 19 s, 12
  // * 250 = 3000 gives 5 s and 15 * 100 = 1500 gives 9 s. Bipolar leads are numbered and monopolar
  // ones named; the annotation signal comes last.
  const Case cases[] = {
      {3, TEcgLeadSystem::esBipolar, 250, 19, {"ECG Ch1", "ECG Ch2", "ECG Ch3", "EDF Annotations"}},
      {3, TEcgLeadSystem::esMonopolar, 250, 19, {"ECG I", "ECG II", "ECG III", "EDF Annotations"}},
      {12, TEcgLeadSystem::esMonopolar, 250, 5, {"ECG I", "ECG II", "ECG III", "ECG aVR", "ECG aVL", "ECG aVF", "ECG V1",
                                                 "ECG V2", "ECG V3", "ECG V4", "ECG V5", "ECG V6", "EDF Annotations"}},
      {15, TEcgLeadSystem::esBipolar, 100, 9, {}},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    TEdfPlusRecordFile w(s, true);
    w.SetEcgMeasFreq(c.rate);
    w.SetOneMillivoltValue(200);
    w.SetEcgLeadSystem(c.leads);
    w.SetEcgChannelCount(c.channels);
    // No sample has been added yet: the settings alone must already have produced the complete
    // signal layout.
    TEDFplusDocEx& d = w.Doc();
    ASSERT_EQ(w.RecordDuration(), c.duration);
    ASSERT_EQ(d.iNumOfSignals(), c.channels + 1);
    for (std::size_t k = 0; k < c.labels.size(); ++k) EXPECT_EQ(d.SignalLabel(static_cast<int>(k)), c.labels[k]);
    if (c.channels == 15) {
      EXPECT_EQ(d.SignalLabel(14), "ECG Ch15");
    }
    EXPECT_EQ(d.iNumOfSamples(0), c.duration * c.rate);
    // The annotation signal starts with 30 samples per second, so a record of 19 s has 570
    // samples, or 1140 bytes, for its TALs.
    EXPECT_EQ(d.iNumOfSamples(c.channels), c.duration * 30);
    // The whole 16-bit range, in microvolts at 200 units per millivolt.
    EXPECT_EQ(d.digMin(0), "-32768");
    EXPECT_EQ(d.digMax(0), "32767");
    // At 200 units per millivolt one unit is 5 uV, so the limits are -32768 * 5 = -163840 and
    // 32767 * 5 = 163835.
    EXPECT_EQ(d.PhysMin(0), "-163840");
    EXPECT_EQ(d.PhysMax(0), "163835");
    EXPECT_EQ(d.PhysDim(0), "uV");
    EXPECT_EQ(d.StatusCode(), 0) << d.StatusText();
  }
  // 3 channels at 250 Hz: records of 19 s hold 28500 bytes of ECG.
  EXPECT_EQ(EdfRecordDuration(750) * 750 * 2, 28500);
  // A result of 0 means that no duration fits; 30700 samples take 61400 bytes in a single second.
  EXPECT_EQ(EdfRecordDuration(30700), 0);

  // Header text is ASCII. Cyrillic letters become Latin ones, both the soft and the hard sign
  // become an apostrophe, and any other character here outside printable ASCII becomes % and its
  // decimal code: U+03C0 gives %960 and \x01 gives %1.
  const std::pair<std::u16string, std::string> names[] = {
      {u"Щербак Юлія Ґенадіївна", "Shcherbak Yuliya Genadiyivna"},
      {u"Ёж Ўладзімір Єва", "Yozh Uladzimir Yeva"},
      {u"Пьер Объект", "P'er Ob'ekt"},
      {u"π r\x01", "%960 r%1"},
      {u"Test", "Test"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(EdfTransliterate(in), out);
}

class EdfExportTest : public ::testing::Test {
 protected:
  // A one-channel recording of aSeconds at aRate with the given beats and samples (the sample
  // at k is aSample(k), stored as written: the writer divides by 50).
  std::string Write(std::int32_t aSeconds, std::int32_t aRate, const std::vector<TBeat>& aBeats,
                    std::function<std::int32_t(std::int32_t)> aSample, const std::u16string& aName = u"Іван Петров") {
    // The path is the same on every call, so a test has one recording at a time and a second call
    // takes the place of the first.
    const std::string path = fDir.File("rec.kvf");
    TKvfcRecordFile w(path, TRecordFileMode::rfmWrite);
    w.SetEcgChannelCount(1);
    w.SetEcgLeadSystem(TEcgLeadSystem::esBipolar);
    w.SetEcgMeasFreq(aRate);
    // At 10000 units per millivolt, the division by 50 gives the 200 units per millivolt of the
    // exported file.
    w.SetOneMillivoltValue(10000);
    w.SetStartRecordTime(EncodeDate(2024, 3, 5) + EncodeTime(10, 20, 30, 0));
    w.SetRecorderModel(u"VL 3");
    w.SetRecorderSerialNo(u"00042");
    w.SetRecordId(987654321);
    w.PatientInfo().SetName(aName);
    w.PatientInfo().SetBirthDate(EncodeDate(1951, 5, 2));
    w.PatientInfo().SetGender(false);
    std::size_t next = 0;
    // Data goes in one second at a time, each block followed by the beats that fall within it. The
    // index into aBeats only moves forward, so the beats must be sorted by time. One at 19000 ms
    // is not below 19 * 1000 and goes with the following second; beats at or after the end of the
    // recording are not written.
    for (std::int32_t s = 0; s < aSeconds; ++s) {
      TIntegerArray a;
      for (std::int32_t k = 0; k < aRate; ++k) a.push_back(aSample(s * aRate + k));
      w.AddEcgChannelData({a}, 0, aRate);
      std::vector<TBeat> now;
      while (next < aBeats.size() && aBeats[next].Time < (s + 1) * 1000) now.push_back(aBeats[next++]);
      if (!now.empty()) w.AddBeatsData(now.data(), static_cast<std::int32_t>(now.size()));
    }
    // The file must be closed before its path is handed out, because the callers open it for
    // reading straight away.
    w.Close();
    return path;
  }
  // The recording exported into memory and read back.
  static std::unique_ptr<TEDFplusDoc> ExportToMemory(const std::string& aSrc, std::int32_t aStart = 0,
                                                     std::int32_t aLength = 0) {
    // A length of 0 exports everything from aStart to the end. The status is checked here once, so
    // the tests can go straight to the contents.
    TKvfcRecordFile r(aSrc, TRecordFileMode::rfmRead);
    TMemoryStream s;
    std::string error;
    EXPECT_TRUE(EcgToEdf(r, s, aStart, nullptr, nullptr, aLength, &error)) << error;
    auto d = std::make_unique<TEDFplusDoc>();
    d->ReadFromStream(s);
    EXPECT_EQ(d->StatusCode(), 0) << d->StatusText();
    return d;
  }
  struct TRead {
    std::unique_ptr<TEDFplusDoc> Doc;
    std::vector<std::pair<double, std::string>> Annotations;  // onset, first text
    std::vector<double> RecordStarts;
    std::vector<std::int16_t> Ecg;
  };
  // Flattens the document across its records, so that a test can compare annotations and samples
  // with plain lists.
  TRead Read(const std::string& aPath) {
    TRead r;
    r.Doc = std::make_unique<TEDFplusDoc>();
    r.Doc->ReadFromFile(aPath);
    EXPECT_EQ(r.Doc->StatusCode(), 0) << r.Doc->StatusText();
    for (int i = 0; i < r.Doc->AnnotationRecordCount(); ++i) {
      r.RecordStarts.push_back(r.Doc->RecordStart(i));
      // Annotation 0 of each record is its time mark, which RecordStart reports, so events start
      // at 1.
      for (int j = 1; j < r.Doc->AnnotationCount(i); ++j) {
        const TTALRecord t = r.Doc->Annotation(i, j);
        r.Annotations.emplace_back(t.onset, t.comment.empty() ? "" : t.comment[0]);
      }
      // Takes signal 0 of each record in full, so the padding of the last record is included.
      for (const std::int16_t v : r.Doc->RawDataRecord()[static_cast<std::size_t>(i)][0]) r.Ecg.push_back(v);
    }
    return r;
  }

  test::TTempDir fDir{"edf"};
};

// 60 s are three records of 19 s, 57 s in all, and a rest of 3 s. The beats lie at both sides of
// the record borders, where a wrong comparison would lose one, double it or put it in the wrong
// record.
TEST_F(EdfExportTest, SixtySecondsKeepTheLastPartialRecordAndEveryBeat) {
  // 3 channels are what give 19-second records; one channel at 750 Hz gives the same.
  std::vector<TBeat> beats = {{500, 60}, {18999, 60}, {19000, 60}, {37999, 0}, {57000, 60}, {59990, 61}};
  // The factor 50 cancels the writer's division, so sample k is exported as k % 1000.
  const std::string src = Write(60, 750, beats, [](std::int32_t k) { return (k % 1000) * 50; });
  TKvfcRecordFile r(src, TRecordFileMode::rfmRead);
  const std::string out = fDir.File("out.edf");
  std::vector<std::pair<int, int>> reports;
  // The sender given to EcgToEdf below is null and must reach the callback unchanged. Kind 0 opens
  // the reports with 0, and kind 2 closes them with 100.
  const TEdfExportProcedure cb = [&](void*, void* aSender, int aKind, bool&, int aValue) {
    EXPECT_EQ(aSender, nullptr);
    reports.emplace_back(aKind, aValue);
  };
  std::string error;
  ASSERT_TRUE(EcgToEdf(r, out, 0, cb, nullptr, 0, &error)) << error;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), std::make_pair(0, 0));
  EXPECT_EQ(reports.back(), std::make_pair(2, 100));
  const TRead e = Read(out);
  TEDFplusDoc& d = *e.Doc;
  EXPECT_EQ(d.RecordingType(), TRecordingType::EDF_C);
  EXPECT_EQ(d.iDurationOfData(), 19);
  EXPECT_EQ(d.iNumOfDataRecs(), 4);  // 3 whole records and the last 3 seconds, padded
  EXPECT_EQ(e.RecordStarts, (std::vector<double>{0, 19, 38, 57}));
  // The beat whose second value is 0 is exported like the others, and the end mark carries the
  // length of the recording, not the end of the padded record at 76 s.
  const std::vector<std::pair<double, std::string>> expected = {
      {0.5, "QRS"}, {18.999, "QRS"}, {19, "QRS"}, {37.999, "QRS"}, {57, "QRS"}, {59.99, "QRS"}, {60, "Recording ends"}};
  EXPECT_EQ(e.Annotations, expected);
  // A beat at exactly a record's end belongs to the next record.
  EXPECT_EQ(d.AnnotationCount(1), 3);
  // Four records of 19 * 750 = 14250 samples. The recording has 60 * 750 = 45000 of them, so index
  // 44999 is the last real sample and 45000 the first of the padding.
  ASSERT_EQ(e.Ecg.size(), 4u * 19 * 750);
  for (std::int32_t k : {0, 999, 1000, 44999}) EXPECT_EQ(e.Ecg[static_cast<std::size_t>(k)], k % 1000) << k;
  EXPECT_EQ(e.Ecg[45000], 0);  // padding
  EXPECT_EQ(d.LocalPatID(), "X F 02-MAY-1951 Ivan_Petrov");
  // Model and serial number are joined into one subfield, with the space turned into an
  // underscore. The X stands for an unknown value, here the technician.
  EXPECT_EQ(d.LocalRecID(), "Startdate 05-MAR-2024 987654321 X VL_3_SN00042");
  EXPECT_EQ(d.StartDate(), "05.03.24");
  EXPECT_EQ(d.StartTime(), "10.20.30");
}

TEST_F(EdfExportTest, SamplesSaturateAndTheMissingValueBecomesZero) {
  const std::string src = Write(20, 750, {}, [](std::int32_t k) {
    // The factor 50 again cancels the division, so both 16-bit limits are approached after
    // scaling, not before it. The missing-sample marker must be recognised before the division, or
    // it would come out as a large false value.
    const std::int32_t values[] = {cMissingSample, 32000 * 50, -32768 * 50, 100 * 50, -7 * 50};
    return values[k % 5];
  });
  const auto d = ExportToMemory(src);
  const auto& row = d->RawDataRecord()[0][0];
  EXPECT_EQ(std::vector<std::int16_t>(row.begin(), row.begin() + 5), (std::vector<std::int16_t>{0, 32000, -32768, 100, -7}));
  // 32000 units are 160000 uV at 200 units per millivolt, inside the stated range.
  EXPECT_FLOAT_EQ(d->ScaledDataRecord()[0][0][1], 160000.0f);

  // Values beyond 16 bits saturate in the writer itself.
  TMemoryStream direct;
  {
    TEdfPlusRecordFile w(direct, true);
    w.SetEcgMeasFreq(750);
    w.SetOneMillivoltValue(200);
    w.SetEcgChannelCount(1);
    // Five samples are far less than one record, so Finish has to pad the record and write it.
    w.AddEcgChannelData({{70000, -70000, cMissingSample, 32767 + 1, -12}}, 0, 5);
    w.Finish();
  }
  TEDFplusDoc back;
  back.ReadFromStream(direct);
  ASSERT_EQ(back.StatusCode(), 0) << back.StatusText();
  const auto& first = back.RawDataRecord()[0][0];
  // 32767 + 1 is the smallest value that overflows upwards; a plain cast would turn it into
  // -32768. The sixth value compared is the padding.
  EXPECT_EQ(std::vector<std::int16_t>(first.begin(), first.begin() + 6),
            (std::vector<std::int16_t>{32767, -32768, 0, 32767, -12, 0}));
}

// The header time has whole seconds only, so the fraction of a start offset has to move into the
// onsets. All onsets count from the header time, not from the first exported sample.
TEST_F(EdfExportTest, StartOffsetMovesTheHeaderAndTheOnsets) {
  std::vector<TBeat> beats;
  for (std::int32_t t = 400; t < 100000; t += 1000) beats.push_back(TBeat{t, 60});
  const std::string src = Write(100, 750, beats, [](std::int32_t) { return 0; });
  struct Case {
    std::int32_t start, length;
    const char* time;
    double firstOnset, firstBeat;
    std::int64_t records;
  };
  // Starting at 30 s, the beat at 30.4 s gets onset 0.4, and 40 s need three records. Starting at
  // 30.5 s, the header still says 10.21.00, the first record begins at 0.5, the beat at 30.4 s is
  // left out and the one at 31.4 s gets 1.4.
  const Case cases[] = {
      {30 * 750, 40 * 750, "10.21.00", 0, 0.4, 3},
      {30 * 750 + 375, 19 * 750, "10.21.00", 0.5, 1.4, 1},  // half a second in
  };
  for (const Case& c : cases) {
    const auto d = ExportToMemory(src, c.start, c.length);
    EXPECT_EQ(d->StartTime(), c.time);
    EXPECT_EQ(d->iNumOfDataRecs(), c.records);
    EXPECT_DOUBLE_EQ(d->RecordStart(0), c.firstOnset);
    EXPECT_DOUBLE_EQ(d->Annotation(0, 1).onset, c.firstBeat);
  }
}

TEST_F(EdfExportTest, RefusalsAbortsAndFailuresLeaveTheOldFile) {
  const std::string src = Write(40, 250, {{1000, 60}}, [](std::int32_t) { return 0; });
  TKvfcRecordFile r(src, TRecordFileMode::rfmRead);
  const std::string out = fDir.File("old.edf");
  test::WriteBytes(out, "old content");
  // Counts the directory entries, so a temporary file left behind by a failed export shows up even
  // when the old file is intact.
  auto files = [&] {
    std::vector<std::string> n;
    for (const auto& e : std::filesystem::directory_iterator(fDir.Path())) n.push_back(e.path().filename());
    return n.size();
  };
  const std::size_t before = files();
  struct Case {
    const char* name;
    int abortAtKind;
    std::int32_t start;
    const char* error;
  };
  // Kind -1 matches no report, so the last case fails by its start alone: 40 * 250 is the number
  // of samples, one past the last valid index.
  const Case cases[] = {
      {"abort at the start report", 0, 0, "aborted"},
      {"abort while exporting", 1, 0, "aborted"},
      {"start past the end", -1, 40 * 250, "outside the recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TEdfExportProcedure cb = [&](void*, void*, int aKind, bool& aAbort, int) {
      if (aKind == c.abortAtKind) aAbort = true;
    };
    std::string error;
    EXPECT_FALSE(EcgToEdf(r, out, c.start, cb, nullptr, 0, &error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
    EXPECT_EQ(test::ReadBytes(out), "old content");
    EXPECT_EQ(files(), before);
  }
  // A folder that does not exist.
  std::string error;
  // The error has to name the path that could not be written.
  EXPECT_FALSE(EcgToEdf(r, fDir.File("none/x.edf"), 0, nullptr, nullptr, 0, &error));
  EXPECT_NE(error.find("none/x.edf"), std::string::npos) << error;

  // No record duration exists for so many samples per second.
  TMemoryStream s;
  TEdfPlusRecordFile w(s, true);
  // Two channels at 16000 Hz give 32000 samples, or 64000 bytes, in one second. The setters stand
  // outside the try block, so they must accept this; the refusal comes from StoreData.
  w.SetEcgMeasFreq(16000);
  w.SetOneMillivoltValue(200);
  w.SetEcgChannelCount(2);
  try {
    w.StoreData();
    FAIL() << "no duration accepted";
  } catch (const EEdfError& e) {
    EXPECT_STREQ(e.what(), "no data-record duration exists for 2 channels at 16000 Hz");
  }
}

// The setter blanks an identification that is too long, so the export has to cut the name before
// it gets there. An empty name becomes X, because a missing subfield would shift the meaning of
// the rest.
TEST_F(EdfExportTest, IdentificationsAreShortenedNotBlanked) {
  struct Case {
    std::u16string name;
    std::string patient;
  };
  const Case cases[] = {
      {u"", "X F 02-MAY-1951 X"},
      {std::u16string(100, u'Щ'), ""},  // cut to fit: checked below
      {u"Ann\tLee", "X F 02-MAY-1951 Ann%9Lee"},
  };
  for (const Case& c : cases) {
    const auto d = ExportToMemory(Write(20, 250, {}, [](std::int32_t) { return 0; }, c.name));
    // The length picks out the long name. Each letter becomes the four characters Shch, 400 in
    // all, while 80 - 16 = 64 remain for the name, so the field is filled to its last character.
    if (c.name.size() == 100) {
      EXPECT_EQ(d->LocalPatID().size(), 80u);
      EXPECT_EQ(d->LocalPatID().rfind("X F 02-MAY-1951 Shch", 0), 0u);
    } else {
      EXPECT_EQ(d->LocalPatID(), c.patient);
    }
  }
}

// 25 beats per second make 475 in a record of 19 s. A TAL such as +10.04 with QRS takes 12 bytes,
// so about 5700 bytes are needed where the default signal has 1140. The export must therefore size
// the signal before it writes the header.
TEST_F(EdfExportTest, AnnotationSignalHoldsEveryTalOfTheBusiestRecord) {
  // A beat every 40 ms needs far more than 30 annotation samples per second.
  std::vector<TBeat> beats;
  for (std::int32_t t = 0; t < 40000; t += 40) beats.push_back(TBeat{t, 60});
  const auto d = ExportToMemory(Write(40, 750, beats, [](std::int32_t) { return 0; }));
  EXPECT_GT(d->iNumOfSamples(1), 19 * 30);
  std::vector<double> onsets;
  for (int i = 0; i < d->AnnotationRecordCount(); ++i)
    for (int j = 1; j < d->AnnotationCount(i); ++j)
      if (d->Annotation(i, j).comment == std::vector<std::string>{"QRS"}) onsets.push_back(d->Annotation(i, j).onset);
  // The equal count rules out lost and doubled beats, and keeps the index below within both lists.
  ASSERT_EQ(onsets.size(), beats.size());
  for (std::size_t k = 0; k < beats.size(); ++k) EXPECT_DOUBLE_EQ(onsets[k], beats[k].Time / 1000.0);

  // The writer alone refuses a record whose TALs do not fit rather than cutting one.
  TMemoryStream s;
  TEdfPlusRecordFile w(s, true);
  w.SetEcgMeasFreq(750);
  w.SetOneMillivoltValue(200);
  w.SetEcgChannelCount(1);
  // All 200 beats lie in the first 10 s and so in record 0. Even the shortest TAL, +0 with QRS,
  // takes 8 bytes, which makes at least 1600 against the 1140 available.
  for (int k = 0; k < 200; ++k) w.addBeatEvent(k * 50.0);
  // Exactly 19 * 750 samples complete the record, and that is when its TALs have to fit. Adding
  // the beats alone did not throw.
  EXPECT_THROW(w.AddEcgChannelData({TIntegerArray(19 * 750, 0)}, 0, 19 * 750), EEdfError);
}

// ---- the reader over damaged files ----

std::string SmallFile() {
  TMemoryStream s;
  {
    TEdfPlusRecordFile w(s, true);
    w.SetEcgMeasFreq(750);
    w.SetOneMillivoltValue(200);
    w.SetStartRecordTime(EncodeDate(2024, 1, 1));
    w.SetEcgChannelCount(1);
    w.addBeatEvent(1500);
    std::vector<TIntegerArray> data = {TIntegerArray(19 * 750 * 2, 7)};
    w.AddEcgChannelData(data, 0, 19 * 750 * 2);
    w.Finish();
  }
  return Bytes(s);
}

// A file of three signals with their own sample counts and scalings, larger than one of the
// reader's 4 MiB reads, and each raw sample a function of its place.
std::int16_t SampleAt(std::int64_t aRecord, int aSignal, std::int64_t aSample) {
  // The remainder lies in 0 to 65535 for arguments that are not negative, so subtracting 32768
  // fits 16 bits exactly. Neighbouring samples, signals and records differ, which exposes a value
  // read from the wrong place.
  return static_cast<std::int16_t>((aRecord * 7919 + aSignal * 104729 + aSample * 31) % 65536 - 32768);
}

struct TThreeSignals {
  // A record has 1000 + 250 + 1 = 1251 samples, or 2502 bytes, so 1700 records take 4253400 bytes,
  // just above the 4194304 of 4 MiB. Fewer records could stay within a single read and leave the
  // border between reads untested.
  static constexpr int cRecords = 1700;
  static constexpr std::int64_t cCounts[3] = {1000, 250, 1};
  std::string Bytes;
  TThreeSignals() {
    TEDFDoc h;
    h.SetiDurationOfData(1);
    // The signal count comes before the loop, because the fields of a signal exist only once it is
    // counted.
    h.SetiNumOfSignals(3);
    // The factors are 0.1, 100 / 4095 and 1, so swapped scalings between signals would be noticed.
    const double physMin[3] = {-3276.8, 0, -1}, physMax[3] = {3276.7, 100, 1};
    const std::int64_t digMin[3] = {-32768, -2048, -1}, digMax[3] = {32767, 2047, 1};
    for (int s = 0; s < 3; ++s) {
      h.SetePhysMin(s, physMin[s]);
      h.SetePhysMax(s, physMax[s]);
      h.SetidigMin(s, digMin[s]);
      h.SetidigMax(s, digMax[s]);
      h.SetiNumOfSamples(s, cCounts[s]);
    }
    h.SetiNumOfDataRecs(cRecords);
    // A copy of the header, taken after the last field is set; later changes to h would not reach
    // it.
    Bytes = h.header();
    for (std::int64_t r = 0; r < cRecords; ++r)
      for (int s = 0; s < 3; ++s)
        for (std::int64_t i = 0; i < cCounts[s]; ++i) {
          // Samples are stored low byte first. The unsigned type keeps the shift from dragging the
          // sign along.
          const auto v = static_cast<std::uint16_t>(SampleAt(r, s, i));
          Bytes.push_back(static_cast<char>(v & 0xFF));
          Bytes.push_back(static_cast<char>(v >> 8));
        }
  }
};

TEST(EdfReader, EverySampleAndItsPhysicalValueAsTheFileStatesThem) {
  const TThreeSignals file;
  TMemoryStream s(file.Bytes.data(), file.Bytes.size());
  TEDFDoc d;
  d.ReadFromStream(s);
  ASSERT_EQ(d.StatusCode(), 0) << d.StatusText();
  ASSERT_EQ(d.RawDataRecord().size(), static_cast<std::size_t>(TThreeSignals::cRecords));
  // Taken before the header is changed below, because AdjustmentFactor works from the header's
  // current limits.
  const double factor[3] = {d.AdjustmentFactor(0), d.AdjustmentFactor(1), d.AdjustmentFactor(2)};
  const double digMin[3] = {-32768, -2048, -1}, physMin[3] = {-3276.8, 0, -1};
  // The physical values are those of the scaling the file stated, even after the header changed.
  d.SetPhysMin(0, "0");
  d.SetdigMin(1, "0");
  // The scaled records are first asked for after the header has changed, so they must rest on the
  // limits kept from reading.
  const TEDFDoc::TScaledRecords& scaled = d.ScaledDataRecord();
  ASSERT_EQ(scaled.size(), d.RawDataRecord().size());
  for (std::int64_t r = 0; r < TThreeSignals::cRecords; ++r)
    for (int s = 0; s < 3; ++s) {
      const auto& raw = d.RawDataRecord()[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)];
      const auto& phys = scaled[static_cast<std::size_t>(r)][static_cast<std::size_t>(s)];
      ASSERT_EQ(raw.size(), static_cast<std::size_t>(TThreeSignals::cCounts[s]));
      ASSERT_EQ(phys.size(), raw.size());
      for (std::size_t i = 0; i < raw.size(); ++i) {
        ASSERT_EQ(raw[i], SampleAt(r, s, static_cast<std::int64_t>(i))) << r << " " << s << " " << i;
        // The sum is done in double and rounded to float once, and compared for exact equality.
        // ASSERT stops at the first difference; with over two million samples, EXPECT could flood
        // the output.
        ASSERT_EQ(phys[i], static_cast<float>((raw[i] - digMin[s]) * factor[s] + physMin[s])) << r << " " << s << " " << i;
      }
    }
}

TEST(EdfReader, ASignalWithoutSamplesReadsAsEmptyRows) {
  TEDFDoc h;
  h.SetiDurationOfData(1);
  h.SetiNumOfSignals(3);
  // A record is 3 samples or 6 bytes, and signal 1 takes none of them: 5 and -6 go to signal 0 and
  // 7 to signal 2. The row of signal 1 must still exist, or signal 2 would move to its index.
  const std::int64_t counts[3] = {2, 0, 1};
  for (int s = 0; s < 3; ++s) {
    h.SetidigMin(s, -100);
    h.SetidigMax(s, 100);
    h.SetePhysMin(s, -1);
    h.SetePhysMax(s, 1);
    h.SetiNumOfSamples(s, counts[s]);
  }
  h.SetiNumOfDataRecs(2);
  std::string bytes = h.header();
  // Low byte first; -6 becomes FA FF.
  for (const std::int16_t v : {5, -6, 7, 8, 9, 10}) bytes += {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
  TMemoryStream s(bytes.data(), bytes.size());
  TEDFDoc d;
  d.ReadFromStream(s);
  ASSERT_EQ(d.StatusCode(), 0) << d.StatusText();
  ASSERT_EQ(d.RawDataRecord().size(), 2u);
  EXPECT_EQ(d.RawDataRecord()[0][0], (std::vector<std::int16_t>{5, -6}));
  EXPECT_TRUE(d.RawDataRecord()[0][1].empty());
  EXPECT_EQ(d.RawDataRecord()[0][2], std::vector<std::int16_t>{7});
  EXPECT_EQ(d.RawDataRecord()[1][0], (std::vector<std::int16_t>{8, 9}));
  EXPECT_EQ(d.RawDataRecord()[1][2], std::vector<std::int16_t>{10});
  EXPECT_TRUE(d.ScaledDataRecord()[1][1].empty());
}

// A stream that claims more bytes than it gives.
class TShortStream : public TMemoryStream {
 public:
  TShortStream(const std::string& aBytes, std::int64_t aClaimed)
      : TMemoryStream(aBytes.data(), aBytes.size()), fClaimed(aClaimed) {}
  // The size given here passes the reader's check of header against file size, so that the failure
  // comes later, while the samples are read.
  std::int64_t GetSize() override { return fClaimed; }

 private:
  std::int64_t fClaimed;
};

TEST(EdfReader, AStreamEndingEarlyLeavesTheRecordsNotReachedAtZero) {
  const TThreeSignals file;
  // Half of the file ends inside record 849, so the last record lies far beyond the data that can
  // be read.
  const std::string cut = file.Bytes.substr(0, file.Bytes.size() / 2);
  TShortStream s(cut, static_cast<std::int64_t>(file.Bytes.size()));
  TEDFDoc d;
  EXPECT_THROW(d.ReadFromStream(s), EReadError);
  // The exception must leave a document of full shape: every record has its rows, and those not
  // reached hold zeros.
  ASSERT_EQ(d.RawDataRecord().size(), static_cast<std::size_t>(TThreeSignals::cRecords));
  const std::size_t last = TThreeSignals::cRecords - 1;
  ASSERT_EQ(d.RawDataRecord()[last].size(), 3u);
  EXPECT_EQ(d.RawDataRecord()[last][0], std::vector<std::int16_t>(1000, 0));
  // The expected value is 6580, so this cannot pass on a row that was left at zero.
  EXPECT_EQ(d.RawDataRecord()[0][1][5], SampleAt(0, 1, 5));  // the first read came through
  EXPECT_EQ(d.ScaledDataRecord()[last][2].size(), 1u);
}

TEST(EdfReader, DamagedHeadersGiveNamedErrors) {
  const std::string good = SmallFile();
  {
    TMemoryStream s(good.data(), good.size());
    TEDFplusDoc d;
    d.ReadFromStream(s);
    ASSERT_EQ(d.StatusCode(), 0) << d.StatusText();
    EXPECT_EQ(d.iNumOfDataRecs(), 2);
    EXPECT_EQ(d.Annotation(0, 1).comment, std::vector<std::string>{"QRS"});
  }
  // Works on its own copy, so the intact file serves every case. The texts are as wide as their
  // fields, which keeps the length and all other offsets unchanged.
  auto put = [](std::string aBytes, std::size_t aAt, const std::string& aText) {
    aBytes.replace(aAt, aText.size(), aText);
    return aBytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    const char* text;
  };
  // Offset 184 is the header size, 236 the record count and 252 the signal count. The sample
  // counts follow 216 bytes of other fields per signal, so they lie at 256 + 2 * 216 = 688 and
  // 696. Both must be 0 for a record without samples, since a single empty signal is allowed.
  const Case cases[] = {
      {"empty", "", cEdfStatusEmpty, "empty"},
      {"other version", put(good, 0, "1       "), cEdfStatusVersion, "version"},
      {"shorter than a header", good.substr(0, 200), cEdfStatusShortHeader, "less than the 256"},
      {"header size wrong", put(good, 184, "1024    "), cEdfStatusSizeMismatch, "header bytes"},
      {"signals no number", put(good, 252, "x   "), cEdfStatusConversion, "number of signals"},
      {"more signals than the header holds", put(good, 252, "9   "), cEdfStatusSizeMismatch, "header bytes"},
      {"more records than the file holds", put(good, 236, "3       "), cEdfStatusSizeMismatch, "data records"},
      {"records no number", put(good, 236, "many    "), cEdfStatusConversion, "data records"},
      {"samples no number", put(good, 256 + 2 * (16 + 80 + 8 * 5 + 80), "abc     "), cEdfStatusConversion,
       "samples per record of signal 0"},
      {"huge sample count", put(good, 256 + 2 * (16 + 80 + 8 * 5 + 80), "99999999"), cEdfStatusSizeMismatch,
       "data records"},
      {"no data records", good.substr(0, 768), cEdfStatusNoData, "no data records"},
      {"records of no samples", put(put(good, 256 + 2 * (16 + 80 + 8 * 5 + 80), "0       "), 264 + 2 * (16 + 80 + 8 * 5 + 80), "0       "),
       cEdfStatusSizeMismatch, "no samples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream s(c.bytes.data(), c.bytes.size());
    TEDFplusDoc d;
    d.ReadFromStream(s);
    EXPECT_EQ(d.StatusCode(), c.status);
    // Some cases share a status code, so the text has to tell which field is at fault.
    EXPECT_NE(d.StatusText().find(c.text), std::string::npos) << d.StatusText();
  }
  TMemoryStream s(put(good, 184, "abc     ").data(), good.size());
  TEDFDoc d;
  // A header size that is no number throws, unlike the other numeric fields above, which set
  // cEdfStatusConversion.
  EXPECT_THROW(d.ReadFromStream(s), EConvertError);
  TEDFDoc f;
  // A file that cannot be opened gives a status rather than an exception, the same one as an empty
  // file; the path in the text tells the two apart.
  f.ReadFromFile("/nonexistent/x.edf");
  EXPECT_EQ(f.StatusCode(), cEdfStatusEmpty);
  EXPECT_NE(f.StatusText().find("/nonexistent/x.edf"), std::string::npos);
}

}  // namespace
}  // namespace vl
