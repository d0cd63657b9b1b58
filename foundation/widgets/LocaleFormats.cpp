#include "foundation/widgets/LocaleFormats.h"

namespace vl {

QString TimeFormatWithSeconds(const QLocale& aLocale) {
  const QString format = aLocale.timeFormat(QLocale::LongFormat);
  QString out;
  bool quoted = false;
  for (const QChar c : format) {
    if (c == u'\'') quoted = !quoted;
    if (quoted || c != u't') out += c;
  }
  return out.trimmed();
}

}  // namespace vl
