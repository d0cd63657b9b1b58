/*
 * Plays the recorder's end of a framed protocol in memory. Bytes given to Receive are collected
 * until a whole frame passes its header sum and CRC; Answer then turns the payload into a reply
 * and a transcript line, and Send applies a matching fault rule, frames the reply and hands it to
 * the deliver callback. A delayed delete takes another path: a thread started on demand empties
 * the files and sends the answer later. Requests, events and that thread share the state under
 * fMutex, which stays locked while the callback runs.
 */
#include "tests/peers/recorder_sim/recorder_sim.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "foundation/DateTimeUtil.h"

namespace vl::test {
namespace {

using TBytes = TRecorderSim::TBytes;

using sim::Hex2;
using sim::Put16;
using sim::Put32;

// Reads two bytes, low byte first, without a range check, so the caller must know that aAt + 1
// lies inside aIn.
unsigned Get16(const TBytes& aIn, std::size_t aAt) { return aIn[aAt] | (aIn[aAt + 1] << 8); }
std::uint32_t Get32(const std::uint8_t* aIn, std::size_t aAt) {
  // The top byte is widened to unsigned before its shift, because as a promoted int a value of
  // 0x80 or more would be shifted into the sign bit.
  return aIn[aAt] | (aIn[aAt + 1] << 8) | (aIn[aAt + 2] << 16) | (static_cast<std::uint32_t>(aIn[aAt + 3]) << 24);
}
std::uint32_t Get32(const TBytes& aIn, std::size_t aAt) { return Get32(aIn.data(), aAt); }

// MPEG-2 CRC tables, most significant bit first: Tables[0][i] is the register change that byte i
// makes; Tables[n][i] the change once n zero bytes more have followed it, so eight bytes are
// taken at a time.
using TCrcTables = std::uint32_t[8][256];
const TCrcTables& CrcTables() {
  static TCrcTables tables;
  // The initialiser of a function-local static runs once, even when threads race to it, so the
  // tables are filled before a caller gets them.
  static const bool made = [] {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      // Divides one byte bit by bit by the polynomial. For i = 1 the bit reaches the top after
      // seven shifts and the eighth shifts it out, so tables[0][1] is 0x04C11DB7.
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      tables[0][i] = c;
    }
    // Each further table pushes one more zero byte through the register, so it is built from the
    // one before and the order of n matters.
    for (int n = 1; n < 8; ++n)
      for (std::uint32_t i = 0; i < 256; ++i) tables[n][i] = (tables[n - 1][i] << 8) ^ tables[0][tables[n - 1][i] >> 24];
    return true;
  }();
  (void)made;
  return tables;
}

// The short answer that carries just a code. The delete paths treat 0x11 as success; 0x01 and 0x02
// are used here for requests that are not carried out.
TBytes Result(std::uint8_t aCode) { return TBytes{0xB3, aCode}; }

void PutDateTime(TBytes& aOut, double aTime) {
  TDateTimeParts p;
  // A time that cannot be decoded is sent as the default parts, so the field keeps its seven bytes
  // and what follows it does not move.
  if (!TryDecodeDateTime(aTime, p)) p = TDateTimeParts{};
  aOut.push_back(static_cast<std::uint8_t>(p.Day));
  aOut.push_back(static_cast<std::uint8_t>(p.Month));
  Put16(aOut, static_cast<unsigned>(p.Year));
  aOut.push_back(static_cast<std::uint8_t>(p.Hour));
  aOut.push_back(static_cast<std::uint8_t>(p.Minute));
  aOut.push_back(static_cast<std::uint8_t>(p.Second));
}

}  // namespace

std::uint32_t TRecorderSim::Crc32(const std::uint8_t* aData, std::size_t aSize) {
  // The register starts with all bits set and is returned without a final inversion. Send starts
  // its chained calculation from the same value, so both ways give the same CRC.
  return Crc32Update(0xFFFFFFFFu, aData, aSize);
}

