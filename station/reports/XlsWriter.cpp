#include "station/reports/XlsWriter.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "foundation/AtomicFile.h"
#include "foundation/ByteOrder.h"

namespace vl {
namespace {

// ---- byte building --------------------------------------------------------------------------

class TBytes {
 public:
  std::string fData;

  void U8(uint8_t aValue) { fData.push_back(static_cast<char>(aValue)); }
  void U16(uint16_t aValue) { Put(aValue); }
  void U32(uint32_t aValue) { Put(aValue); }
  void F64(double aValue) {
    char raw[8];
    PutDoubleLE(raw, aValue);
    fData.append(raw, sizeof raw);
  }
  void Zeros(size_t aCount) { fData.append(aCount, '\0'); }
  size_t Size() const { return fData.size(); }

 private:
  template <typename T>
  void Put(T aValue) {
    char raw[sizeof(T)];
    PutLE<T>(raw, aValue);
    fData.append(raw, sizeof raw);
  }
};

// ---- workbook records -----------------------------------------------------------------------

constexpr uint16_t cRecBof = 0x0809;
constexpr uint16_t cRecEof = 0x000A;
constexpr uint16_t cRecCodePage = 0x0042;
constexpr uint16_t cRecWindow1 = 0x003D;
constexpr uint16_t cRecFont = 0x0031;
constexpr uint16_t cRecFormat = 0x041E;
constexpr uint16_t cRecXf = 0x00E0;
constexpr uint16_t cRecStyle = 0x0293;
constexpr uint16_t cRecBoundSheet = 0x0085;
constexpr uint16_t cRecSst = 0x00FC;
constexpr uint16_t cRecContinue = 0x003C;
constexpr uint16_t cRecDimensions = 0x0200;
constexpr uint16_t cRecWindow2 = 0x023E;
constexpr uint16_t cRecNumber = 0x0203;
constexpr uint16_t cRecLabelSst = 0x00FD;
constexpr uint16_t cRecBoolErr = 0x0205;

// The largest record body; longer content continues in CONTINUE records.
constexpr size_t cMaxRecordData = 8224;

constexpr uint16_t cDateFormatIndex = 164;  // first index of a workbook's own number formats
constexpr uint16_t cStyleXfCount = 15;      // the style XFs every workbook starts with
constexpr uint16_t cXfGeneral = 15;         // cell XF: general format
constexpr uint16_t cXfDate = 16;            // cell XF: the date format

void Record(TBytes& aOut, uint16_t aType, const TBytes& aBody) {
  aOut.U16(aType);
  aOut.U16(static_cast<uint16_t>(aBody.Size()));
  aOut.fData += aBody.fData;
}

bool FitsOneByte(std::u16string_view aText) {
  return std::all_of(aText.begin(), aText.end(), [](char16_t c) { return c < 0x100; });
}

// Characters of a text in the form its flags byte announces: one byte each when every character
// fits, else UTF-16LE.
void PutChars(TBytes& aOut, std::u16string_view aText, bool aOneByte) {
  for (char16_t c : aText) {
    if (aOneByte) {
      aOut.U8(static_cast<uint8_t>(c));
    } else {
      aOut.U16(c);
    }
  }
}

// A text with an 8-bit length (sheet and font names).
void PutShortText(TBytes& aOut, std::u16string_view aText) {
  bool oneByte = FitsOneByte(aText);
  aOut.U8(static_cast<uint8_t>(aText.size()));
  aOut.U8(oneByte ? 0 : 1);
  PutChars(aOut, aText, oneByte);
}

// A text with a 16-bit length (number formats).
void PutText(TBytes& aOut, std::u16string_view aText) {
  bool oneByte = FitsOneByte(aText);
  aOut.U16(static_cast<uint16_t>(aText.size()));
  aOut.U8(oneByte ? 0 : 1);
  PutChars(aOut, aText, oneByte);
}

void Bof(TBytes& aOut, uint16_t aKind) {
  TBytes b;
  b.U16(0x0600);  // BIFF8
  b.U16(aKind);
  b.U16(0x0DBB);  // build
  b.U16(1996);    // year of the format
  b.U32(0);       // file history flags
  b.U32(6);       // lowest version that reads every record
  Record(aOut, cRecBof, b);
}

void Font(TBytes& aOut, uint16_t aWeight) {
  TBytes b;
  b.U16(200);     // 10 points in twentieths
  b.U16(0);       // no italic, strike-out, outline
  b.U16(0x7FFF);  // the window text colour
  b.U16(aWeight);
  b.U16(0);  // no super- or subscript
  b.U8(0);   // no underline
  b.U8(0);   // family
  b.U8(1);   // default character set
  b.U8(0);
  PutShortText(b, u"Arial");
  Record(aOut, cRecFont, b);
}

void Xf(TBytes& aOut, uint16_t aFont, uint16_t aFormat, bool aStyle) {
  TBytes b;
  b.U16(aFont);
  b.U16(aFormat);
  // Locked; a style XF has no parent (0xFFF), a cell XF has the Normal style (0) as its parent.
  b.U16(aStyle ? 0xFFF5 : 0x0001);
  b.U8(0x20);                  // general alignment, bottom
  b.U8(0);                     // no rotation
  b.U8(0);                     // no indent
  b.U8(aStyle ? 0x00 : 0xFC);  // attribute groups this XF sets itself (cell XFs: all)
  b.U16(0);                    // no borders
  b.U16(0);
  b.U32(0);
  b.U16(0x20C0);  // pattern colours: automatic
  Record(aOut, cRecXf, b);
}

// The shared string table, split into CONTINUE records where it exceeds one record. A text's
// length and flags never split; its characters may, each continuation repeating the flags byte.
class TSstWriter {
 public:
  explicit TSstWriter(TBytes& aOut) : fOut(aOut) {}

