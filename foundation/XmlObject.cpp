// The tree document: typed parameters, tag lists, tags, and the text reader and writer.

#include "foundation/XmlObject.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>
#include <unordered_map>

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

namespace vl {

using namespace xmltext;

// ---------------------------------------------------------------------------------------------
// Module routines

int GetParTypeSize(std::uint8_t aType) {
  // Only the low seven bits choose the size, so 0x80 set on a type code does not change it. Types
  // not named here, text and streams included, give 1, so the result is a real width only for
  // fixed-size types.
  switch (aType & 0x7F) {
    case pxtWord: return 2;
    case pxtDateTime: return 8;
    case pxtSingle:
    case pxtCardinal: return 4;
    default: return 1;
  }
}

// ---------------------------------------------------------------------------------------------
// TXmlParam

std::u16string TXmlParam::Value() const {
  // Value() and the As... getters call each other, but never for the same type: AsInt() decodes
  // the integer types itself and goes back to Value() only for pxtNone and pxtText. Keep those
  // sets apart, or the calls recurse without end.
  try {
    switch (fParType) {
      case pxtNone: return Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(fBuff.data()), fBuff.size()));
      case pxtWord:
      case pxtByte:
      case pxtCardinal:
      case pxtShortInt: return Ascii(std::to_string(AsInt()));
      case pxtBool: return (!fBuff.empty() && fBuff[0] != 0) ? u"1" : u"0";
      case pxtDateTime: return FormatDateTimeText(AsDateTime());
      case pxtHexString: return HexString();
      case pxtText: return fValue;
      // Types without a text form, such as pxtStream and pxtDataStream, read as empty; their bytes
      // are reached through WriteToStrm().
      default: return {};
    }
  } catch (...) {
    // A conversion that throws is reported as an empty value, so callers cannot tell it from a
    // parameter that is really empty.
    return {};
  }
}

// The document's revision decides the storage: xrFetcher keeps UTF-8 bytes in fBuff as pxtNone,
// the others keep UTF-16 in fValue as pxtText. The member not in use is emptied, so no old value
// stays behind.
void TXmlParam::SetValue(std::u16string_view aValue) {
  if (fParentXml && fParentXml->Revision() == TXmlRevision::xrFetcher) {
    const std::string bytes = Utf16ToUtf8(aValue);
    fParType = pxtNone;
    fBuff.assign(bytes.begin(), bytes.end());
    fValue.clear();
    return;
  }
  fParType = pxtText;
  fValue = aValue;
  fBuff.clear();
}

