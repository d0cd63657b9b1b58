#pragma once
// A small tree document of named tags, each with named, typed parameters and sub-tags. Its text
// form looks like XML but is deliberately lenient (the language resources rely on that): no text
// content between tags, no CDATA, no namespaces, a closing tag closes the nearest open tag of its
// name, unbalanced or unknown closing tags are tolerated, and only a handful of entities exist.
// An empty tag closes at its "/" with or without a blank before it. Hostile input meets limits,
// each named in its error: nesting depth (cMaxDepth), one attribute value (cMaxValueLength) and
// the size of a file (cMaxFileSize); the time to read a tag grows linearly with its attributes.
// A binary stream form with the signature "XMMF" keeps names in a shared name table.
//
// Where the original platform used the 8-bit system code page (pxtNone values, names in the
// binary form, text files without a byte-order mark) this implementation uses UTF-8, so no
// character is ever lost.
//
// Names of tags and parameters are looked up without regard to ASCII letter case; only the
// reader's matching of a closing tag is exact.

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/XmlText.h"

namespace vl {

class TXmlObject;
class TxmlTEG;

// Parameter types (stored type byte).
enum TPXType : std::uint8_t {
  pxtNone = 0,        // 8-bit text (UTF-8 here), Count() bytes
  pxtWord = 1,        // 2 bytes little-endian unsigned
  pxtBool = 2,        // 1 byte, 0 or 1
  pxtDateTime = 3,    // 8 bytes, days since 1899-12-30 as a double
  pxtSingle = 4,      // 4 bytes, single-precision float
  pxtByte = 5,        // 1 byte
  pxtCardinal = 6,    // 4 bytes little-endian unsigned
  pxtShortInt = 7,    // 1 byte
  pxtHexString = 8,   // Count() raw bytes shown as hex digits
  pxtStream = 9,      // Count() raw bytes
  pxtDataStream = 10, // Count() raw bytes (large blocks)
  pxtText = 32,       // a UTF-16 text value, no bytes
};

// The two revisions of the document: the station's current one, and the fetcher's older one,
// which has no pxtText (a text value is stored as 8-bit pxtNone text, UTF-8 here, so nothing
// is lost), declares "WINDOWS-1251" in its text form, writes text files without a byte-order
// mark and uses binary version 1 (and accepts exactly that version).
enum class TXmlRevision { xrStation, xrFetcher };

// Fixed size of a type (its high bit ignored): 1 -> 2, 3 -> 8, 4 and 6 -> 4, every other -> 1.
int GetParTypeSize(std::uint8_t aType);

// The date and time layout offered to callers (and used for text <-> date conversions here).
struct TXmlFormatSettings {
  char16_t DateSeparator = u'.';
  std::u16string ShortDateFormat = u"dd.mm.yyyy";
  std::u16string LongDateFormat = u"dd.mm.yyyy";
  char16_t TimeSeparator = u':';
  std::u16string ShortTimeFormat = u"hh:mm";
  std::u16string LongTimeFormat = u"hh:mm";
};

class TXmlParam {
 public:
  explicit TXmlParam(TXmlObject* aParentXml = nullptr) : fParentXml(aParentXml) {}

  const std::u16string& Name() const { return fName; }
  void SetName(std::u16string_view aName) { fName = aName; }
  std::uint16_t NameIndex() const { return fNameIndex; }
  void SetNameIndex(std::uint16_t aIndex) { fNameIndex = aIndex; }
  std::uint8_t ParType() const { return fParType; }

  // Text of the value by type: text types as they are; integers in decimal; Bool "1"/"0";
  // date-time "dd.mm.yyyy hh:nn:ss" (the time left out at midnight); hex string as hex digits;
  // single, stream and data stream: empty. Never raises.
  std::u16string Value() const;
  // Makes this a text parameter with that text (pxtText; pxtNone in the fetcher's revision).
  void SetValue(std::u16string_view aValue);

  std::u16string HexString() const;
  // Left-pads to an even length with "0", each pair of hex digits becomes one byte; pxtHexString.
  // A character that is not a hex digit raises EXmlConvertError (the parameter is unchanged).
  void SetHexString(std::u16string_view aHex);

