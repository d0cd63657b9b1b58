#pragma once
// The upper-case rule of the study list's search: full Unicode upper case (Cyrillic, Greek,
// "ß" -> "SS", ...), also registered on the connection as the SQL function "UpperU".

#include <string>
#include <string_view>

#include <QString>

namespace vl {

class TArchiveConnection;

// Full Unicode upper case of a UTF-8 text, the rule of the SQL function "UpperU".
std::string UpperUtf8(std::string_view aText);
QString UpperU(const QString& aText);

// Registers "UpperU" (one argument; NULL gives NULL) on the connection. Errors raise
// EArchiveDbError.
void RegisterUpperU(TArchiveConnection& aDb);

}  // namespace vl