namespace {

// The register after aCount zero bytes more, byte by byte.
std::uint32_t AfterZeros(std::uint32_t aCrc, int aCount) {
  const std::uint32_t* table = CrcTables()[0];
  // One step multiplies the register by x^8 modulo the polynomial: the byte shifted out at the top
  // picks the change that is XORed in.
  for (int i = 0; i < aCount; ++i) aCrc = (aCrc << 8) ^ table[aCrc >> 24];
  return aCrc;
}

#if defined(__x86_64__)
// Set for x86-64 builds only; elsewhere Crc32Update does all its work with the byte tables and
// gets the same result.
#define VL_SIM_FOLDING 1

// Sixteen bytes in the order they enter the register, the first at the top of a 128-bit number:
// the first word's high byte, ..., the last word's low byte.
__attribute__((target("pclmul,ssse3"))) inline __m128i SimLoad(const std::uint8_t* aAt) {
  // Reverses the order of the four words but not the bytes within them: source byte 3, the high
  // byte of the first word, lands in the topmost position.
  const __m128i order = _mm_setr_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(aAt)), order);
}

// aAcc * x^n + aNext modulo the polynomial, with aK = (x^(n+64) mod P, x^n mod P): each half of
// aAcc times its remainder.
__attribute__((target("pclmul,ssse3"))) inline __m128i SimFold(__m128i aAcc, __m128i aK, __m128i aNext) {
  // Selector 0x11 multiplies the two high halves and 0x00 the two low ones. A 64-bit half times a
  // 32-bit remainder has a degree of at most 94, so the sum fits in 128 bits without being
  // reduced.
  const __m128i hi = _mm_clmulepi64_si128(aAcc, aK, 0x11);
  const __m128i lo = _mm_clmulepi64_si128(aAcc, aK, 0x00);
  return _mm_xor_si128(aNext, _mm_xor_si128(hi, lo));
}

// x^aBits mod P for aBits a multiple of 8 (at least 32): the byte tables from x^32 on.
std::uint64_t SimPower(int aBits) { return AfterZeros(0x04C11DB7u, aBits / 8 - 4); }

// Four groups of 16 bytes folded side by side over aSize bytes (a multiple of 16, at least 64),
// then the one remaining 128-bit number through the byte tables from a zero register.
__attribute__((target("pclmul,ssse3"))) std::uint32_t SimCrcFolded(std::uint32_t aCrc, const std::uint8_t* aData,
                                                                   std::size_t aSize) {
  // Four groups of 128 bits advance together, so each fold there skips 512 bits; joining
  // neighbouring groups skips 128. The second number of each pair is for the high half, which
  // stands 64 bits further up. SimPower(512) runs 60 zero bytes on from x^32.
  static const std::uint64_t k4[2] = {SimPower(512), SimPower(576)};
  static const std::uint64_t k1[2] = {SimPower(128), SimPower(192)};
  const __m128i by4 = _mm_set_epi64x(static_cast<long long>(k4[1]), static_cast<long long>(k4[0]));
  const __m128i by1 = _mm_set_epi64x(static_cast<long long>(k1[1]), static_cast<long long>(k1[0]));
  __m128i g[4];
  for (int i = 0; i < 4; ++i) g[i] = SimLoad(aData + 16 * i);
  // The incoming register is XORed into the first four bytes to enter, which has the same effect
  // as starting with it. That is why the last reduction begins at zero.
  g[0] = _mm_xor_si128(g[0], _mm_set_epi32(static_cast<int>(aCrc), 0, 0, 0));
  std::size_t at = 64;
  for (; at + 64 <= aSize; at += 64)
    for (int i = 0; i < 4; ++i) g[i] = SimFold(g[i], by4, SimLoad(aData + at + 16 * i));
  __m128i acc = g[0];
  // Joins the groups oldest first; each fold moves what is gathered so far 16 bytes on, to line up
  // with the next group.
  for (int i = 1; i < 4; ++i) acc = SimFold(acc, by1, g[i]);
  // Takes the 16-byte blocks left over from the 64-byte steps, for example two of them when aSize
  // is 96.
  for (; at < aSize; at += 16) acc = SimFold(acc, by1, SimLoad(aData + at));
  std::uint8_t bytes[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes), acc);
  const std::uint32_t* table = CrcTables()[0];
  std::uint32_t crc = 0;
  // The store puts the lowest byte first, so counting down from 15 feeds the bytes in the order
  // they enter the register.
  for (int i = 15; i >= 0; --i) crc = (crc << 8) ^ table[((crc >> 24) ^ bytes[i]) & 0xFF];
  return crc;
}