  double AsDateTime() const;
  void SetAsDateTime(double aValue);
  bool AsBool() const;
  void SetAsBool(bool aValue);
  // Integer types: the stored bytes as an unsigned little-endian number; text types: the text as
  // a decimal integer (0 when it is not one); other types: 0.
  std::int64_t AsInt() const;
  // Sets the type and stores the low GetParTypeSize(aType) bytes of the value.
  void SetAsInt(std::uint8_t aType, std::int64_t aValue);

  std::uint32_t Count() const { return static_cast<std::uint32_t>(fBuff.size()); }
  void SetCount(std::uint32_t aCount) { fBuff.resize(aCount); }
  const std::vector<std::uint8_t>& Buffer() const { return fBuff; }

  // name="value" with the value escaped in the writer's form.
  std::u16string ParamStr() const;
  static TXmlFormatSettings Formats() { return {}; }

  // Reads aCount bytes from the stream into the buffer: pxtDataStream when aIsDataStream or
  // aCount is above 1024, else pxtStream. Returns the bytes read (fewer at the stream's end).
  std::uint32_t CopyFrom(std::istream& aSource, std::uint32_t aCount, bool aIsDataStream);
  // Writes the buffer; returns the bytes written.
  std::uint32_t WriteToStrm(std::ostream& aDest) const;

  // Copies name, name index, type, bytes and text.
  void Assign(const TXmlParam& aSource);

  // For the binary reader.
  void SetRaw(std::uint8_t aType, std::vector<std::uint8_t> aBytes, std::u16string aText);

 private:
  friend class TXmlParamList;
  std::u16string fName;
  std::vector<std::uint8_t> fBuff;
  std::u16string fValue;
  std::uint16_t fNameIndex = 0;
  std::uint8_t fParType = pxtText;
  TXmlObject* fParentXml = nullptr;
};

class TXmlParamList {
 public:
  explicit TXmlParamList(TXmlObject* aParentXml = nullptr) : fParentXml(aParentXml) {}
  TXmlParamList(const TXmlParamList&) = delete;
  TXmlParamList& operator=(const TXmlParamList&) = delete;

  int Count() const { return static_cast<int>(fList.size()); }
  TXmlParam* GetItem(int aIndex) const;  // nullptr outside the list
  TXmlParam* Items(int aIndex) const { return GetItem(aIndex); }
  int IndexOf(const TXmlParam* aParam) const;
  bool NeedConstList() const;

  // An empty text parameter of that name (through the name table when the document keeps one).
  TXmlParam* Add(std::u16string_view aParName);
  TXmlParam* Add(std::u16string_view aParName, std::u16string_view aParVal);
  // A parameter named by a name-table index.
  TXmlParam* Add(std::uint16_t aNameIndex);
  TXmlParam* SearchByName(std::u16string_view aParName, bool aCreate = false);
  // The parameter of that name or nullptr (a lookup that never creates).
  TXmlParam* Find(std::u16string_view aParName) const;
  TXmlParam* SearchByNameIndex(std::uint16_t aNameIndex) const;
  void Delete(int aIndex);
  void Clear() { fList.clear(); }
  // Clear, then add each parameter's name and text value.
  void Assign(const TXmlParamList& aSource);

 private:
  std::vector<std::unique_ptr<TXmlParam>> fList;
  TXmlObject* fParentXml;
};

class TxmlTEGList {
 public:
  TxmlTEGList(TxmlTEG* aParentTEG, TXmlObject* aParentXml) : fParentTEG(aParentTEG), fParentXml(aParentXml) {}
  TxmlTEGList(const TxmlTEGList&) = delete;
  TxmlTEGList& operator=(const TxmlTEGList&) = delete;

  TxmlTEG* ParentTEG() const { return fParentTEG; }
  TXmlObject* ParentXml() const { return fParentXml; }
  int Count() const { return static_cast<int>(fList.size()); }
  bool NeedConstList() const;
  TxmlTEG* GetItem(int aIndex) const;  // nullptr outside the list
  TxmlTEG* Items(int aIndex) const { return GetItem(aIndex); }
  int IndexOf(const TxmlTEG* aTeg) const;

  TxmlTEG* AddTEG(std::u16string_view aName);
  TxmlTEG* AddTEG(std::uint16_t aConstIndex);
  TxmlTEG* InsertTeg(int aIndex, std::u16string_view aName);
  TxmlTEG* InsertTeg(int aIndex, std::uint16_t aConstIndex);
  // Takes ownership of aItem (a tag made for any list of the same document).
  void Insert(int aIndex, std::unique_ptr<TxmlTEG> aItem);

