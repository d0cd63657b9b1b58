#pragma once
// A spreadsheet file in the binary .xls form (BIFF8 workbook stream inside a compound document),
// written without any outside program: one worksheet of cells that are text, numbers, dates or
// Boolean values. Every reader of .xls files opens it; the file is written atomically.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vl {

class EXlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A date-time as the spreadsheet counts it: days since 1899-12-30, the fraction is the time of day.
struct TXlsDate {
  double fSerial = 0;
};

// One cell: empty (std::monostate), text, integer, real number, date-time or Boolean.
using TXlsValue = std::variant<std::monostate, std::u16string, int64_t, double, TXlsDate, bool>;
using TXlsRow = std::vector<TXlsValue>;

// The format dates are shown in.
inline constexpr char16_t cXlsDateFormat[] = u"dd.mm.yyyy hh:mm:ss";
// Limits of the format: rows and columns of a sheet, characters of one text cell.
inline constexpr size_t cXlsMaxRows = 65536;
inline constexpr size_t cXlsMaxColumns = 256;
inline constexpr size_t cXlsMaxTextLength = 32767;

// The workbook stream of a one-sheet workbook; row i of aRows is sheet row i (0-based). Raises
// EXlsError when the rows do not fit the format. A text longer than cXlsMaxTextLength is cut there.
std::string BuildXlsWorkbookStream(const std::u16string& aSheetName, const std::vector<TXlsRow>& aRows);

// A compound document holding aWorkbook as its "Workbook" stream.
std::string BuildCompoundDocument(const std::string& aWorkbook);

// Builds the workbook and replaces aFileName with it atomically. Raises EXlsError (too many rows
// or columns) or EAtomicWriteError (the file cannot be written; the old one is then untouched).
void WriteXlsFile(const std::string& aFileName, const std::u16string& aSheetName, const std::vector<TXlsRow>& aRows);

}  // namespace vl