std::u16string TXmlParam::HexString() const {
  if (fParType != pxtHexString) return Value();
  static const char16_t cDigits[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(fBuff.size() * 2);
  for (std::uint8_t b : fBuff) {
    out += cDigits[b >> 4];
    out += cDigits[b & 15];
  }
  return out;
}

void TXmlParam::SetHexString(std::u16string_view aHex) {
  std::u16string hex(aHex);
  // An odd number of digits is padded on the left, which keeps the numeric value: "ABC" becomes
  // "0ABC" and gives the bytes 0A BC.
  if (hex.size() % 2) hex.insert(hex.begin(), u'0');
  // The bytes are gathered in a local vector, so a bad digit throws before the parameter has
  // changed.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) throw EXmlConvertError("'" + Utf16ToUtf8(aHex) + "' is not a hex string");
    bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  fParType = pxtHexString;
  fBuff = std::move(bytes);
  fValue.clear();
}

double TXmlParam::AsDateTime() const {
  // A buffer shorter than eight bytes gives 0.0 instead of a read past its end. Other types go
  // through their text, and text that does not parse also gives 0.0.
  if (fParType == pxtDateTime) return fBuff.size() >= 8 ? GetDoubleLE(fBuff.data()) : 0.0;
  double d = 0;
  return TryParseDateTimeText(Value(), d) ? d : 0.0;
}

void TXmlParam::SetAsDateTime(double aValue) {
  fParType = pxtDateTime;
  fBuff.assign(8, 0);
  PutDoubleLE(fBuff.data(), aValue);
  fValue.clear();
}

bool TXmlParam::AsBool() const {
  if (fParType == pxtBool) return !fBuff.empty() && fBuff[0] != 0;
  // Outside pxtBool only the texts "1" and "true" (in either case) count as true. A pxtWord of 1
  // is therefore true, while one of 2 has the text "2" and is false.
  const std::u16string v = Value();
  return v == u"1" || SameXmlName(v, u"true");
}

void TXmlParam::SetAsBool(bool aValue) {
  fParType = pxtBool;
  fBuff.assign(1, aValue ? 1 : 0);
  fValue.clear();
}

std::int64_t TXmlParam::AsInt() const {
  switch (fParType) {
    case pxtWord:
    case pxtBool:
    case pxtByte:
    case pxtCardinal:
    case pxtShortInt: {
      // SetRaw() can store fewer bytes than the type needs; the smaller of the two sizes keeps the
      // loop inside the buffer, and missing high bytes count as zero.
      const std::size_t size = std::min<std::size_t>(static_cast<std::size_t>(GetParTypeSize(fParType)), fBuff.size());
      std::uint64_t v = 0;
      // The lowest byte comes first: a pxtWord with the bytes 34 12 gives 0x34 | 0x12 << 8 =
      // 0x1234, which is 4660.
      for (std::size_t i = 0; i < size; ++i) v |= static_cast<std::uint64_t>(fBuff[i]) << (8 * i);
      return static_cast<std::int64_t>(v);
    }
    case pxtNone:
    case pxtText: {
      std::int64_t v = 0;
      return TryParseDecimal(Value(), v) ? v : 0;
    }
    default: return 0;
  }
}

void TXmlParam::SetAsInt(std::uint8_t aType, std::int64_t aValue) {
  fParType = aType;
  // The type's width decides how many low bytes are kept; higher ones are cut off without an
  // error. 70000 stored as pxtWord leaves 70000 - 65536 = 4464, the bytes 70 11.
  const int size = GetParTypeSize(aType);
  fBuff.assign(static_cast<std::size_t>(size), 0);
  const auto v = static_cast<std::uint64_t>(aValue);
  for (int i = 0; i < size; ++i) fBuff[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  fValue.clear();
}

std::u16string TXmlParam::ParamStr() const {
  // The value is escaped before the quotes are put round it. Types whose Value() is empty are
  // written as name="".
  return fName + u"=\"" + StringToXMLStringEx(Value(), false) + u"\"";
}

std::uint32_t TXmlParam::CopyFrom(std::istream& aSource, std::uint32_t aCount, bool aIsDataStream) {
  // The type follows from the requested count, not from what is read: 1024 bytes still make a
  // pxtStream, 1025 a pxtDataStream.
  fParType = (aIsDataStream || aCount > 1024) ? pxtDataStream : pxtStream;
  fValue.clear();
  fBuff.clear();
  // Read in bounded chunks: a count from outside input must not allocate more than is there.
  constexpr std::uint32_t cChunk = 1 << 20;
  std::uint32_t left = aCount;
  while (left > 0 && aSource) {
    // A count of 3000000 is read as 1048576, 1048576 and 902848 bytes; the buffer grows by one
    // part at a time.
    const std::uint32_t part = std::min(left, cChunk);
    const std::size_t old = fBuff.size();
    fBuff.resize(old + part);
    aSource.read(reinterpret_cast<char*>(fBuff.data() + old), part);
    const auto got = static_cast<std::uint32_t>(aSource.gcount());
    // Cuts off the part of the chunk that the stream did not fill, so fBuff holds only bytes that
    // were read. The caller sees a short read when the result is less than aCount.
    fBuff.resize(old + got);
    left -= got;
    if (got < part) break;
  }
  return static_cast<std::uint32_t>(fBuff.size());
}

std::uint32_t TXmlParam::WriteToStrm(std::ostream& aDest) const {
  // Writes only the byte buffer; a pxtText value lives in fValue and writes nothing. A result of 0
  // therefore means either a failed stream or an empty buffer.
  aDest.write(reinterpret_cast<const char*>(fBuff.data()), static_cast<std::streamsize>(fBuff.size()));
  return aDest ? static_cast<std::uint32_t>(fBuff.size()) : 0;
}

// fParentXml is not copied: the parameter stays with the document it was made for.
void TXmlParam::Assign(const TXmlParam& aSource) {
  if (&aSource == this) return;
  fName = aSource.fName;
  fNameIndex = aSource.fNameIndex;
  fParType = aSource.fParType;
  fBuff = aSource.fBuff;
  fValue = aSource.fValue;
}

// Nothing checks that the bytes suit the type. AsInt(), AsBool() and AsDateTime() look at the
// buffer size themselves for this reason.
void TXmlParam::SetRaw(std::uint8_t aType, std::vector<std::uint8_t> aBytes, std::u16string aText) {
  fParType = aType;
  fBuff = std::move(aBytes);
  fValue = std::move(aText);
}

// ---------------------------------------------------------------------------------------------
// TXmlParamList

TXmlParam* TXmlParamList::GetItem(int aIndex) const {
  // An index out of range gives null rather than an error; callers that pass an unchecked index
  // must test the result.
  return (aIndex >= 0 && aIndex < Count()) ? fList[static_cast<std::size_t>(aIndex)].get() : nullptr;
}

int TXmlParamList::IndexOf(const TXmlParam* aParam) const {
  for (int i = 0; i < Count(); ++i)
    if (fList[static_cast<std::size_t>(i)].get() == aParam) return i;
  return -1;
}

bool TXmlParamList::NeedConstList() const { return fParentXml && fParentXml->NeedConstList(); }

// Adds without looking for the name, so a second parameter of the same name is possible and Find()
// would return the first. The returned pointer survives later additions, because the list holds
// owning pointers and only those move; it ends with Delete() or Clear().
TXmlParam* TXmlParamList::Add(std::u16string_view aParName) {
  auto p = std::make_unique<TXmlParam>(fParentXml);
  p->fName = aParName;
  if (NeedConstList()) p->fNameIndex = static_cast<std::uint16_t>(fParentXml->AddConst(aParName));
  fList.push_back(std::move(p));
  return fList.back().get();
}

TXmlParam* TXmlParamList::Add(std::u16string_view aParName, std::u16string_view aParVal) {
  TXmlParam* p = Add(aParName);
  p->SetValue(aParVal);
  return p;
}

TXmlParam* TXmlParamList::Add(std::uint16_t aNameIndex) {
  auto p = std::make_unique<TXmlParam>(fParentXml);
  p->fNameIndex = aNameIndex;
  // The name comes from the document's constant list; an index outside that list leaves it empty.
  if (fParentXml) p->fName = fParentXml->GetConst(aNameIndex);
  fList.push_back(std::move(p));
  return fList.back().get();
}

TXmlParam* TXmlParamList::SearchByName(std::u16string_view aParName, bool aCreate) {
  if (TXmlParam* p = Find(aParName)) return p;
  return aCreate ? Add(aParName) : nullptr;
}

// Linear search that ignores the case of ASCII letters; among equal names the first one wins.
TXmlParam* TXmlParamList::Find(std::u16string_view aParName) const {
  for (auto& p : fList)
    if (SameXmlName(p->fName, aParName)) return p.get();
  return nullptr;
}

TXmlParam* TXmlParamList::SearchByNameIndex(std::uint16_t aNameIndex) const {
  for (auto& p : fList)
    if (p->fNameIndex == aNameIndex) return p.get();
  return nullptr;
}

void TXmlParamList::Delete(int aIndex) {
  if (aIndex >= 0 && aIndex < Count()) fList.erase(fList.begin() + aIndex);
}

void TXmlParamList::Assign(const TXmlParamList& aSource) {
  if (&aSource == this) return;
  Clear();
  // Copies by name and text, not by type: a pxtWord of 5 arrives as the text "5". Going through
  // Add() lets the target document choose its own storage and enter the name in its own constant
  // list.
  for (auto& p : aSource.fList) Add(p->fName, p->Value());
}

// ---------------------------------------------------------------------------------------------
// TxmlTEGList

bool TxmlTEGList::NeedConstList() const { return fParentXml && fParentXml->NeedConstList(); }

TxmlTEG* TxmlTEGList::GetItem(int aIndex) const {
  return (aIndex >= 0 && aIndex < Count()) ? fList[static_cast<std::size_t>(aIndex)].get() : nullptr;
}

int TxmlTEGList::IndexOf(const TxmlTEG* aTeg) const {
  for (int i = 0; i < Count(); ++i)
    if (fList[static_cast<std::size_t>(i)].get() == aTeg) return i;
  return -1;
}

// Makes a tag that already knows this list and the document but is not yet in the list; AddTEG()
// and InsertTeg() decide where it goes.
std::unique_ptr<TxmlTEG> TxmlTEGList::MakeTeg(std::u16string_view aName) {
  auto t = std::make_unique<TxmlTEG>(this, fParentXml);
  t->fName = aName;
  if (NeedConstList()) t->fNameIndex = static_cast<std::uint16_t>(fParentXml->AddConst(aName));
  return t;
}

TxmlTEG* TxmlTEGList::AddTEG(std::u16string_view aName) {
  fList.push_back(MakeTeg(aName));
  return fList.back().get();
}

TxmlTEG* TxmlTEGList::AddTEG(std::uint16_t aConstIndex) {
  auto t = std::make_unique<TxmlTEG>(this, fParentXml);
  t->fNameIndex = aConstIndex;
  if (fParentXml) t->fName = fParentXml->GetConst(aConstIndex);
  fList.push_back(std::move(t));
  return fList.back().get();
}

TxmlTEG* TxmlTEGList::InsertTeg(int aIndex, std::u16string_view aName) {
  // Positions are clamped, not refused: in a list of three tags, -1 inserts at the front and 9
  // appends at position 3.
  aIndex = std::clamp(aIndex, 0, Count());
  auto it = fList.insert(fList.begin() + aIndex, MakeTeg(aName));
  return it->get();
}

TxmlTEG* TxmlTEGList::InsertTeg(int aIndex, std::uint16_t aConstIndex) {
  TxmlTEG* t = AddTEG(aConstIndex);
  // The tag was appended by AddTEG() and is now taken out again, so that the clamp below counts
  // only the other tags. The tag object itself does not move, so t stays valid.
  auto owned = std::move(fList.back());
  fList.pop_back();
  aIndex = std::clamp(aIndex, 0, Count());
  fList.insert(fList.begin() + aIndex, std::move(owned));
  return t;
}

void TxmlTEGList::Insert(int aIndex, std::unique_ptr<TxmlTEG> aItem) {
  if (!aItem) return;
  // The tag may come from another list, so its parent link must be set to this one before it is
  // stored.
  aItem->fParent = this;
  aIndex = std::clamp(aIndex, 0, Count());
  fList.insert(fList.begin() + aIndex, std::move(aItem));
}

TxmlTEG* TxmlTEGList::SearchByName(std::u16string_view aName, bool aCreate) {
  for (auto& t : fList)
    if (SameXmlName(t->fName, aName)) return t.get();
  return aCreate ? AddTEG(aName) : nullptr;
}

TxmlTEG* TxmlTEGList::SearchByPath(std::u16string_view aPath, bool aCreate) {
  // Without a separator the whole path is one name, searched for among the direct children only.
  if (aPath.find(u'\\') == std::u16string_view::npos) return SearchByName(aPath, aCreate);
  TxmlTEGList* list = this;
  TxmlTEG* found = nullptr;
  std::size_t pos = 0;
  while (pos <= aPath.size()) {
    std::size_t sep = aPath.find(u'\\', pos);
    if (sep == std::u16string_view::npos) sep = aPath.size();
    const std::u16string_view part = aPath.substr(pos, sep - pos);
    pos = sep + 1;
    // Empty parts are skipped, so leading, doubled and trailing separators do no harm:
    // "\cfg\\item\" visits cfg, then item. A path of separators alone finds nothing and returns
    // null.
    if (part.empty()) continue;
    // With aCreate each missing level is added on the way down, so the search then goes on inside
    // the new, empty tag.
    found = list->SearchByName(part, aCreate);
    if (!found) return nullptr;
    list = &found->SubTEGs();
  }
  return found;
}

TXmlParam* TxmlTEGList::SearchParamByPath(std::u16string_view aPath, bool aCreate) {
  // The last separator divides tag from parameter: "a\b\c" means the parameter c of the tag a\b.
  const std::size_t sep = aPath.rfind(u'\\');
  if (sep == std::u16string_view::npos) return nullptr;  // a parameter always belongs to a tag
  TxmlTEG* t = SearchByPath(aPath.substr(0, sep), aCreate);
  if (!t) return nullptr;
  const std::u16string_view name = aPath.substr(sep + 1);
  if (name.empty()) return nullptr;
  return t->Params().SearchByName(name, aCreate);
}

void TxmlTEGList::DeleteObject(int aIndex) {
  if (aIndex >= 0 && aIndex < Count()) fList.erase(fList.begin() + aIndex);
}

bool TxmlTEGList::Swap(int aIndex1, int aIndex2) {
  if (aIndex1 < 0 || aIndex2 < 0 || aIndex1 >= Count() || aIndex2 >= Count()) return false;
  // Only the owning pointers change places; pointers to the tags held elsewhere stay valid and
  // still mean the same tags.
  std::swap(fList[static_cast<std::size_t>(aIndex1)], fList[static_cast<std::size_t>(aIndex2)]);
  return true;
}

void TxmlTEGList::Sort(const std::function<int(const TxmlTEG&, const TxmlTEG&)>& aCompare) {
  // aCompare returns a negative number when its first tag belongs before its second. Tags that
  // compare equal keep their order.
  std::stable_sort(fList.begin(), fList.end(),
                   [&](const std::unique_ptr<TxmlTEG>& a, const std::unique_ptr<TxmlTEG>& b) { return aCompare(*a, *b) < 0; });
}

void TxmlTEGList::Assign(const TxmlTEGList& aSource) {
  if (&aSource == this) return;
  Clear();
  // Deep copy: TxmlTEG::Assign() calls back into this method for the sub-tags, one level of
  // recursion for each level of the tree.
  for (auto& t : aSource.fList) AddTEG(t->fName)->Assign(*t);
}

// ---------------------------------------------------------------------------------------------
// TxmlTEG

TxmlTEG::TxmlTEG(TxmlTEGList* aParent, TXmlObject* aParentXml)
    : fParent(aParent), fSubTEGs(this, aParentXml), fParams(aParentXml), fParentXml(aParentXml) {}

void TxmlTEG::Clear() {
  fSubTEGs.Clear();
  fParams.Clear();
}

void TxmlTEG::Assign(const TxmlTEG& aSource) {
  if (&aSource == this) return;
  fName = aSource.fName;
  // The source's index belongs to its own document's constant list, so the name is looked up, or
  // entered, in this document's list instead.
  if (fParent && fParent->NeedConstList()) fNameIndex = static_cast<std::uint16_t>(fParentXml->AddConst(fName));
  fSubTEGs.Assign(aSource.fSubTEGs);
  fParams.Assign(aSource.fParams);
}

TXmlParam* TxmlTEG::AddParam(std::u16string_view aParName, std::u16string_view aParVal) {
  // An existing parameter keeps its place and gets the new value, so this overload does not create
  // duplicates; the one that takes a constant index adds without a search.
  if (TXmlParam* p = fParams.SearchByName(aParName)) {
    p->SetValue(aParVal);
    return p;
  }
  return fParams.Add(aParName, aParVal);
}

TXmlParam* TxmlTEG::AddParam(std::uint16_t aConstIndex) { return fParams.Add(aConstIndex); }

std::u16string TxmlTEG::ParamByNameEx(std::u16string_view aParName, std::u16string_view aDefValue) const {
  const TXmlParam* p = fParams.Find(aParName);
  // The default stands in for a missing parameter only; one that exists with an empty value
  // returns the empty text.
  return p ? p->Value() : std::u16string(aDefValue);
}

std::int64_t TxmlTEG::IntParamByNameEx(std::u16string_view aParName, std::int64_t aDefValue) const {
  const TXmlParam* p = fParams.Find(aParName);
  if (!p) return aDefValue;
  std::int64_t v = 0;
  // Here text that is not a number also gives the default, whereas HexParamByNameEx() throws for
  // it.
  return TryParseDecimal(p->Value(), v) ? v : aDefValue;
}

std::int64_t TxmlTEG::HexParamByNameEx(std::u16string_view aParName, std::int64_t aDefValue) const {
  const TXmlParam* p = fParams.Find(aParName);
  if (!p) return aDefValue;
  // A string of its own is needed: Value() returns a temporary, and v below is only a view into
  // text.
  const std::u16string text = std::u16string(TrimView(p->Value()));
  std::u16string_view v = text;
  bool neg = false;
  // The sign is taken off first so that the prefix tests see the first digit mark: "-$10" becomes
  // "$10", is read as 16 and returned as -16. "$1F" and "0x1F" both give 31, and "25" without a
  // prefix is decimal 25.
  if (!v.empty() && (v[0] == u'-' || v[0] == u'+')) {
    neg = v[0] == u'-';
    v.remove_prefix(1);
  }
  std::int64_t r = 0;
  bool ok;
  if (!v.empty() && v[0] == u'$')
    ok = TryParseHex(v.substr(1), r);
  else if (v.size() > 1 && v[0] == u'0' && (v[1] == u'x' || v[1] == u'X'))
    ok = TryParseHex(v.substr(2), r);
  else
    ok = !v.empty() && v[0] != u' ' && TryParseDecimal(v, r);
  if (!ok) throw EXmlConvertError("'" + Utf16ToUtf8(text) + "' is not a valid integer value");
  return neg ? -r : r;
}

// ---------------------------------------------------------------------------------------------
// TXmlObject: document, text reader and writer

TXmlObject::TXmlObject(TXmlRevision aRevision) : fRevision(aRevision), fTEGs(nullptr, this) {}
TXmlObject::~TXmlObject() = default;

TxmlTEG* TXmlObject::RootTEG() const {
  for (int i = 0; i < fTEGs.Count(); ++i) {
    TxmlTEG* t = fTEGs.GetItem(i);
    // Processing tags such as "?xml" have the "?" in their name and are passed over, so the root
    // is the first ordinary top-level tag.
    if (t->Name().find(u'?') == std::u16string::npos) return t;
  }
  return nullptr;
}

void TXmlObject::Clear() {
  fTEGs.Clear();
  // The current tag was destroyed with the tree, so the pointer must not outlive it; the depth
  // counter goes back with it.
  fCurrentTEG = nullptr;
  fCurrentDepth = 0;
  fConsts.clear();
  fConstIndex.clear();
  fModified = false;
}

void TXmlObject::Assign(const TXmlObject& aSource) {
  if (&aSource == this) return;
  Clear();
  fTEGs.Assign(aSource.fTEGs);
  // Must come after Clear(), which resets the flag.
  fModified = true;
}

namespace {
// The key under which a name is looked up: ASCII letters lower-cased, as names compare.
std::u16string NameKey(std::u16string_view aName) {
  std::u16string key(aName);
  for (char16_t& c : key) c = LowerAscii(c);
  return key;
}
// The parameters of one tag by name, for the reader: open addressing over a table at least twice
// as large as the number of attributes the tag can have. A slot holds the name's hash in its high
// half and the parameter's place in its low half, so that a lookup usually reads one slot only.
class TAttributeIndex {
 public:
  // aMaxCount is a hard limit, since the table never grows. It ends up at most half full, so there
  // is an empty slot to stop each search. The size stays a power of two because size - 1 serves as
  // the bit mask: 8 names give 16 slots, 10 give 32.
  explicit TAttributeIndex(std::size_t aMaxCount) {
    std::size_t size = 16;
    while (size < 2 * aMaxCount) size *= 2;
    fSlots.assign(size, 0);
  }

  TXmlParam* Find(std::u16string_view aName) const {
    const std::uint32_t hash = Hash(aName);
    // Starts at the slot picked by the low hash bits and steps on, wrapping round at the end,
    // until the name or an empty slot is found.
    for (std::size_t i = hash & (fSlots.size() - 1);; i = (i + 1) & (fSlots.size() - 1)) {
      const std::uint64_t slot = fSlots[i];
      if (slot == 0) return nullptr;
      if (static_cast<std::uint32_t>(slot >> 32) != hash) continue;
      // Places are stored from 1 upwards, which keeps a used slot different from 0 even when the
      // hash is 0.
      TXmlParam* p = fParams[static_cast<std::uint32_t>(slot) - 1];
      if (SameXmlName(p->Name(), aName)) return p;
    }
  }

  // aParam's name is not in the index yet.
  void Add(TXmlParam* aParam) {
    fParams.push_back(aParam);
    const std::uint32_t hash = Hash(aParam->Name());
    std::size_t i = hash & (fSlots.size() - 1);
    while (fSlots[i] != 0) i = (i + 1) & (fSlots.size() - 1);
    // The size after push_back is the new parameter's place counted from 1: the first one stores
    // its hash in the high half and 1 in the low half.
    fSlots[i] = (static_cast<std::uint64_t>(hash) << 32) | static_cast<std::uint32_t>(fParams.size());
  }

 private:
  // FNV-1a over the name with ASCII letters lower-cased, as names compare, then mixed so that the
  // low bits that pick the slot depend on every character.
  static std::uint32_t Hash(std::u16string_view aName) {
    std::uint32_t h = 2166136261u;
    for (char16_t c : aName) h = (h ^ LowerAscii(c)) * 16777619u;
    // Each step below can be undone, so the mixing does not make two different hashes equal; it
    // only spreads their bits.
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    h ^= h >> 16;
    return h;
  }

  std::vector<std::uint64_t> fSlots;  // 0: empty
  std::vector<TXmlParam*> fParams;
};

}  // namespace

int TXmlObject::AddConst(std::u16string_view aConst) {
  // Names that differ only in ASCII case share one entry, and the spelling entered first is the
  // one GetConst() returns.
  const int i = GetIndexOfConst(aConst);
  if (i >= 0) return i;
  return AppendConst(aConst);
}

int TXmlObject::AppendConst(std::u16string_view aConst) {
  const int index = static_cast<int>(fConsts.size());
  fConsts.emplace_back(aConst);
  fConstIndex.try_emplace(NameKey(aConst), index);  // a name given twice is found at its first place
  return index;
}

int TXmlObject::GetIndexOfConst(std::u16string_view aConst) const {
  const auto it = fConstIndex.find(NameKey(aConst));
  return it == fConstIndex.end() ? -1 : it->second;
}

std::u16string TXmlObject::GetConst(int aIndex) const {
  return (aIndex >= 0 && static_cast<std::size_t>(aIndex) < fConsts.size()) ? fConsts[static_cast<std::size_t>(aIndex)]
                                                                            : std::u16string();
}

std::string TXmlObject::TagPosition() const {
  return "line " + std::to_string(fTagLine) + ", column " + std::to_string(fTagColumn);
}

void TXmlObject::OpenTag(TxmlTEG* aTeg) {
  // For a document read from text this limit also bounds the recursion in WriteTeg() and in the
  // Assign() methods, which go one call deeper for each level.
  if (fCurrentDepth >= cMaxDepth)
    throw EXmlError("XML tags nested deeper than " + std::to_string(cMaxDepth) + " at " + TagPosition());
  fCurrentTEG = aTeg;
  ++fCurrentDepth;
}

void TXmlObject::CloseCurrent() {
  // Closing with no tag open does nothing, so surplus closing tags are ignored and the depth does
  // not fall below zero.
  if (!fCurrentTEG) return;
  fCurrentTEG = fCurrentTEG->ParentTEG();
  --fCurrentDepth;
}

bool TXmlObject::LoadFromStrings(const std::vector<std::u16string>& aStrings) {
  Clear();
  std::u16string buffer;
  bool inComment = false;
  bool inTag = false;
  for (std::size_t lineIndex = 0; lineIndex < aStrings.size(); ++lineIndex) {
    const std::u16string& line = aStrings[lineIndex];
    const std::size_t n = line.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t c = line[i];
      if (inComment) {
        // Only a "-->" within one line ends a comment.
        if (c == u'>' && i >= 2 && line[i - 1] == u'-' && line[i - 2] == u'-') inComment = false;
        continue;
      }
      if (c == u'<' && line.compare(i, 4, u"<!--") == 0) {
        // The blank keeps the text before and after a comment apart, so a comment between a tag's
        // name and an attribute does not join the two.
        buffer += u' ';
        inComment = true;
      } else if (c == u'<') {
        if (!inTag) {
          // Line and column count from 1 and are kept for error messages. They are set only when a
          // tag begins, so a further "<" inside it does not move them.
          fTagLine = lineIndex + 1;
          fTagColumn = i + 1;
          // A tag that ends on this line with no "<" inside is parsed where it stands. (Outside a
          // tag the buffer holds only the blanks of comments, which the tag parser trims.)
          const std::size_t close = line.find_first_of(u"<>", i + 1);
          if (close != std::u16string::npos && line[close] == u'>') {
            // Takes what lies between the marks: for <a b="1"/> at column 1, i is 0 and close is
            // 9, which gives the 8 characters a b="1"/. Setting i to close lets the loop go on
            // behind the ">".
            ParseTag(std::u16string_view(line).substr(i + 1, close - i - 1));
            buffer.clear();
            i = close;
            continue;
          }
        }
        inTag = true;
      } else if (c == u'>') {
        // A ">" outside a tag is ignored, as is all text between tags; only tags and their
        // attributes reach the tree.
        if (inTag) ParseTag(buffer);
        buffer.clear();
        inTag = false;
      } else if (inTag) {
        // The run up to the next "<" or ">" goes into the buffer at once.
        const std::size_t end = std::min(line.find_first_of(u"<>", i + 1), n);
        buffer.append(line, i, end - i);
        // One less than end, because the loop's own step then lands on the "<" or ">" that stopped
        // the run.
        i = end - 1;
      }
    }
  }
  // Bad input is reported by exceptions from the tag parser, not by the result. A tag still open
  // when the lines end is not parsed.
  return true;
}

bool TXmlObject::LoadFromText(std::u16string_view aText) { return LoadFromStrings(SplitLines(aText)); }

void TXmlObject::ParseTag(std::u16string_view aText) {
  const std::u16string_view text = TrimView(aText);
  if (text.empty()) return;
  if (text[0] == u'/') {
    // Closing tag: close the nearest open tag of this name and everything inside it; a name that
    // matches no open tag closes them all.
    std::u16string_view name = TrimView(text.substr(1));
    std::size_t end = 0;
    while (end < name.size() && !IsBlankOrControl(name[end])) ++end;
    name = name.substr(0, end);
    if (!name.empty())
      while (fCurrentTEG && fCurrentTEG->Name() != name) CloseCurrent();
    CloseCurrent();
    return;
  }
  std::size_t end = 0;
  while (end < text.size() && !IsBlankOrControl(text[end])) ++end;
  std::u16string_view name = text.substr(0, end);
  // The mark that closes an empty tag: "/" ("<x />"), "?" for a processing tag ("<?x ?>"). Written
  // directly against the name ("<x/>", "<?x?>") it still closes the tag and is no part of its name.
  const char16_t closer = name[0] == u'?' ? u'?' : u'/';
  const bool closedAtName = name.size() > 1 && name.back() == closer;
  if (closedAtName) name.remove_suffix(1);
  // The list must be chosen before OpenTag() makes the new tag the current one. Without an open
  // tag the new one goes to the top level.
  TxmlTEGList& list = fCurrentTEG ? fCurrentTEG->SubTEGs() : fTEGs;
  OpenTag(list.AddTEG(name));
  const std::u16string_view remainder = ParseAttributes(text.substr(end));
  // Closing has to wait until the attributes are read, as ParseAttributes() adds them to the
  // current tag. For ?xml version="1.0"? the remainder is "?", which matches the closer.
  if (closedAtName || (!remainder.empty() && remainder.back() == closer)) CloseCurrent();
}

// Returns the unread text from the closing "/" or "?" on, or an empty view if none was met. Relies
// on ParseTag() having opened the tag, since fCurrentTEG is used without a null test.
std::u16string_view TXmlObject::ParseAttributes(std::u16string_view aText) {
  auto isNameChar = [](char16_t c) {
    return c == u'-' || c == u':' || c == u'_' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') ||
           (c >= u'a' && c <= u'z');
  };
  std::u16string_view s = aText;
  auto skipBlanks = [&]() {
    std::size_t i = 0;
    while (i < s.size() && IsBlankOrControl(s[i])) ++i;
    s.remove_prefix(i);
  };
  // The open tag is new, so its parameters are the ones set here: they are found again through
  // this index instead of through the list, so a repeated name costs the same however many
  // attributes there are.
  TAttributeIndex byName(static_cast<std::size_t>(std::count(aText.begin(), aText.end(), u'=')));  // one "=" each
  while (true) {
    skipBlanks();
    if (s.empty()) return {};
    if (s[0] == u'/' || s[0] == u'?') return s;
    std::size_t n = 0;
    while (n < s.size() && isNameChar(s[n])) ++n;
    // A character that cannot begin a name ends the attributes; what follows it is ignored.
    if (n == 0) return {};
    const std::u16string_view name = s.substr(0, n);
    s.remove_prefix(n);
    skipBlanks();
    std::size_t eq = 0;
    while (eq < s.size() && s[eq] == u'=') ++eq;
    s.remove_prefix(eq);
    if (eq != 1) continue;  // no "=" (or several): the attribute is dropped
    skipBlanks();
    if (s.empty()) return {};
    std::u16string_view value;
    if (s[0] == u'"' || s[0] == u'\'') {
      const char16_t quote = s[0];
      const std::size_t close = s.find(quote, 1);
      if (close == std::u16string_view::npos) {
        // Without a closing quote the rest of the tag becomes the value.
        value = s.substr(1);
        s = {};
      } else {
        value = s.substr(1, close - 1);
        s.remove_prefix(close + 1);
      }
      // Blanks at the ends are dropped between single quotes but kept between double quotes: ' 5 '
      // gives "5", while " 5 " stays as it is.
      if (quote == u'\'') value = TrimView(value);
    } else if (s[0] == u'/' || s[0] == u'?') {
      value = s.substr(0, 1);
      s.remove_prefix(1);
    } else {
      std::size_t e = 0;
      while (e < s.size() && !IsBlankOrControl(s[e]) && s[e] != u'/' && s[e] != u'?') ++e;
      // An unquoted value stops before "/" or "?", so in b=5/ the value is 5 and the "/" is left
      // to close the tag.
      value = s.substr(0, e);
      s.remove_prefix(e);
    }
    // Measured on the raw text, before XMLStringToString() decodes it.
    if (value.size() > cMaxValueLength)
      throw EXmlError("XML attribute value longer than the limit of " + std::to_string(cMaxValueLength) +
                      " characters: attribute \"" + Utf16ToUtf8(name) + "\" of tag \"" +
                      Utf16ToUtf8(fCurrentTEG->Name().substr(0, 100)) + "\" at " + TagPosition());
    // The last value of a repeated name wins, at the place of the first: a="1" A="2" leaves one
    // parameter a with the value 2.
    if (TXmlParam* known = byName.Find(name))
      known->SetValue(XMLStringToString(value));
    else
      byName.Add(fCurrentTEG->Params().Add(name, XMLStringToString(value)));
  }
}

namespace {
void WriteTeg(std::vector<std::u16string>& aOut, const TxmlTEG& aTeg, int aIndent) {
  const std::u16string indent(static_cast<std::size_t>(aIndent), u' ');
  std::u16string line = indent + u"<" + aTeg.Name();
  const TXmlParamList& params = aTeg.Params();
  // A processing tag goes on one line whatever its length, and sub-tags are not written for it.
  if (!aTeg.Name().empty() && aTeg.Name()[0] == u'?') {
    for (int i = 0; i < params.Count(); ++i) line += u" " + params.GetItem(i)->ParamStr();
    aOut.push_back(line + u"?>");
    return;
  }
  for (int i = 0; i < params.Count(); ++i) {
    const std::u16string p = params.GetItem(i)->ParamStr();
    // The joining blank is not counted: 200 + 55 characters still fit and make a line of 256,
    // while 200 + 56 start a new one. A longer parameter gets a line to itself and is not split.
    if (line.size() + p.size() < 256) {
      line += u" " + p;
    } else {
      aOut.push_back(std::move(line));
      // The indent does more than align: the reader joins the lines of a tag with nothing between
      // them, so these blanks are what separates the attributes.
      line = std::u16string(static_cast<std::size_t>(aIndent + 4), u' ') + p;
    }
  }
  const TxmlTEGList& subs = aTeg.SubTEGs();
  if (subs.Count() > 0) {
    aOut.push_back(line + u">");
    for (int i = 0; i < subs.Count(); ++i) WriteTeg(aOut, *subs.GetItem(i), aIndent + 3);
    aOut.push_back(indent + u"</" + aTeg.Name() + u">");
  } else {
    aOut.push_back(line + u" />");
  }
}
}  // namespace

void TXmlObject::SaveToStrings(std::vector<std::u16string>& aStrings) {
  aStrings.clear();
  const TxmlTEG* first = fTEGs.GetItem(0);
  // A document that already begins with its own header tag, as one read from text may, keeps it;
  // otherwise, also for an empty document, a default header is added. It only names an encoding:
  // the lines stay UTF-16 here.
  if (!first || first->Name().compare(0, 2, u"?x") != 0)
    aStrings.emplace_back(fRevision == TXmlRevision::xrFetcher ? u"<?xml version=\"1.0\" encoding='WINDOWS-1251'?>"
                                                                : u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  for (int i = 0; i < fTEGs.Count(); ++i) WriteTeg(aStrings, *fTEGs.GetItem(i), 0);
  // Writing counts as saving, which is why this method is not const.
  fModified = false;
}

std::vector<std::u16string> TXmlObject::SaveToStrings() {
  std::vector<std::u16string> lines;
  SaveToStrings(lines);
  return lines;
}

}  // namespace vl