bool SimCanFold() {
  // Asked at run time, because the folding functions are compiled for instructions the rest of the
  // build does not presume; running them on a processor without these would stop the program.
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
  return can;
}
#endif

}  // namespace

// Continues a CRC from aCrc, so data can be given in pieces. Each piece but the last must be a
// multiple of four bytes long, since a shorter tail is filled up with zeros as if the data ended
// there.
std::uint32_t TRecorderSim::Crc32Update(std::uint32_t aCrc, const std::uint8_t* aData, std::size_t aSize) {
#ifdef VL_SIM_FOLDING
  if (aSize >= 64 && SimCanFold()) {
    // Folds whole 16-byte blocks and leaves the rest to the tables: of 100 bytes, 96 are folded
    // and 4 remain. The cut falls between words, so the byte order within a word is kept.
    const std::size_t whole = aSize / 16 * 16;
    aCrc = SimCrcFolded(aCrc, aData, whole);
    aData += whole;
    aSize -= whole;
  }
#endif
  // Each little-endian word enters most significant byte first; a short tail is zero-filled at
  // the top of its word, so its missing bytes lead.
  const TCrcTables& t = CrcTables();
  const std::uint32_t* table = t[0];
  std::uint32_t crc = aCrc;
  std::size_t at = 0;
  // A whole word, its high byte first, is the register XOR the word's value.
  for (; at + 8 <= aSize; at += 8) {
    const std::uint32_t a = crc ^ Get32(aData, at), b = Get32(aData, at + 4);
    // The byte that enters first has seven more behind it and so uses t[7]; the last one, the low
    // byte of b, has none and uses t[0].
    crc = t[7][a >> 24] ^ t[6][(a >> 16) & 0xFF] ^ t[5][(a >> 8) & 0xFF] ^ t[4][a & 0xFF] ^ t[3][b >> 24] ^
          t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
  }
  for (; at < aSize; at += 4) {
    // With two bytes left, b0 and b1, the group is b0 b1 0 0 and enters as 0, 0, b1, b0.
    std::uint8_t group[4] = {0, 0, 0, 0};
    std::memcpy(group, aData + at, std::min<std::size_t>(4, aSize - at));
    for (int k = 3; k >= 0; --k) crc = (crc << 8) ^ table[((crc >> 24) ^ group[k]) & 0xFF];
  }
  return crc;
}

namespace {

// The seven header bytes of a frame carrying aPayloadSize bytes.
void PutHeader(std::uint8_t* aHead, std::size_t aPayloadSize, std::uint8_t aClassMode) {
  // The length counts the whole frame: 7 header bytes, the payload and 4 CRC bytes. A payload of 2
  // gives 13, and with class 42 the header is 10 01 0D 00 07 2A and the sum 4F. The field has two
  // bytes, so it can describe a payload of at most 65524.
  const std::size_t length = aPayloadSize + 11;
  aHead[0] = 0x10;
  aHead[1] = 0x01;
  aHead[2] = static_cast<std::uint8_t>(length);
  aHead[3] = static_cast<std::uint8_t>(length >> 8);
  // The offset of the payload in the frame; Receive takes the same byte of a request to find where
  // its payload begins.
  aHead[4] = 7;
  aHead[5] = aClassMode;
  std::uint8_t sum = 0;
  for (int i = 0; i < 6; ++i) sum = static_cast<std::uint8_t>(sum + aHead[i]);
  aHead[6] = sum;
}

// Frames an answer: in place when it has the room for the header in front, else by a copy.
TBytes FrameAnswer(TBytes aBytes, std::size_t aAt, std::uint8_t aClassMode, bool aCrc320) {
  if (aAt != TRecorderSim::cHeadRoom) {
    const TBytes payload(aBytes.begin() + static_cast<std::ptrdiff_t>(aAt), aBytes.end());
    return TRecorderSim::MakeFrame(payload, aClassMode, aCrc320);
  }
  PutHeader(aBytes.data(), aBytes.size() - aAt, aClassMode);
  // The CRC covers header and payload, so it can be appended only once both are final.
  Put32(aBytes, aCrc320 ? 0 : TRecorderSim::Crc32(aBytes.data(), aBytes.size()));
  return aBytes;
}

}  // namespace