  TxmlTEG* SearchByName(std::u16string_view aName, bool aCreate = false);
  // Tag names separated by "\"; empty components are skipped.
  TxmlTEG* SearchByPath(std::u16string_view aPath, bool aCreate = false);
  // The last component names the parameter.
  TXmlParam* SearchParamByPath(std::u16string_view aPath, bool aCreate = false);

  void DeleteObject(int aIndex);
  void Clear() { fList.clear(); }
  bool Swap(int aIndex1, int aIndex2);
  // aCompare returns < 0, 0 or > 0; the sort is stable.
  void Sort(const std::function<int(const TxmlTEG&, const TxmlTEG&)>& aCompare);
  // Clear, then add a copy of every tag.
  void Assign(const TxmlTEGList& aSource);

 private:
  std::unique_ptr<TxmlTEG> MakeTeg(std::u16string_view aName);
  std::vector<std::unique_ptr<TxmlTEG>> fList;
  TxmlTEG* fParentTEG;
  TXmlObject* fParentXml;
};

class TxmlTEG {
 public:
  TxmlTEG(TxmlTEGList* aParent, TXmlObject* aParentXml);
  TxmlTEG(const TxmlTEG&) = delete;
  TxmlTEG& operator=(const TxmlTEG&) = delete;

  const std::u16string& Name() const { return fName; }
  void SetName(std::u16string_view aName) { fName = aName; }
  std::uint16_t NameIndex() const { return fNameIndex; }
  void SetNameIndex(std::uint16_t aIndex) { fNameIndex = aIndex; }
  TxmlTEG* ParentTEG() const { return fParent ? fParent->ParentTEG() : nullptr; }
  TxmlTEGList* ParentList() const { return fParent; }
  TXmlObject* ParentXml() const { return fParentXml; }
  TxmlTEGList& SubTEGs() { return fSubTEGs; }
  const TxmlTEGList& SubTEGs() const { return fSubTEGs; }
  TXmlParamList& Params() { return fParams; }
  const TXmlParamList& Params() const { return fParams; }

  void Clear();
  // Name, sub-tags and parameters (parameters by name and text value).
  void Assign(const TxmlTEG& aSource);

  // Sets the text value of the parameter of that name, adding a text parameter when missing.
  TXmlParam* AddParam(std::u16string_view aParName, std::u16string_view aParVal);
  TXmlParam* AddParam(std::uint16_t aConstIndex);

  std::u16string ParamByNameEx(std::u16string_view aParName, std::u16string_view aDefValue) const;
  std::u16string ParamByName(std::u16string_view aParName) const { return ParamByNameEx(aParName, {}); }
  // The value as a decimal integer; aDefValue when there is no such parameter or (our choice)
  // when its text is not a number.
  std::int64_t IntParamByNameEx(std::u16string_view aParName, std::int64_t aDefValue) const;
  std::int64_t IntParamByName(std::u16string_view aParName) const { return IntParamByNameEx(aParName, 0); }
  // "$" or "0x" marks hex digits; aDefValue when the parameter is missing; a text that is no
  // number raises EXmlConvertError.
  std::int64_t HexParamByNameEx(std::u16string_view aParName, std::int64_t aDefValue) const;

 private:
  friend class TxmlTEGList;
  std::u16string fName;
  TxmlTEGList* fParent;
  TxmlTEGList fSubTEGs;
  TXmlParamList fParams;
  TXmlObject* fParentXml;
  std::uint16_t fNameIndex = 0;
};

class TXmlObject {
 public:
  // The deepest tag nesting accepted from text or stream input; deeper input raises EXmlError
  // (a hostile file must not exhaust the stack of the recursive walks).
  static constexpr int cMaxDepth = 1000;
  // The longest attribute value the text reader accepts, in UTF-16 units as written (a language
  // text is a few hundred; the binary form holds at most 32,767). A longer one raises EXmlError
  // naming this limit, the attribute, the tag and where the tag starts.
  static constexpr std::size_t cMaxValueLength = 1u << 20;
  // The largest file LoadFromFile reads (a language file is a few hundred kilobytes).
  static constexpr std::size_t cMaxFileSize = 64u << 20;
  static constexpr std::uint16_t cBinaryVersion = 2;
  static constexpr std::uint16_t cFetcherBinaryVersion = 1;

