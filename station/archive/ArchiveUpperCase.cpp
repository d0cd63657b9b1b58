/*
 * Gives C++ code and SQL statements one upper-case rule, so that a text converted on either side
 * compares equal on the other. UpperU and the SQL callback both pass their text as UTF-8 to
 * UpperUtf8, which does the conversion.
 */
#include "station/archive/ArchiveUpperCase.h"

#include <sqlite3.h>

#include <algorithm>

#include <QByteArray>

#include "station/archive/ArchiveStatement.h"

namespace vl {

std::string UpperUtf8(std::string_view aText) {
  // In UTF-8 every byte of a non-ASCII character has its high bit set, so this test finds texts
  // that need no Unicode mapping. An empty text passes and comes back empty.
  const bool ascii = std::all_of(aText.begin(), aText.end(), [](char c) { return (c & 0x80) == 0; });
  if (ascii) {
    std::string out(aText);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  // QString::toUpper applies the full Unicode case mapping (Cyrillic, Greek, "ß" -> "SS", ...).
  return QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size())).toUpper().toStdString();
}

QString UpperU(const QString& aText) {
  const QByteArray utf8 = aText.toUtf8();
  return QString::fromStdString(UpperUtf8(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()))));
}

namespace {

void SqlUpperU(sqlite3_context* aContext, int /*aArgc*/, sqlite3_value** aArgv) {
  if (sqlite3_value_type(aArgv[0]) == SQLITE_NULL) {
    sqlite3_result_null(aContext);
    return;
  }
  // NULL was handled above, so a null pointer here means that memory ran out. The byte count is
  // read after this conversion to UTF-8.
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(aArgv[0]));
  if (text == nullptr) {
    sqlite3_result_error_nomem(aContext);
    return;
  }
  const int bytes = sqlite3_value_bytes(aArgv[0]);
  const std::string upper = UpperUtf8(std::string_view(text, static_cast<std::size_t>(bytes)));
  sqlite3_result_text(aContext, upper.data(), static_cast<int>(upper.size()), SQLITE_TRANSIENT);
}

}  // namespace

void RegisterUpperU(TArchiveConnection& aDb) {
  // The function exists on this connection only and must be registered before a statement naming
  // it is prepared. SQLITE_DETERMINISTIC promises equal results for equal input, which lets SQLite
  // reuse a result.
  const int rc = sqlite3_create_function_v2(aDb.Handle(), "UpperU", 1,
                                            SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                            &SqlUpperU, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) aDb.Fail(rc, "UpperU");
}

}  // namespace vl