TBytes TRecorderSim::MakeFrame(const TBytes& aPayload, std::uint8_t aClassMode, bool aCrc320) {
  TBytes frame(7);
  frame.reserve(aPayload.size() + 11);
  PutHeader(frame.data(), aPayload.size(), aClassMode);
  frame.insert(frame.end(), aPayload.begin(), aPayload.end());
  Put32(frame, aCrc320 ? 0 : Crc32(frame.data(), frame.size()));
  return frame;
}

// LocalNow is a replaceable function, so a test can put its own time behind the simulated clock;
// by default it asks Now().
TRecorderSim::TRecorderSim(TDeliver aDeliver) : LocalNow([] { return Now(); }), fDeliver(std::move(aDeliver)) {}

TRecorderSim::~TRecorderSim() {
  {
    // The flag is set under the mutex so that DelayLoop cannot test it and then fall asleep past
    // the notification. The join comes after the lock is released, as the loop needs the mutex to
    // finish. Answers still waiting are dropped.
    std::lock_guard lock(fMutex);
    fStopping = true;
  }
  fDelayCv.notify_all();
  if (fDelayThread.joinable()) fDelayThread.join();
}

// Holds the mutex except while it waits. After each wake-up it starts over, because the wake-up
// may mean a stop, a new entry or nothing at all, and the earliest entry may have changed.
void TRecorderSim::DelayLoop() {
  std::unique_lock lock(fMutex);
  while (!fStopping) {
    if (fDelayed.empty()) {
      fDelayCv.wait(lock);
      continue;
    }
    const auto next = std::min_element(fDelayed.begin(), fDelayed.end(),
                                       [](const TDelayed& a, const TDelayed& b) { return a.At < b.At; });
    if (std::chrono::steady_clock::now() < next->At) {
      fDelayCv.wait_until(lock, next->At);
      continue;
    }
    // Moved out before the erase, which destroys the element and ends the iterator's use.
    TDelayed due = std::move(*next);
    fDelayed.erase(next);
    // Delete-all empties the flash when it answers success.
    if (due.Key == "1A 5A" && due.Payload.size() == 2 && due.Payload[1] == 0x11) Files.clear();
    // Fault rules are looked up and counted now, when the answer is due, not when the request came
    // in.
    Send(std::move(due.Payload), due.Key, due.Key);
  }
}

void TRecorderSim::AddFault(const TFaultRule& aRule) {
  std::lock_guard lock(fMutex);
  // Order counts: when several rules fit a request, FaultFor takes the one added first.
  fFaults.push_back(aRule);
}

void TRecorderSim::ResetFaults() {
  std::lock_guard lock(fMutex);
  fFaults.clear();
  // The ordinals start at 1 again with the next answer. Frames already put aside in fLate or fHeld
  // are kept.
  fCounts.clear();
  fUnplugged = false;
}

std::vector<std::string> TRecorderSim::Transcript() const {
  std::lock_guard lock(fMutex);
  return fTranscript;
}
void TRecorderSim::ClearTranscript() {
  std::lock_guard lock(fMutex);
  fTranscript.clear();
}
std::vector<TRecorderSim::TFile> TRecorderSim::FilesNow() const {
  std::lock_guard lock(fMutex);
  return Files;
}

