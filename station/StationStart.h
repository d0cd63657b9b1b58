#pragma once
// The rules of the station's start-up and main-window frame that need no window: view modes and
// what each shows, the language menu, the heights of the bottom panel's size actions, the weekly
// update check, the command line, the program-data path and the fetcher's place.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/DateTimeUtil.h"

namespace vl {

// The station's key under the current user (and, for "Path", the local machine).
inline constexpr const char16_t* cStationRegKey = u"SOFTWARE\\Brantel\\Velstrand";

enum TViewMode : int { vmHV, vmStation, vmNrv };

// What a view mode shows (the main window applies it in SetViewMode).
struct TViewModeVisibility {
  bool rServiceMenu;  // the Service menu (language, synchronisation)
  bool rPrint;
  bool rImport;
  bool rOpen;
  bool rInfoActions;  // About, e-mail, web site, update check and the separator before the web site
  int rCaptionText;   // text number of the caption; 0 leaves the caption as it is
};
TViewModeVisibility ViewModeVisibility(TViewMode aMode);

// The language menu items, in menu order, with the codes they set.
inline constexpr int cLangMenuCodes[] = {9, 19, 22};
// Index in cLangMenuCodes of the item a code checks; -1 for a code without an item.
int LangMenuIndex(int aLangCode);

// Heights of the bottom panel for the three size actions at a window height.
struct TBottomHeights {
  int rDefault;  // Restore size: height div 2
  int rUp;       // Decrease View Window: height * 0.25 - 30, rounded half to even
  int rDown;     // Increase View Window: height * 0.6 rounded half to even, + 40
};
TBottomHeights BottomHeightsFor(int aHeight);

// Hours between two automatic update checks.
inline constexpr int cUpdateCheckHours = 168;
// Whether the automatic check is due: aNow minus 168 hours is later than aLastCheck (a missing
// value reads as 0, the oldest date, and is due).
bool IsUpdateCheckDue(TDateTime aLastCheck, TDateTime aNow);

// Whether the first argument after the program name is "/updated", in any letter case.
bool IsUpdatedArgument(const QStringList& aArguments);

// "Path" of the station key: the machine's value when the machine key may be written, else the
// user's value with the machine's as its default. Reading creates no key.
std::u16string GetStrParamFromMachineOrUser(std::u16string_view aName, std::u16string_view aDefault);

// The program-data folder of converted files: "Path" with a trailing '/', then "DATA/".
QString GetProgramDataPath();

// The modal result that chooses a study in vmHV: the low 32 bits of its record number.
inline int RecordModalResult(std::uint64_t aRecordNo) {
  return static_cast<int>(static_cast<std::uint32_t>(aRecordNo & 0xFFFFFFFFu));
}

// The fetcher program beside the station (aProgramFolder ends with '/').
QString FetcherPathIn(const QString& aProgramFolder);

}  // namespace vl
