// Updates of recordings through the record file and through the recording library: over damaged
// recordings an update is refused with the file byte-identical, or done with both readers seeing
// what they saw before; updates from several processes at once lose no edit and never cut the
// recording; names that are no regular file and times no file can hold end at once with an error.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "foundation/ByteOrder.h"
#include "recordings/formats/ContainerTypes.h"
#include "support/Recordings.h"
#include "support/TempDir.h"
#include "update_check.h"

namespace vl::test {
namespace {

// ---- damage made from generated recordings ----

std::int64_t EntryAt(const std::string& aBytes, std::uint8_t aTagId) {
  if (aBytes.size() < 23) return -1;
  const int count = static_cast<std::uint8_t>(aBytes[22]);
  for (int i = 0; i < count && 23 + 9 * i + 9 <= static_cast<int>(aBytes.size()); ++i)
    if (static_cast<std::uint8_t>(aBytes[23 + 9 * i]) == aTagId) return 24 + 9 * i;
  return -1;
}

std::int64_t OffsetOf(const std::string& aBytes, std::uint8_t aTagId) {
  const std::int64_t e = EntryAt(aBytes, aTagId);
  return e < 0 ? -1 : GetLE<std::int64_t>(reinterpret_cast<const std::uint8_t*>(aBytes.data()) + e);
}

void SetOffset(std::string& aBytes, std::uint8_t aTagId, std::int64_t aOffset) {
  const std::int64_t e = EntryAt(aBytes, aTagId);
  if (e >= 0) PutLE<std::int64_t>(reinterpret_cast<std::uint8_t*>(aBytes.data()) + e, aOffset);
}

// Calls aVisit with the file offset of every data item header of every complete data block.
void ForEachItem(std::string& aBytes, const std::function<void(std::size_t)>& aVisit) {
  for (std::size_t block = 10240; block + 10240 <= aBytes.size(); block += 10240) {
    if (static_cast<std::uint8_t>(aBytes[block + 1]) != cTagMultiDataBlock) break;
    std::size_t p = block + 9;
    while (p + 7 <= block + 10240 && aBytes[p] != 0) {
      aVisit(p);
      p += 7 + GetLE<std::uint16_t>(reinterpret_cast<const std::uint8_t*>(aBytes.data()) + p + 5);
    }
  }
}

// Calls aVisit with the file offset of every cue entry of the cue index.
void ForEachCue(std::string& aBytes, const std::function<void(std::size_t)>& aVisit) {
  const std::int64_t at = OffsetOf(aBytes, cTagCueingData);
  if (at <= 0 || at + 8 > static_cast<std::int64_t>(aBytes.size())) return;
  auto* b = reinterpret_cast<const std::uint8_t*>(aBytes.data());
  std::size_t p = static_cast<std::size_t>(at) + 8;
  for (int list = 0; list < b[at + 7] && p + 13 <= aBytes.size(); ++list) {
    const std::uint32_t n = GetLE<std::uint32_t>(b + p + 9);
    p += 13;
    for (std::uint32_t i = 0; i < n && p + 16 <= aBytes.size(); ++i, p += 16) aVisit(p);
  }
}

// Moves the time of the aNth data item of data id aDataId (counted from 0) by aShift counts.
void ShiftItemTime(std::string& aBytes, std::uint8_t aDataId, int aNth, std::int32_t aShift) {
  auto* b = reinterpret_cast<std::uint8_t*>(aBytes.data());
  int seen = 0;
  ForEachItem(aBytes, [&](std::size_t at) {
    if (b[at] == aDataId && seen++ == aNth) PutLE<std::int32_t>(b + at + 1, GetLE<std::int32_t>(b + at + 1) + aShift);
  });
}

struct TDamage {
  const char* Name;
  std::function<void(std::string&)> Apply;
};

const std::vector<TDamage>& Damages() {
  static const std::vector<TDamage> d = {
      {"empty file", [](std::string& b) { b.clear(); }},
      {"cut before the index", [](std::string& b) { b.resize(10); }},
      {"cut inside the header tags", [](std::string& b) { b.resize(3000); }},
      {"cut after the header area", [](std::string& b) { b.resize(6000); }},
      {"cut in the last block", [](std::string& b) { b.resize(b.size() - 5000); }},
      {"seek table count 0", [](std::string& b) { b[22] = 0; }},
      {"seek table count 255", [](std::string& b) { b[22] = static_cast<char>(255); }},
      {"ECG information at a huge offset",
       [](std::string& b) { SetOffset(b, cTagEcgInfo, std::numeric_limits<std::int64_t>::max()); }},
      {"patient information at a huge offset",
       [](std::string& b) { SetOffset(b, cTagPatientInfo, std::int64_t{1} << 40); }},
      {"cluster at a huge offset", [](std::string& b) { SetOffset(b, cTagClusters, std::int64_t{1} << 50); }},
      {"cue index at a huge offset",
       [](std::string& b) { SetOffset(b, cTagCueingData, std::numeric_limits<std::int64_t>::max()); }},
      {"conclusion at a huge offset", [](std::string& b) { SetOffset(b, cTagAdditionalInfo, std::int64_t{1} << 33); }},
      {"ECG information short",
       [](std::string& b) {
         const std::int64_t at = OffsetOf(b, cTagEcgInfo);
         PutLE<std::uint32_t>(reinterpret_cast<std::uint8_t*>(b.data()) + at + 3, 50);
       }},
      {"ECG information without channels", [](std::string& b) { b[static_cast<std::size_t>(OffsetOf(b, cTagEcgInfo)) + 9] = 0; }},
      {"huge item times",
       [](std::string& b) {
         std::int32_t t = std::numeric_limits<std::int32_t>::max() - 100000;
         auto* p = reinterpret_cast<std::uint8_t*>(b.data());
         ForEachItem(b, [&](std::size_t at) { PutLE<std::int32_t>(p + at + 1, t += 10); });
         ForEachCue(b, [&](std::size_t at) { PutLE<std::int32_t>(p + at, t += 10); });
       }},
      {"cue past the end of the file",
       [](std::string& b) {
         bool first = true;
         const auto size = static_cast<std::int64_t>(b.size());
         ForEachCue(b, [&](std::size_t at) {
           if (first) PutLE<std::int64_t>(reinterpret_cast<std::uint8_t*>(b.data()) + at + 8, size + 20);
           first = false;
         });
       }},
      {"cue list magic damaged",
       [](std::string& b) {
         const std::int64_t at = OffsetOf(b, cTagCueingData);
         if (at > 0 && at + 8 < static_cast<std::int64_t>(b.size())) b[static_cast<std::size_t>(at) + 8] = 0;
       }},
      {"patient information pointing into a data block", [](std::string& b) { SetOffset(b, cTagPatientInfo, 10240); }},
      // An ECG item out of time order (an index built from the blocks must not be taken as it
      // comes), and one after a gap (in order: the index is taken).
      {"ECG item starting inside the one before", [](std::string& b) { ShiftItemTime(b, cDataIdEcg, 3, -10); }},
      {"ECG item starting after a gap", [](std::string& b) { ShiftItemTime(b, cDataIdEcg, 3, 25); }},
      {"blocks 1 and 2 swapped",
       [](std::string& b) {
         if (b.size() < 4 * 10240) return;
         std::string one = b.substr(2 * 10240, 10240);
         b.replace(2 * 10240, 10240, b.substr(3 * 10240, 10240));
         b.replace(3 * 10240, 10240, one);
       }},
  };
  return d;
}

class RecordingUpdateTest : public ::testing::Test {
 protected:
  TTempDir fDir{"recupdate"};
};

// Every damage over recordings with and without a cue index, through every update kind: refused
// with the file byte-identical, or done with both readers seeing the same data as before and the
// edit in place.
TEST_F(RecordingUpdateTest, DamagedRecordingsAreRefusedUntouchedOrUpdatedWithoutChangingTheirData) {
  const TGeneratedRecording bases[] = {GenerateRecordingIn(fDir, "bip3", 20, 3, true),
                                       GenerateRecordingIn(fDir, "bip3", 20, 4, false),
                                       GenerateRecordingIn(fDir, "mono12-adpcm", 12, 5, false)};
  int refused = 0, done = 0;
  for (const TGeneratedRecording& base : bases) {
    const std::string original = ReadBytes(base.Path);
    for (const TDamage& damage : Damages()) {
      std::string damaged = original;
      damage.Apply(damaged);
      for (const TUpdateKind kind : cUpdateKinds) {
        SCOPED_TRACE(base.Path + " / " + damage.Name + " / " + KindName(kind));
        const std::string path = fDir.File("case.kvf");
        WriteBytes(path, damaged);
        const TReaderView before = ViewOf(path);
        std::string error;
        const bool ok = RunUpdate(path, kind, error);
        const std::string after = ReadBytes(path);
        if (!ok) {
          ++refused;
          EXPECT_EQ(after, damaged) << "a refused update changed the file: " << error;
          // The record file's refusal names the file. (The library writes its own to the debug
          // output of its own copy of the foundation, which this process does not capture.)
          if (error != "not opened" && error != "library write failed") {
            EXPECT_NE(error.find(path), std::string::npos) << error;
          }
          continue;
        }
        ++done;
        const TReaderView now = ViewOf(path);
        std::string what;
        EXPECT_TRUE(before.SameAs(now, what)) << "an update changed what readers see: " << what;
        if (now.Opened && kind != TUpdateKind::ukRecBuildIndex) {
          TKvfcRecordFile f(path, TRecordFileMode::rfmRead);
          if (kind == TUpdateKind::ukRecPatient || kind == TUpdateKind::ukLibPatient) {
            EXPECT_EQ(f.PatientInfo().Name(), u"Оновлений Пацієнт");
          }
          if (kind == TUpdateKind::ukRecConclusion || kind == TUpdateKind::ukLibConclusion) {
            EXPECT_EQ(f.Conclusion(), u"Висновок після оновлення");
          }
        }
      }
    }
  }
  // Both outcomes occur: the undamaged parts of the table are updated, the damaged refused.
  EXPECT_GT(refused, 0);
  EXPECT_GT(done, 0);
  std::printf("damaged updates: %d refused, %d done\n", refused, done);
}

// The update of an intact recording (with and without a cue index) is done and keeps its data.
TEST_F(RecordingUpdateTest, IntactRecordingsAreUpdatedThroughEveryKind) {
  for (const bool indexed : {true, false}) {
    const TGeneratedRecording base = GenerateRecordingIn(fDir, "mono12-m1", 15, 7, indexed);
    const std::string original = ReadBytes(base.Path);
    for (const TUpdateKind kind : cUpdateKinds) {
      SCOPED_TRACE(std::string(KindName(kind)) + (indexed ? " indexed" : " without index"));
      WriteBytes(base.Path, original);
      const TReaderView before = ViewOf(base.Path);
      std::string error, what;
      ASSERT_TRUE(RunUpdate(base.Path, kind, error)) << error;
      EXPECT_TRUE(before.SameAs(ViewOf(base.Path), what)) << what;
      EXPECT_EQ(before.Length, base.Expected.Length);
    }
  }
}

TEST_F(RecordingUpdateTest, SeekTableCountZeroIsRefusedNamingTheTag) {
  const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 60, 1, true);
  std::string bytes = ReadBytes(g.Path);
  bytes[22] = 0;
  WriteBytes(g.Path, bytes);
  try {
    TKvfcRecordFile f(g.Path, TRecordFileMode::rfmUpdate);
    f.SetFlip(true);
    f.Close();
    FAIL() << "the update was done";
  } catch (const ERecordFileError& e) {
    EXPECT_NE(std::string(e.what()).find(g.Path), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("tag 5 (ECG information) is missing from the index"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(ReadBytes(g.Path), bytes);
}

TEST_F(RecordingUpdateTest, HugeOffsetOfTheEcgInformationIsRefusedThroughBothPaths) {
  const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 60, 1, false);
  std::string bytes = ReadBytes(g.Path);
  PutLE<std::int64_t>(reinterpret_cast<std::uint8_t*>(bytes.data()) + 33, std::numeric_limits<std::int64_t>::max());
  ASSERT_EQ(static_cast<std::uint8_t>(bytes[32]), cTagEcgInfo);
  WriteBytes(g.Path, bytes);
  std::string error;
  EXPECT_FALSE(RunUpdate(g.Path, TUpdateKind::ukRecPatient, error));
  EXPECT_NE(error.find("tag 5 (ECG information) at offset 9223372036854775807 is damaged"), std::string::npos) << error;
  // The library reports the failure: SetConclusion returns -1 (and its debug line names the file).
  EXPECT_FALSE(RunUpdate(g.Path, TUpdateKind::ukLibConclusion, error));
  EXPECT_EQ(error, "library write failed");
  EXPECT_EQ(ReadBytes(g.Path), bytes);
}

// A FIFO with a recording's name is refused at once by every open path, never waited on.
TEST_F(RecordingUpdateTest, FifoIsRefusedWithoutWaiting) {
  const std::string fifo = fDir.File("x.kvf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const TRecordFileMode mode : {TRecordFileMode::rfmRead, TRecordFileMode::rfmUpdate}) {
    try {
      TKvfcRecordFile f(fifo, mode);
      FAIL() << "a FIFO opened";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find("Not a regular file"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(fifo), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(TFileStream(fifo, TFileMode::fmOpenRead), EFOpenError);
  EXPECT_EQ(OpenKvfFile(Utf8ToUtf16(fifo).c_str()), 0u);
}

// Items that all claim times near 2^31 cannot be held by the file: opening ends at once with an
// error naming an item and its time, instead of offering two billion samples of filler.
TEST_F(RecordingUpdateTest, ItemTimesBeyondTheFileAreAnError) {
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "without index");
    const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 20, 2, indexed);
    std::string bytes = ReadBytes(g.Path);
    Damages()[14].Apply(bytes);
    ASSERT_STREQ(Damages()[14].Name, "huge item times");
    WriteBytes(g.Path, bytes);
    try {
      TKvfcRecordFile f(g.Path, TRecordFileMode::rfmRead);
      FAIL() << "opened with length " << f.EcgLength();
    } catch (const ERecordFileError& e) {
      EXPECT_NE(std::string(e.what()).find("beyond what a file of"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(g.Path), std::string::npos) << e.what();
    }
    EXPECT_EQ(OpenKvfFile(Utf8ToUtf16(g.Path).c_str()), 0u);
  }
}

// A file too short to hold a header is an error by name, never a default header.
TEST_F(RecordingUpdateTest, FileShorterThanTheHeaderIsAnError) {
  const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 10, 1, true);
  const std::string bytes = ReadBytes(g.Path);
  for (const std::size_t size : {std::size_t{0}, std::size_t{15}, std::size_t{4000}}) {
    WriteBytes(g.Path, bytes.substr(0, size));
    for (const TRecordFileMode mode : {TRecordFileMode::rfmRead, TRecordFileMode::rfmUpdate}) {
      try {
        TKvfcRecordFile f(g.Path, mode);
        FAIL() << size << " bytes opened";
      } catch (const ERecordingError& e) {
        if (size >= 15) {
          EXPECT_NE(std::string(e.what()).find("Recording header incomplete"), std::string::npos) << e.what();
        }
      }
    }
    EXPECT_EQ(ReadBytes(g.Path).size(), size);
  }
}

// A cue index over ECG items in a file whose ECG information gives no channels names the tag,
// its offset and the index.
TEST_F(RecordingUpdateTest, NoChannelsNamesTheTagAndOffset) {
  const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 10, 1, true);
  std::string bytes = ReadBytes(g.Path);
  const std::int64_t at = OffsetOf(bytes, cTagEcgInfo);
  bytes[static_cast<std::size_t>(at) + 9] = 0;
  WriteBytes(g.Path, bytes);
  try {
    TKvfcRecordFile f(g.Path, TRecordFileMode::rfmRead);
    FAIL() << "opened";
  } catch (const ERecordFileError& e) {
    EXPECT_NE(std::string(e.what()).find("ECG information tag (5) at offset " + std::to_string(at)), std::string::npos)
        << e.what();
  }
}

// ---- several processes ----

std::string HelperPath() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "recording_update_writer").string();
}