// Accepts the stream cut up in whatever way: an incomplete frame stays in fInput until a later
// call completes it, and one call may answer several frames.
void TRecorderSim::Receive(const std::uint8_t* aData, std::size_t aSize) {
  std::lock_guard lock(fMutex);
  fInput.insert(fInput.end(), aData, aData + aSize);
  for (;;) {
    // Find a frame: start byte, header sum, whole length, CRC.
    const auto start = std::find(fInput.begin(), fInput.end(), std::uint8_t{0x10});
    // Drops what precedes the start byte; without a start byte the whole input goes.
    fInput.erase(fInput.begin(), start);
    if (fInput.size() < 7) return;
    std::uint8_t sum = 0;
    for (int i = 0; i < 6; ++i) sum = static_cast<std::uint8_t>(sum + fInput[i]);
    const std::size_t length = Get16(fInput, 2);
    if (sum != fInput[6] || length < 12) {
      // Only one byte is dropped, because this 0x10 may have been data and the true start may lie
      // within the bytes just examined. A length under 12 has no room for a payload byte beside
      // the 11 of framing.
      fInput.erase(fInput.begin());
      continue;
    }
    if (fInput.size() < length) return;
    const std::uint32_t crc = Get32(fInput, length - 4);
    const bool crcOk = crc == (Crc320 ? 0 : Crc32(fInput.data(), length - 4));
    TBytes payload(fInput.begin() + fInput[4], fInput.begin() + static_cast<std::ptrdiff_t>(length - 4));
    // A whole frame with a wrong CRC is removed without an answer or a transcript line, much as if
    // it had been lost on the way.
    fInput.erase(fInput.begin(), fInput.begin() + static_cast<std::ptrdiff_t>(length));
    if (!crcOk || payload.empty()) continue;
    std::string key, text;
    TAnswer answer = Answer(payload, key, text);
    // Recorded before sending, so the transcript also shows requests whose answer is delayed, left
    // out or suppressed by a fault.
    fTranscript.push_back(text);
    if (answer.Size() > 0) Send(std::move(answer), key, text);
  }
}

void TRecorderSim::SendEvent(std::uint8_t aType) {
  std::lock_guard lock(fMutex);
  if (fUnplugged) return;
  // An event passes no fault rule and moves no counter, but Push still puts a held frame in front
  // of it.
  Push(MakeFrame(TBytes{0xA8, aType}, 42, Crc320), false);
}

void TRecorderSim::DeliverLate() {
  std::lock_guard lock(fMutex);
  for (const auto& frame : fLate) Push(frame, false);
  fLate.clear();
}

// Picks the fault for one answer. A rule matches by the exact key, or by a longer key that begins
// the transcript text: "C8 2" fits the request for file 2, and also "C8 21". The pointer goes into
// fFaults, so the mutex must stay held while it is used.
const TRecorderSim::TFaultRule* TRecorderSim::FaultFor(const std::string& aKey, const std::string& aText) {
  // Counts the request under aCountKey (once per request) and returns its ordinal there.
  std::vector<std::string> seen;
  const auto count = [&](const std::string& aCountKey) {
    const bool again = std::find(seen.begin(), seen.end(), aCountKey) != seen.end();
    if (!again) seen.push_back(aCountKey);
    for (auto& [key, n] : fCounts)
      if (key == aCountKey) return again ? n : ++n;
    fCounts.push_back({aCountKey, 1});
    return 1;
  };
  const int n = count(aKey);
  const TFaultRule* found = nullptr;
  for (const auto& rule : fFaults) {
    int ordinal = 0;
    if (rule.Key == aKey)
      ordinal = n;
    else if (rule.Key.size() > aKey.size() && aText.starts_with(rule.Key))
      ordinal = count(rule.Key);
    else
      continue;
    // Ordinal 0 hits every time, another value just that occurrence. The loop goes on after a hit,
    // so the counters of later rules keep up.
    if (!found && (rule.Ordinal == 0 || rule.Ordinal == ordinal)) found = &rule;
  }
  return found;
}

void TRecorderSim::Push(const TBytes& aFrame, bool aSplit) {
  // A frame held back by fMerged goes out in one delivery with the next frame, whatever that is; a
  // split is not applied then.
  if (!fHeld.empty()) {
    TBytes both = fHeld;
    fHeld.clear();
    both.insert(both.end(), aFrame.begin(), aFrame.end());
    fDeliver(both.data(), both.size());
    return;
  }
  if (aSplit) {
    for (std::uint8_t b : aFrame) fDeliver(&b, 1);
    return;
  }
  fDeliver(aFrame.data(), aFrame.size());
}

