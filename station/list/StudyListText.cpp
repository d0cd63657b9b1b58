/*
 * Turns the codes and numbers of a recording into display texts and compares a recorder's firmware
 * with a minimum for its model. Wording is looked up by number through ConstText on every call,
 * and nothing is cached here.
 */
#include "station/list/StudyListText.h"

#include <algorithm>

#include "foundation/ConstList.h"

namespace vl {
namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// Null means a code without a tag; CableCodeText then shows the study type alone.
const char* ChannelTag(int aCode) {
  switch (aCode) {
    case 1:
    case 2: return "7";
    case 3:
    case 4: return "9";
    case 5:
    case 6: return "12";
    case 7:
    case 20:
    case 21: return "2";
    case 8:
    case 22:
    case 23: return "3";
    case 9:
    case 10:
    case 16:
    case 17: return "6";
    case 11:
    case 12:
    case 14:
    case 15: return "1";
    case 13: return "1F";
    case 18: return "1H";
    case 19: return "1V";
    default: return nullptr;
  }
}

struct TBeatMarkFirmware {
  const char* fModel;
  int64_t fMinimum;  // of the high 32 bits of the version code
};

// Models are compared as whole strings, so "RX04000" does not catch "RX04000.22" and the order of
// the rows does not matter.
const TBeatMarkFirmware cBeatMarkFirmware[] = {
    {"RX04000.22", 0x1007D}, {"RX04000.34", 0x1007D}, {"RX04000.35", 0x1007D}, {"RX04000.40", 0x1007D},
    {"RX04000.60", 0x1007D}, {"RX04000.70", 0x10094}, {"RX04000", 0x3B},       {"RX17010", 0x13},
    {"RX04000.21", 0x10065}, {"RX04000.33", 0x10065},
};

}  // namespace

QString CableCodeText(int aCode) {
  const char* tag = ChannelTag(aCode);
  return tag == nullptr ? Text(2) : Text(2) + u' ' + QLatin1String(tag);
}

QString StartCodeText(int aCode) {
  switch (aCode) {
    case 1: return Text(65);
    case 2: return Text(66);
    case 3: return Text(67);
    case 11:
    case 12:
    case 13:
    // Codes 11..14 select texts 79..82: code 13 gives text 67 followed by text 81 in quotation
    // marks.
    case 14: return Text(67) + QStringLiteral(" \"") + Text(79 + aCode - 11) + u'"';
    default: return {};
  }
}

// Loaded wins over new: a row with both flags shows text 1.
QString StatusText(bool aLoaded, bool aNew) { return Text(aLoaded ? 1 : aNew ? 30 : 31); }

QString PriorityText(int aPriority) { return aPriority > 50 ? Text(51) : QString(); }

QString DurationText(int64_t aSeconds) {
  const int64_t s = std::max<int64_t>(aSeconds, 0);
  // 3725 seconds give 01:02:05, and 90000 give 25:00:00.
  return QString::asprintf("%.2lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                           static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
}

QString MessageMarkText(bool aDraft, bool aHasMessage) {
  return aDraft ? QStringLiteral("/") : aHasMessage ? QStringLiteral("+") : QStringLiteral("-");
}

QString RecorderText(const QString& aModel, const QString& aNumber) {
  return aModel + QStringLiteral(" No ") + aNumber;
}

bool CanShowBeatMarkers(const QString& aRecorderModel, int64_t aFirmwareVersionCode) {
  // The cast to 32 bits makes the top bit a sign, so such a code falls below every minimum.
  // 0x0001007D00000000 gives 0x1007D: enough for RX04000.22, too old for RX04000.70, which needs
  // 0x10094.
  const int64_t high = static_cast<int32_t>(static_cast<uint64_t>(aFirmwareVersionCode) >> 32);
  for (const TBeatMarkFirmware& entry : cBeatMarkFirmware) {
    if (aRecorderModel == QLatin1String(entry.fModel)) return high >= entry.fMinimum;
  }
  return true;
}

}  // namespace vl