// Three writer processes (patient name through the record file, patient id code through the
// library, conclusion through the library), 100 rounds each: every writer finds its own last edit
// after every round, the length never changes, and the file ends with every writer's last edit.
TEST_F(RecordingUpdateTest, ThreeWriterProcessesLoseNoEditAndNeverCutTheRecording) {
  const TGeneratedRecording g = GenerateRecordingIn(fDir, "bip3", 60, 9, true);
  const std::string length = std::to_string(g.Expected.Length);
  const char* const kinds[] = {"rec-name", "lib-idcode", "lib-conclusion"};
  std::vector<pid_t> pids;
  for (const char* kind : kinds) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      const std::string helper = HelperPath();
      ::execl(helper.c_str(), helper.c_str(), g.Path.c_str(), kind, "100", length.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pids.push_back(pid);
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(pids[i], &status, 0), pids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << kinds[i] << " status " << status;
  }
  TKvfcRecordFile f(g.Path, TRecordFileMode::rfmRead);
  EXPECT_EQ(f.EcgLength(), g.Expected.Length);
  EXPECT_EQ(f.PatientInfo().Name(), u"rec-name 99");
  EXPECT_EQ(f.PatientInfo().IdCode(), u"lib-idcode 99");
  EXPECT_EQ(f.Conclusion(), u"lib-conclusion 99");
  for (int c = 0; c < 3; ++c) EXPECT_EQ(f.GetEcgChannelBuf(c, 0, g.Expected.Length), g.Expected.Ecg[c]) << c;
}

}  // namespace
}  // namespace vl::test