void TRecorderSim::Send(TAnswer aAnswer, const std::string& aKey, const std::string& aText) {
  // Once unplugged, answers vanish before they are counted for the fault rules, until ResetFaults.
  if (fUnplugged) return;
  const TFaultRule* rule = FaultFor(aKey, aText);
  std::uint8_t classMode = 42;
  TBytes& bytes = aAnswer.Bytes;
  const std::size_t at = aAnswer.At;
  // The fast path needs an unaltered frame that goes out alone: a fault may change its bytes, and
  // a held frame has to be joined to it in Push. The receiver gets this frame in up to three
  // deliveries.
  if (aAnswer.Tail && !rule && fHeld.empty() && at == cHeadRoom && bytes.size() == cHeadRoom + 1) {
    // Head and type byte are two whole words: the CRC goes on over the data where it lies.
    PutHeader(bytes.data(), aAnswer.Size(), classMode);
    const std::uint32_t crc =
        Crc320 ? 0 : Crc32Update(Crc32Update(0xFFFFFFFFu, bytes.data(), bytes.size()), aAnswer.Tail, aAnswer.TailSize);
    std::uint8_t sum[4];
    for (int i = 0; i < 4; ++i) sum[i] = static_cast<std::uint8_t>(crc >> (8 * i));
    fDeliver(bytes.data(), bytes.size());
    if (aAnswer.TailSize > 0) fDeliver(aAnswer.Tail, aAnswer.TailSize);
    fDeliver(sum, sizeof sum);
    return;
  }
  if (aAnswer.Tail) {
    // A fault works on the whole frame: copy the data in.
    bytes.insert(bytes.end(), aAnswer.Tail, aAnswer.Tail + aAnswer.TailSize);
    aAnswer.Tail = nullptr;
    aAnswer.TailSize = 0;
  }
  // These faults act before framing, so header and CRC agree with the altered content and the
  // receiver sees a well-formed frame with the wrong meaning. fShortData keeps the type byte and
  // at most ShortBytes of data: 10 leaves 11 bytes.
  if (rule) {
    switch (rule->Fault) {
      case TFault::fNoAnswer: return;
      case TFault::fUnplug: fUnplugged = true; return;
      case TFault::fWrongType: bytes[at] = 0x42; break;
      case TFault::fWrongClass: classMode = 0x2B; break;
      case TFault::fShortData:
        if (bytes[at] == 0xAE) bytes.resize(std::min(bytes.size(), at + 1 + rule->ShortBytes));
        break;
      default: break;
    }
  }
  TBytes frame = FrameAnswer(std::move(bytes), at, classMode, Crc320);
  // These act on the finished frame, so the damage shows in its checks, or the delivery is put
  // off. The request has taken effect either way.
  if (rule) {
    switch (rule->Fault) {
      case TFault::fBadCrc: frame.back() ^= 0x5A; break;
      case TFault::fBadHeader: frame[6] ^= 0x01; break;
      case TFault::fGarbage: frame.insert(frame.begin(), {0x01, 0x02, 0x03, 0x04, 0x05}); break;
      case TFault::fLate: fLate.push_back(frame); return;
      case TFault::fMerged: fHeld = frame; return;
      default: break;
    }
  }
  Push(frame, rule && rule->Fault == TFault::fSplit);
}

