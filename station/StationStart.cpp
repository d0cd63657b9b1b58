/*
 * Holds start-up and window-frame rules as free functions that keep no state between calls. Mode,
 * language code, height, times and arguments come in as parameters, while the program-data path is
 * read from the registry through the machine-or-user lookup.
 */
#include "station/StationStart.h"

#include <cmath>
#include <iterator>

#include "foundation/RegFunc.h"

namespace vl {

TViewModeVisibility ViewModeVisibility(TViewMode aMode) {
  switch (aMode) {
    case vmHV:
      // Values are positional, so they must follow the field order of TViewModeVisibility.
      return {false, false, true, true, false, 46};
    case vmStation:
      return {true, true, false, false, true, 45};
    case vmNrv:
      break;
  }
  // Reached by vmNrv and by values outside the enum.
  return {false, true, false, true, false, 0};
}

int LangMenuIndex(int aLangCode) {
  for (std::size_t i = 0; i < std::size(cLangMenuCodes); ++i)
    if (cLangMenuCodes[i] == aLangCode) return static_cast<int>(i);
  return -1;
}

namespace {
// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double aValue) {
  // Floor keeps diff within 0 to 1 for negatives too: -17.5 gives -18 and 0.5, and stays at the
  // even -18.
  const double lower = std::floor(aValue);
  const double diff = aValue - lower;
  if (diff > 0.5) return static_cast<int>(lower) + 1;
  if (diff < 0.5) return static_cast<int>(lower);
  const auto l = static_cast<long long>(lower);
  return static_cast<int>(l % 2 == 0 ? l : l + 1);
}
}  // namespace

TBottomHeights BottomHeightsFor(int aHeight) {
  // Height 602 gives 301, 120 (from 120.5) and 401; heights below 118 make rUp negative.
  return {aHeight / 2, RoundHalfEven(aHeight * 0.25 - 30), RoundHalfEven(aHeight * 0.6) + 40};
}

bool IsUpdateCheckDue(TDateTime aLastCheck, TDateTime aNow) {
  // Compared in whole milliseconds, so that "exactly 168 hours ago" is not lost to rounding.
  constexpr std::int64_t week = std::int64_t{cUpdateCheckHours} * 3600 * 1000;
  // Strict comparison: at exactly 168 hours the check is not yet due.
  return DateTimeToMSecs(aNow) - week > DateTimeToMSecs(aLastCheck);
}

bool IsUpdatedArgument(const QStringList& aArguments) {
  return aArguments.size() > 1 && aArguments[1].compare(QStringLiteral("/updated"), Qt::CaseInsensitive) == 0;
}

std::u16string GetStrParamFromMachineOrUser(std::u16string_view aName, std::u16string_view aDefault) {
  const std::u16string machine = GetStrParamFromRegistry(HKEY_LOCAL_MACHINE, cStationRegKey, aName, aDefault);
  if (CanWriteKey(HKEY_LOCAL_MACHINE, cStationRegKey)) return machine;
  // The machine's value, itself falling back to aDefault, is the fallback here.
  return GetStrParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, aName, machine);
}

QString GetProgramDataPath() {
  QString path = QString::fromStdU16String(GetStrParamFromMachineOrUser(u"Path", u""));
  if (!path.endsWith(u'/')) path += u'/';
  return path + QStringLiteral("DATA/");
}

QString FetcherPathIn(const QString& aProgramFolder) {
  return aProgramFolder + QStringLiteral("VLFetcher/VelstrandFetcher");
}

}  // namespace vl
