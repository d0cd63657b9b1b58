/*
 * Derives a zone-free long time pattern from a locale and prints the clock part of a date-time
 * with it.
 */
#include "foundation/widgets/LocaleFormats.h"

#include <QTime>

namespace vl {

QString TimeFormatWithSeconds(const QLocale& aLocale) {
  const QString format = aLocale.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  for (const QChar c : format) {
    // A doubled apostrophe toggles twice, so it leaves the quoting state unchanged.
    if (c == u'\'') quoted = !quoted;
    if (quoted || c != u't') out += c;
  }
  return out.trimmed();
}

QString TimeOfDayText(TDateTime aTime, const QLocale& aLocale) {
  const TDateTimeParts t = DecodeDateTime(aTime);
  return aLocale.toString(QTime(t.Hour, t.Minute, t.Second), TimeFormatWithSeconds(aLocale));
}

}  // namespace vl