  explicit TXmlObject(TXmlRevision aRevision = TXmlRevision::xrStation);
  ~TXmlObject();
  TXmlObject(const TXmlObject&) = delete;
  TXmlObject& operator=(const TXmlObject&) = delete;

  TXmlRevision Revision() const { return fRevision; }
  TxmlTEGList& TEGs() { return fTEGs; }
  const TxmlTEGList& TEGs() const { return fTEGs; }
  // The first root tag whose name contains no "?"; nullptr if none.
  TxmlTEG* RootTEG() const;
  bool Modified() const { return fModified; }
  void SetModified(bool aValue) { fModified = aValue; }
  const std::string& Filename() const { return fFilename; }
  bool NeedConstList() const { return fNeedConstList; }
  void SetNeedConstList(bool aValue) { fNeedConstList = aValue; }
  int ConstCount() const { return static_cast<int>(fConsts.size()); }
  std::u16string Consts(int aIndex) const { return GetConst(aIndex); }

  void Clear();
  // Clear, copy the root tags, set Modified.
  void Assign(const TXmlObject& aSource);

  // Parses the text form from a list of lines (joined with nothing between them). Returns True;
  // raises EXmlConvertError for a malformed numeric entity, EXmlError for nesting deeper than
  // cMaxDepth or a value longer than cMaxValueLength (the tags read so far stay). An empty tag
  // closes at its "/" whether or not a blank comes before it ("<x/>" is the empty tag "x").
  bool LoadFromStrings(const std::vector<std::u16string>& aStrings);
  // Convenience: splits a text at CR, LF and CRLF first.
  bool LoadFromText(std::u16string_view aText);
  // Writes the text form (the list is replaced); clears Modified.
  void SaveToStrings(std::vector<std::u16string>& aStrings);
  std::vector<std::u16string> SaveToStrings();

  // False when the file does not exist. Binary form when aBinary and the extension is not
  // ".xml"; else text with its encoding taken from the byte-order mark (UTF-8 without one). A
  // file that cannot be read or is larger than cMaxFileSize raises EXmlError naming it. On any
  // error the document is cleared and the error re-raised.
  bool LoadFromFile(const std::string& aFileName, bool aBinary = false);
  // Binary form, or text as UTF-8 with a byte-order mark (CRLF line ends). Written to a
  // temporary name and renamed, so a failed save leaves the old file. Raises EXmlError.
  void SaveToFile(const std::string& aFileName, bool aBinary = false);

  // The binary form. Reading raises "No correct XMMF file found" / "No support XMMF version";
  // a stream that ends before a sub-tag count or between tags ends the tag list early.
  void LoadFromSream(std::istream& aStrm);
  void SaveToSream(std::ostream& aStrm);

  TxmlTEG* TegByPath(std::u16string_view aPath, bool aCreate = false) { return fTEGs.SearchByPath(aPath, aCreate); }
  TXmlParam* ParamByPath(std::u16string_view aPath, bool aCreate = false) {
    return fTEGs.SearchParamByPath(aPath, aCreate);
  }

  int AddConst(std::u16string_view aConst);
  int GetIndexOfConst(std::u16string_view aConst) const;
  std::u16string GetConst(int aIndex) const;

 private:
  // Appends a name to the name table (the binary reader keeps a name given twice twice).
  int AppendConst(std::u16string_view aConst);
  void ParseTag(std::u16string_view aText);
  // Sets the attributes on the open tag; returns the text left unparsed (a view into aText).
  std::u16string_view ParseAttributes(std::u16string_view aText);
  // Where the tag being parsed starts, for error texts: "line L, column C".
  std::string TagPosition() const;
  void OpenTag(TxmlTEG* aTeg);
  void CloseCurrent();

  TXmlRevision fRevision;
  TxmlTEGList fTEGs;
  TxmlTEG* fCurrentTEG = nullptr;
  int fCurrentDepth = 0;
  std::size_t fTagLine = 0;    // 1-based line of the "<" of the tag being parsed
  std::size_t fTagColumn = 0;  // 1-based column (UTF-16 units) of that "<"
  std::string fFilename;
  bool fModified = false;
  std::vector<std::u16string> fConsts;
  // Each name of fConsts (ASCII letters lower-cased) to its first index, so that looking a name up
  // costs the same however many names the table holds.
  std::unordered_map<std::u16string, int> fConstIndex;
  bool fNeedConstList = false;
};

}  // namespace vl