// Carries out one request and fills in its fault key and transcript text. An empty answer means
// nothing is sent now. The payload must not be empty, which Receive has checked.
TRecorderSim::TAnswer TRecorderSim::Answer(const TBytes& aPayload, std::string& aKey, std::string& aText) {
  const std::uint8_t type = aPayload[0];
  aKey = Hex2(type);
  aText = aKey;
  // Reading past the end gives 0, so a short request needs no length check of its own in the cases
  // that read through this.
  const auto at = [&](std::size_t aIndex) -> std::uint8_t { return aIndex < aPayload.size() ? aPayload[aIndex] : 0; };
  const auto fileIndex = [&](const std::string& aName) -> int {
    for (std::size_t i = 0; i < Files.size(); ++i)
      if (Files[i].Name == aName) return static_cast<int>(i);
    return -1;
  };
  switch (type) {
    case 0x1A: {
      const unsigned code = at(1) | (at(2) << 8);
      aKey += " " + Hex2(code);
      aText = aKey;
      switch (code) {
        case 0x69: {
          TBytes a = {0xA5};
          // Names travel in a fixed field of 32 bytes, cut or filled up with zeros, so the fields
          // behind it stay in place.
          TBytes name(32, 0);
          std::copy_n(ModelName.begin(), std::min<std::size_t>(32, ModelName.size()), name.begin());
          a.insert(a.end(), name.begin(), name.end());
          Put16(a, Model);
          a.push_back(1);
          Put32(a, Serial);
          Put16(a, 0x0102);
          a.push_back(3);
          a.insert(a.end(), {1, 6, 0xE8, 0x07});
          Put16(a, 0x0201);
          a.push_back(1);
          a.push_back(7);
          return a;
        }
        case 0x6B: {
          TBytes a = {0xA7};
          TBytes t;
          // Times count in days, hence the division: an offset of 3600 seconds adds 1/24 of a day.
          PutDateTime(t, LocalNow() + static_cast<double>(ClockOffsetSeconds) / 86400.0);
          a.insert(a.end(), t.begin(), t.end());
          a.insert(a.end(), {0x19, 0x04, 1, 30, 1, 0x3C, 0});
          return a;
        }
        case 0x6A: {
          TBytes a = {0xA6};
          Put16(a, BatteryVoltage);
          a.push_back(BatteryCharged);
          a.push_back(BatteryStatus);
          return a;
        }
        case 0x6C: return TBytes{0xAF, OperationMode};
        case 0x50: {
          TBytes a = {0xC0};
          a.insert(a.end(), RecordingState.begin(), RecordingState.end());
          return a;
        }
        case 0x51: {
          TBytes a = {0xC1};
          a.insert(a.end(), EcgParams.begin(), EcgParams.end());
          return a;
        }
        case 0x5B: {
          TBytes a = {0xCA};
          a.insert(a.end(), HolterParams.begin(), HolterParams.end());
          return a;
        }
        case 0x53: {
          // A stored patient message still has its type byte, since C3 keeps the whole payload,
          // and is returned as it came; the fixed answer serves until one is stored.
          if (!PatientMessage.empty()) return PatientMessage;
          TBytes a = {0xC3, 1, 1, 0x6C, 0x07, 0, 0, 0, 0, 0};
          for (int i = 0; i < 7; ++i) Put16(a, 0);
          return a;
        }
        case 0x55: {
          TBytes a = {0xC5};
          std::uint64_t used = 0;
          for (const auto& f : Files) used += f.Data.size();
          // Two 64-bit numbers, low byte first: a fixed capacity of 2^30 bytes and what the files
          // leave of it. With 1000 bytes stored the second is 1073740824.
          for (int i = 0; i < 8; ++i) a.push_back(static_cast<std::uint8_t>((1ull << 30) >> (8 * i)));
          for (int i = 0; i < 8; ++i) a.push_back(static_cast<std::uint8_t>(((1ull << 30) - used) >> (8 * i)));
          Put32(a, static_cast<std::uint32_t>(Files.size()));
          return a;
        }
        case 0x5A:
          if (DeleteDelay.count() > 0) {
            // Erasing takes a while: the answer follows from the delay thread.
            fDelayed.push_back({std::chrono::steady_clock::now() + DeleteDelay, Result(DeleteResult), aKey});
            // The thread is started by the first delayed delete and then reused. It cannot go to
            // work before this request is finished, because Receive holds the mutex. Until the
            // answer is due the files can still be listed and read.
            if (!fDelayThread.joinable()) fDelayThread = std::thread([this] { DelayLoop(); });
            fDelayCv.notify_all();
            return {};
          }
          if (DeleteResult == 0x11) Files.clear();
          return Result(DeleteResult);
        case 0x71: case 0x73: case 0x76: case 0x77: case 0x79: return Bootloader.Command(code);
        default: return Result(0x11);  // stop and power off
      }
    }
    case 0xA7: {  // the clock set: keep the offset to the local time
      TDateTimeParts p;
      p.Day = at(1);
      p.Month = at(2);
      p.Year = at(3) | (at(4) << 8);
      p.Hour = at(5);
      p.Minute = at(6);
      p.Second = at(7);
      double t = 0;
      // A date that cannot be encoded is refused and leaves the clock as it was.
      if (!TryEncodeDateTime(p, t)) return Result(0x02);
      // Only the distance to LocalNow is stored, so the simulated clock keeps running: set 90
      // seconds ahead, it stays 90 seconds ahead when 1A 6B asks.
      ClockOffsetSeconds = (DateTimeToMSecs(t) - DateTimeToMSecs(LocalNow())) / 1000;
      return Result(0x11);
    }
    case 0xAF: OperationMode = at(1); return Result(0x11);
    // Stored without the type byte; 1A 51 puts it back in front, so a reader gets the bytes that
    // were written.
    case 0xC1: EcgParams.assign(aPayload.begin() + 1, aPayload.end()); return Result(0x11);
    case 0xCA: HolterParams.assign(aPayload.begin() + 1, aPayload.end()); return Result(0x11);
    case 0x7A: Identification.assign(aPayload.begin() + 1, aPayload.end()); return Result(0x11);
    case 0xC3: PatientMessage = aPayload; return Result(0x11);
    case 0xC9:
    case 0xCC: return Result(0x11);
    case 0xC8:
    case 0xCB: {
      // File numbers start at 1. CB carries none and means the first file; 0 or a number past the
      // last file is answered with 0x02.
      const unsigned index = type == 0xCB ? 1 : (at(1) | (at(2) << 8));
      if (type == 0xC8) aText += " " + std::to_string(index);
      if (index < 1 || index > Files.size()) return Result(0x02);
      const TFile& f = Files[index - 1];
      TBytes a = {0xAB};
      TBytes name(32, 0);
      std::copy_n(f.Name.begin(), std::min<std::size_t>(32, f.Name.size()), name.begin());
      a.insert(a.end(), name.begin(), name.end());
      Put32(a, static_cast<std::uint32_t>(f.Data.size()));
      a.insert(a.end(), {static_cast<std::uint8_t>(f.Day), static_cast<std::uint8_t>(f.Month)});
      Put16(a, static_cast<unsigned>(f.Year));
      a.insert(a.end(),
               {static_cast<std::uint8_t>(f.Hour), static_cast<std::uint8_t>(f.Minute), static_cast<std::uint8_t>(f.Second)});
      return a;
    }
    case 0xC6: {
      std::string name;
      // The name ends at the first zero or after 32 bytes, and the numbers stay at offsets 33 and
      // 37 however short it is.
      for (std::size_t i = 1; i < 33 && at(i) != 0; ++i) name += static_cast<char>(at(i));
      // Position and count follow the name; missing bytes read as 0.
      const auto word = [&](std::size_t aAt) {
        return static_cast<std::uint32_t>(at(aAt) | (at(aAt + 1) << 8) | (at(aAt + 2) << 16)) |
               (static_cast<std::uint32_t>(at(aAt + 3)) << 24);
      };
      const std::uint32_t pos = word(33), count = word(37);
      aText.append(" ").append(name).append(" ").append(std::to_string(pos)).append(" ").append(std::to_string(count));
      const int i = fileIndex(name);
      if (i < 0) return Result(0x02);
      const TBytes& data = Files[static_cast<std::size_t>(i)].Data;
      const std::size_t from = std::min<std::size_t>(pos, data.size());
      // Both ends are cut to the file: in 1000 bytes, position 900 and count 200 give the last
      // 100. Position 1200 gives an answer with no data, not an error. The sum is formed in size_t
      // so that two large 32-bit values do not wrap where that has 64 bits.
      const std::size_t to = std::min<std::size_t>(data.size(), std::size_t{pos} + count);
      TAnswer a;
      a.At = cHeadRoom;
      a.Bytes.assign(cHeadRoom + 1, 0);
      a.Bytes[cHeadRoom] = 0xAE;
      // Points into the file's own data instead of copying it, so the answer must be sent before
      // Files changes; Receive does both under one lock.
      a.Tail = data.data() + from;
      a.TailSize = to - from;
      return a;
    }
    case 0xAC: return Bootloader.Block(aPayload, aText);
    // LiveEcg sets the key and the text itself, and returns nothing for a record it rejects, so
    // such a request is recorded but not answered.
    case 0xB1: return LiveEcg.Answer(aPayload, Crc320, &TRecorderSim::Crc32, aKey, aText);
    default: return Result(0x01);
  }
}

}  // namespace vl::test