  void Write(const std::vector<std::u16string_view>& aTexts, uint32_t aTotalUses) {
    fRecord.U32(aTotalUses);
    fRecord.U32(static_cast<uint32_t>(aTexts.size()));
    for (std::u16string_view text : aTexts) Add(text);
    Flush();
  }

 private:
  size_t Room() const { return cMaxRecordData - fRecord.Size(); }

  void Flush() {
    Record(fOut, fFirst ? cRecSst : cRecContinue, fRecord);
    fRecord.fData.clear();
    fFirst = false;
  }

  void Add(std::u16string_view aText) {
    bool oneByte = FitsOneByte(aText);
    size_t charSize = oneByte ? 1 : 2;
    if (Room() < 3 + charSize) Flush();
    fRecord.U16(static_cast<uint16_t>(aText.size()));
    fRecord.U8(oneByte ? 0 : 1);
    while (!aText.empty()) {
      size_t fits = Room() / charSize;
      if (fits == 0) {
        Flush();
        fRecord.U8(oneByte ? 0 : 1);
        continue;
      }
      size_t count = std::min(fits, aText.size());
      PutChars(fRecord, aText.substr(0, count), oneByte);
      aText.remove_prefix(count);
    }
  }

  TBytes& fOut;
  TBytes fRecord;
  bool fFirst = true;
};

std::u16string SheetName(std::u16string_view aName) {
  std::u16string name(aName.substr(0, 31));
  for (char16_t& c : name) {
    if (c < 0x20 || std::u16string_view(u"[]:*?/\\").find(c) != std::u16string_view::npos) c = u'_';
  }
  return name.empty() ? u"Sheet1" : name;
}

}  // namespace

std::string BuildXlsWorkbookStream(const std::u16string& aSheetName, const std::vector<TXlsRow>& aRows) {
  if (aRows.size() > cXlsMaxRows) {
    throw EXlsError("the report has " + std::to_string(aRows.size()) + " rows; an .xls sheet holds at most " +
                    std::to_string(cXlsMaxRows));
  }
  size_t columns = 0;
  for (const TXlsRow& row : aRows) columns = std::max(columns, row.size());
  if (columns > cXlsMaxColumns) {
    throw EXlsError("the report has " + std::to_string(columns) + " columns; an .xls sheet holds at most " +
                    std::to_string(cXlsMaxColumns));
  }

  // Shared strings: each distinct text once, cells refer to it by index.
  std::vector<std::u16string_view> texts;
  std::unordered_map<std::u16string_view, uint32_t> textIndex;
  uint32_t textUses = 0;
  for (const TXlsRow& row : aRows) {
    for (const TXlsValue& value : row) {
      if (const auto* text = std::get_if<std::u16string>(&value)) {
        std::u16string_view view = std::u16string_view(*text).substr(0, cXlsMaxTextLength);
        if (textIndex.emplace(view, static_cast<uint32_t>(texts.size())).second) texts.push_back(view);
        ++textUses;
      }
    }
  }

  TBytes out;
  Bof(out, 0x0005);
  {
    TBytes b;
    b.U16(1200);  // texts are UTF-16
    Record(out, cRecCodePage, b);
  }
  {
    TBytes b;
    b.U16(0);
    b.U16(0);
    b.U16(0x4000);
    b.U16(0x2000);
    b.U16(0x0038);  // horizontal and vertical scroll bars, sheet tabs
    b.U16(0);       // active sheet
    b.U16(0);       // first visible tab
    b.U16(1);       // selected sheets
    b.U16(600);     // tab bar width ratio
    Record(out, cRecWindow1, b);
  }
  // Font index 4 does not exist in this format: five records give indices 0 to 3 and 5.
  for (int i = 0; i < 5; ++i) Font(out, i == 1 ? 700 : 400);
  {
    TBytes b;
    b.U16(cDateFormatIndex);
    PutText(b, cXlsDateFormat);
    Record(out, cRecFormat, b);
  }
  for (uint16_t i = 0; i < cStyleXfCount; ++i) Xf(out, 0, 0, true);
  Xf(out, 0, 0, false);                 // cXfGeneral
  Xf(out, 0, cDateFormatIndex, false);  // cXfDate
  {
    TBytes b;
    b.U16(0x8000);  // built-in style on XF 0
    b.U8(0);        // "Normal"
    b.U8(0xFF);
    Record(out, cRecStyle, b);
  }
  size_t boundSheetAt = out.Size();
  {
    TBytes b;
    b.U32(0);  // the sheet's position, patched below
    b.U8(0);   // visible
    b.U8(0);   // worksheet
    PutShortText(b, SheetName(aSheetName));
    Record(out, cRecBoundSheet, b);
  }
  TSstWriter(out).Write(texts, textUses);
  Record(out, cRecEof, TBytes());

  PutLE<uint32_t>(out.fData.data() + boundSheetAt + 4, static_cast<uint32_t>(out.Size()));
  Bof(out, 0x0010);
  {
    TBytes b;
    b.U32(0);
    b.U32(static_cast<uint32_t>(aRows.size()));
    b.U16(0);
    b.U16(static_cast<uint16_t>(columns));
    b.U16(0);
    Record(out, cRecDimensions, b);
  }
  {
    TBytes b;
    b.U16(0x06B6);  // grid lines, headings, zeros, outline symbols, selected, shown
    b.U16(0);
    b.U16(0);
    b.U32(64);  // grid line colour: automatic
    b.U16(0);
    b.U16(0);
    b.U32(0);
    Record(out, cRecWindow2, b);
  }
  for (size_t r = 0; r < aRows.size(); ++r) {
    for (size_t c = 0; c < aRows[r].size(); ++c) {
      const TXlsValue& value = aRows[r][c];
      if (std::holds_alternative<std::monostate>(value)) continue;
      TBytes b;
      b.U16(static_cast<uint16_t>(r));
      b.U16(static_cast<uint16_t>(c));
      if (const auto* text = std::get_if<std::u16string>(&value)) {
        b.U16(cXfGeneral);
        b.U32(textIndex.at(std::u16string_view(*text).substr(0, cXlsMaxTextLength)));
        Record(out, cRecLabelSst, b);
      } else if (const auto* flag = std::get_if<bool>(&value)) {
        b.U16(cXfGeneral);
        b.U8(*flag ? 1 : 0);
        b.U8(0);  // a Boolean, not an error code
        Record(out, cRecBoolErr, b);
      } else if (const auto* date = std::get_if<TXlsDate>(&value)) {
        b.U16(cXfDate);
        b.F64(date->fSerial);
        Record(out, cRecNumber, b);
      } else {
        b.U16(cXfGeneral);
        b.F64(std::holds_alternative<int64_t>(value) ? static_cast<double>(std::get<int64_t>(value))
                                                     : std::get<double>(value));
        Record(out, cRecNumber, b);
      }
    }
  }
  Record(out, cRecEof, TBytes());
  return std::move(out.fData);
}

// ---- compound document ----------------------------------------------------------------------

namespace {

constexpr size_t cSectorSize = 512;
constexpr size_t cFatEntriesPerSector = cSectorSize / 4;
constexpr size_t cHeaderDifatEntries = 109;
constexpr uint32_t cFreeSector = 0xFFFFFFFF;
constexpr uint32_t cEndOfChain = 0xFFFFFFFE;
constexpr uint32_t cFatSector = 0xFFFFFFFD;
constexpr uint32_t cDifatSector = 0xFFFFFFFC;
constexpr uint32_t cNoEntry = 0xFFFFFFFF;
// Streams shorter than this would live in the mini stream; the workbook is padded up to it.
constexpr size_t cMiniStreamCutoff = 4096;

void DirectoryEntry(TBytes& aOut, std::u16string_view aName, uint8_t aType, uint32_t aChild, uint32_t aStart,
                    uint32_t aSize) {
  for (char16_t c : aName) aOut.U16(c);
  aOut.Zeros(64 - aName.size() * 2);
  aOut.U16(aName.empty() ? 0 : static_cast<uint16_t>((aName.size() + 1) * 2));
  aOut.U8(aType);
  aOut.U8(1);          // black in the red-black tree
  aOut.U32(cNoEntry);  // left sibling
  aOut.U32(cNoEntry);  // right sibling
  aOut.U32(aChild);
  aOut.Zeros(16 + 4 + 8 + 8);  // class id, state bits, creation and modification times
  aOut.U32(aStart);
  aOut.U32(aSize);
  aOut.U32(0);
}

}  // namespace

std::string BuildCompoundDocument(const std::string& aWorkbook) {
  size_t streamSize = std::max(aWorkbook.size(), cMiniStreamCutoff);
  size_t dataSectors = (streamSize + cSectorSize - 1) / cSectorSize;
  size_t dirSectors = 1;
  size_t fatSectors = 0;
  size_t difatSectors = 0;
  for (;;) {
    size_t total = dataSectors + dirSectors + fatSectors + difatSectors;
    size_t needFat = (total + cFatEntriesPerSector - 1) / cFatEntriesPerSector;
    size_t needDifat = needFat > cHeaderDifatEntries
                           ? (needFat - cHeaderDifatEntries + cFatEntriesPerSector - 2) / (cFatEntriesPerSector - 1)
                           : 0;
    if (needFat == fatSectors && needDifat == difatSectors) break;
    fatSectors = needFat;
    difatSectors = needDifat;
  }
  const uint32_t dirStart = static_cast<uint32_t>(dataSectors);
  const uint32_t fatStart = dirStart + static_cast<uint32_t>(dirSectors);
  const uint32_t difatStart = fatStart + static_cast<uint32_t>(fatSectors);

  TBytes out;
  out.fData.reserve((1 + dataSectors + dirSectors + fatSectors + difatSectors) * cSectorSize);
  // Header.
  static const uint8_t cSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  out.fData.append(reinterpret_cast<const char*>(cSignature), sizeof cSignature);
  out.Zeros(16);
  out.U16(0x003E);
  out.U16(3);       // version 3: 512-byte sectors
  out.U16(0xFFFE);  // little-endian
  out.U16(9);       // sector size 2^9
  out.U16(6);       // mini sector size 2^6
  out.Zeros(6);
  out.U32(0);  // directory sector count (version 3 keeps it 0)
  out.U32(static_cast<uint32_t>(fatSectors));
  out.U32(dirStart);
  out.U32(0);
  out.U32(static_cast<uint32_t>(cMiniStreamCutoff));
  out.U32(cEndOfChain);  // no mini FAT
  out.U32(0);
  out.U32(difatSectors > 0 ? difatStart : cEndOfChain);
  out.U32(static_cast<uint32_t>(difatSectors));
  for (size_t i = 0; i < cHeaderDifatEntries; ++i) {
    out.U32(i < fatSectors ? fatStart + static_cast<uint32_t>(i) : cFreeSector);
  }

  // The workbook stream, padded to whole sectors.
  out.fData += aWorkbook;
  out.Zeros(dataSectors * cSectorSize - aWorkbook.size());

  // Directory: the root and the workbook stream; the rest of the sector is unused entries.
  DirectoryEntry(out, u"Root Entry", 5, 1, cEndOfChain, 0);
  DirectoryEntry(out, u"Workbook", 2, cNoEntry, 0, static_cast<uint32_t>(streamSize));
  DirectoryEntry(out, u"", 0, cNoEntry, 0, 0);
  DirectoryEntry(out, u"", 0, cNoEntry, 0, 0);

  // Allocation table.
  std::vector<uint32_t> fat(fatSectors * cFatEntriesPerSector, cFreeSector);
  for (size_t i = 0; i < dataSectors; ++i) {
    fat[i] = i + 1 < dataSectors ? static_cast<uint32_t>(i + 1) : cEndOfChain;
  }
  fat[dirStart] = cEndOfChain;
  for (size_t i = 0; i < fatSectors; ++i) fat[fatStart + i] = cFatSector;
  for (size_t i = 0; i < difatSectors; ++i) fat[difatStart + i] = cDifatSector;
  for (uint32_t entry : fat) out.U32(entry);

  // Further allocation-table locations past the header's 109, 127 per sector plus a link.
  size_t next = cHeaderDifatEntries;
  for (size_t s = 0; s < difatSectors; ++s) {
    for (size_t i = 0; i + 1 < cFatEntriesPerSector; ++i, ++next) {
      out.U32(next < fatSectors ? fatStart + static_cast<uint32_t>(next) : cFreeSector);
    }
    out.U32(s + 1 < difatSectors ? difatStart + static_cast<uint32_t>(s + 1) : cEndOfChain);
  }
  return std::move(out.fData);
}

void WriteXlsFile(const std::string& aFileName, const std::u16string& aSheetName, const std::vector<TXlsRow>& aRows) {
  WriteFileAtomically(aFileName, BuildCompoundDocument(BuildXlsWorkbookStream(aSheetName, aRows)));
}

}  // namespace vl
