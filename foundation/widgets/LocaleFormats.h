#pragma once
// Patterns of the user's locale as the windows and reports show times.

#include <QLocale>
#include <QString>

#include "foundation/DateTimeUtil.h"

namespace vl {

// The locale's long time format (with seconds) without its time-zone letters: a "t" outside
// quoted text is dropped, and the blanks it leaves at either end.
QString TimeFormatWithSeconds(const QLocale& aLocale);
// The time of day of aTime (whole seconds) in that format (the user's locale by default).
QString TimeOfDayText(TDateTime aTime, const QLocale& aLocale = QLocale());

}  // namespace vl
