// TXmlObject: the binary stream form ("XMMF") and the file operations.

#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>
#include <sstream>

#include "foundation/AtomicFile.h"
#include "foundation/ByteOrder.h"
#include "foundation/PosixFile.h"
#include "foundation/TextCodec.h"
#include "foundation/XmlObject.h"

namespace vl {

namespace {

// Stores the tag tree as a binary stream and as a text file, and reads both back. The binary form
// is a signature, a version, a name table and then the root tags, each followed by its parameters
// and sub-tags in depth-first order. Tags and parameters refer to names by table index, so saving
// fills the table before it writes a tag, and loading reads the table before the first tag.
// Numbers are little-endian, but text values are stored high byte first. Malformed input raises
// EXmlError, while a stream that ends among the tags quietly keeps what was read.
const char cSignature[4] = {'X', 'M', 'M', 'F'};

// Reads exactly aSize bytes; false (nothing consumed that matters) when the stream ends first.
bool ReadBytes(std::istream& aIn, void* aDest, std::size_t aSize) {
  aIn.read(static_cast<char*>(aDest), static_cast<std::streamsize>(aSize));
  return static_cast<std::size_t>(aIn.gcount()) == aSize;
}

bool ReadU16(std::istream& aIn, std::uint16_t& aValue) {
  unsigned char b[2];
  if (!ReadBytes(aIn, b, 2)) return false;
  aValue = GetLE<std::uint16_t>(b);
  return true;
}

bool ReadU32(std::istream& aIn, std::uint32_t& aValue) {
  unsigned char b[4];
  if (!ReadBytes(aIn, b, 4)) return false;
  aValue = GetLE<std::uint32_t>(b);
  return true;
}

// A block whose length comes from the stream: read in bounded chunks so a forged length never
// allocates more than the stream holds.
bool ReadBlock(std::istream& aIn, std::uint32_t aSize, std::vector<std::uint8_t>& aOut) {
  aOut.clear();
  // With a claimed length of 4 GB and ten bytes left in the stream, one chunk of 1 MiB is
  // allocated and the first read fails. A length of zero skips the loop and succeeds with an empty
  // block.
  constexpr std::uint32_t cChunk = 1 << 20;
  while (aOut.size() < aSize) {
    const std::size_t part = std::min<std::size_t>(cChunk, aSize - aOut.size());
    const std::size_t old = aOut.size();
    aOut.resize(old + part);
    if (!ReadBytes(aIn, aOut.data() + old, part)) return false;
  }
  return true;
}

// Takes 32 bits so that a count is checked before it is narrowed: 65,535 is written, 65,536 raises
// instead of wrapping to 0. aWhat goes into the error text.
void WriteU16(std::ostream& aOut, std::uint32_t aValue, const char* aWhat) {
  if (aValue > 0xFFFF) throw EXmlError(std::string("XMMF: too many ") + aWhat + " for the binary form");
  unsigned char b[2];
  PutLE<std::uint16_t>(b, static_cast<std::uint16_t>(aValue));
  aOut.write(reinterpret_cast<const char*>(b), 2);
}

void WriteU32(std::ostream& aOut, std::uint32_t aValue) {
  unsigned char b[4];
  PutLE<std::uint32_t>(b, aValue);
  aOut.write(reinterpret_cast<const char*>(b), 4);
}

class TBinaryReader {
 public:
  TBinaryReader(std::istream& aIn, TXmlObject& aXml) : fIn(aIn), fXml(aXml) {}

  // False when the stream ended; the tags read so far stay.
  bool ReadTeg(TxmlTEGList& aList, int aDepth) {
    // Checked before anything of the tag is read. Root tags start at depth 1, so level 1000 is
    // accepted and level 1001 raises.
    if (aDepth > TXmlObject::cMaxDepth)
      throw EXmlError("XML tags nested deeper than " + std::to_string(TXmlObject::cMaxDepth));
    std::uint16_t nameIndex = 0, paramCount = 0, subCount = 0;
    if (!ReadU16(fIn, nameIndex)) return false;
    // The tag joins the list before its parameters are read, so a stream that ends inside it
    // leaves a tag with the parameters completed so far.
    TxmlTEG* teg = aList.AddTEG(nameIndex);
    if (!ReadU16(fIn, paramCount)) return false;
    for (std::uint16_t i = 0; i < paramCount; ++i)
      if (!ReadParam(*teg)) return false;
    if (!ReadU16(fIn, subCount)) return false;
    // A false from any level is passed straight up, so the callers stop too instead of reading on
    // from a stream that has ended.
    for (std::uint16_t i = 0; i < subCount; ++i)
      if (!ReadTeg(teg->SubTEGs(), aDepth + 1)) return false;
    return true;
  }

 private:
  bool ReadParam(TxmlTEG& aTeg) {
    std::uint16_t nameIndex = 0;
    std::uint8_t type = 0;
    if (!ReadU16(fIn, nameIndex) || !ReadBytes(fIn, &type, 1)) return false;
    std::vector<std::uint8_t> bytes;
    std::u16string text;
    // Applies to the station's revision alone. In the fetcher's revision a type byte of 32 matches
    // none of the branches and ends in the unknown-type error.
    if (type == pxtText && fXml.Revision() == TXmlRevision::xrStation) {
      std::uint16_t len = 0;
      if (!ReadU16(fIn, len) || !ReadBlock(fIn, len, bytes)) return false;
      text.reserve(bytes.size() / 2);
      // The length counts bytes, not characters, and an odd last byte is dropped: 5 bytes give two
      // characters.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) text += static_cast<char16_t>(GetBE<std::uint16_t>(&bytes[i]));
      // A text parameter carries its value as text and no bytes, so the raw form must not reach
      // SetRaw as well.
      bytes.clear();
    } else if (type == pxtNone || type == pxtHexString || type == pxtStream) {
      std::uint16_t len = 0;
      if (!ReadU16(fIn, len) || !ReadBlock(fIn, len, bytes)) return false;
    } else if (type == pxtDataStream) {
      // This type has a 4-byte length; the other types with a stored length have 2 bytes and so
      // end at 65,535 bytes.
      std::uint32_t len = 0;
      if (!ReadU32(fIn, len) || !ReadBlock(fIn, len, bytes)) return false;
    } else if (type >= pxtWord && type <= pxtShortInt) {
      // Types 1 to 7 have no length in the stream; the size follows from the type, for example 8
      // bytes for pxtDateTime and 4 for pxtCardinal.
      if (!ReadBlock(fIn, static_cast<std::uint32_t>(GetParTypeSize(type)), bytes)) return false;
    } else {
      // The size of an unknown type is unknown, so nothing after it can be read.
      throw EXmlError("XMMF: unknown parameter type " + std::to_string(type));
    }
    // Added once its data is complete, so a parameter cut off by the end of the stream leaves no
    // trace in the tag.
    TXmlParam* p = aTeg.AddParam(nameIndex);
    p->SetRaw(type, std::move(bytes), std::move(text));
    return true;
  }

  std::istream& fIn;
  TXmlObject& fXml;
};

void CollectNames(TXmlObject& aXml, TxmlTEGList& aList) {
  for (int i = 0; i < aList.Count(); ++i) {
    TxmlTEG* t = aList.GetItem(i);
    // The cast wraps for an index above 65,535. SaveToSream therefore checks the size of the table
    // right after this walk, before any index is written.
    t->SetNameIndex(static_cast<std::uint16_t>(aXml.AddConst(t->Name())));
    for (int k = 0; k < t->Params().Count(); ++k) {
      TXmlParam* p = t->Params().GetItem(k);
      p->SetNameIndex(static_cast<std::uint16_t>(aXml.AddConst(p->Name())));
    }
    CollectNames(aXml, t->SubTEGs());
  }
}

// Writes the fields in the order ReadTeg expects them, so the two must change together. The name
// indexes must already be set by CollectNames.
void WriteTegBinary(std::ostream& aOut, const TxmlTEG& aTeg, bool aNoTextType) {
  WriteU16(aOut, aTeg.NameIndex(), "names");
  const TXmlParamList& params = aTeg.Params();
  WriteU16(aOut, static_cast<std::uint32_t>(params.Count()), "parameters");
  for (int i = 0; i < params.Count(); ++i) {
    const TXmlParam& p = *params.GetItem(i);
    WriteU16(aOut, p.NameIndex(), "names");
    std::uint8_t type = p.ParType();
    const auto& buf = p.Buffer();
    if (type == pxtText && aNoTextType) {
      // The older revision has no text type: the value goes as 8-bit text.
      const std::string utf8 = Utf16ToUtf8(p.Value());
      aOut.put(static_cast<char>(pxtNone));
      // The length counts UTF-8 bytes, so a Cyrillic letter takes two of the 65,535 available.
      WriteU16(aOut, static_cast<std::uint32_t>(utf8.size()), "bytes in a parameter");
      aOut.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
      continue;
    }
    aOut.put(static_cast<char>(type));
    if (type == pxtText) {
      const std::u16string v = p.Value();
      // Two bytes per UTF-16 unit: 32,767 units give 65,534 bytes and fit, one more raises.
      WriteU16(aOut, static_cast<std::uint32_t>(v.size() * 2), "characters in a text value");
      std::string bytes(v.size() * 2, '\0');
      for (std::size_t k = 0; k < v.size(); ++k) PutBE<std::uint16_t>(&bytes[k * 2], v[k]);
      aOut.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    } else if (type == pxtNone || type == pxtHexString || type == pxtStream) {
      WriteU16(aOut, static_cast<std::uint32_t>(buf.size()), "bytes in a parameter");
      p.WriteToStrm(aOut);
    } else if (type == pxtDataStream) {
      if (buf.size() > 0xFFFFFFFFu) throw EXmlError("XMMF: data block too large");
      WriteU32(aOut, static_cast<std::uint32_t>(buf.size()));
      p.WriteToStrm(aOut);
    } else if (type >= pxtWord && type <= pxtShortInt) {
      // Writes exactly the size the reader derives from the type, or everything after it would be
      // read out of step. A pxtCardinal holding 2 bytes gets two zero bytes added, and surplus
      // bytes are cut off.
      std::vector<std::uint8_t> fixed(static_cast<std::size_t>(GetParTypeSize(type)), 0);
      std::copy_n(buf.begin(), std::min(fixed.size(), buf.size()), fixed.begin());
      aOut.write(reinterpret_cast<const char*>(fixed.data()), static_cast<std::streamsize>(fixed.size()));
    } else {
      throw EXmlError("XMMF: unknown parameter type " + std::to_string(type));
    }
  }
  const TxmlTEGList& subs = aTeg.SubTEGs();
  WriteU16(aOut, static_cast<std::uint32_t>(subs.Count()), "sub-tags");
  for (int i = 0; i < subs.Count(); ++i) WriteTegBinary(aOut, *subs.GetItem(i), aNoTextType);
}

std::u16string DecodeTextFile(const std::string& aBytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(aBytes.data());
  const std::size_t n = aBytes.size();
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return Utf8ToUtf16(std::string_view(aBytes).substr(3));
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
    // The first byte of the mark tells the byte order: FE FF is high byte first, FF FE low byte
    // first. The bytes FF FE 41 00 thus give "A".
    const bool big = b[0] == 0xFE;
    std::u16string out;
    out.reserve(n / 2);
    // Starts behind the mark and takes whole pairs, so an odd last byte is ignored.
    for (std::size_t i = 2; i + 1 < n; i += 2) out += static_cast<char16_t>(big ? GetBE<std::uint16_t>(b + i) : GetLE<std::uint16_t>(b + i));
    return out;
  }
  return Utf8ToUtf16(aBytes);  // no byte-order mark: UTF-8 stands for the system code page
}

// Readers see either the old or the new file.
void SaveFileAtomically(const std::string& aFileName, const std::string& aData) {
  try {
    WriteFileAtomically(aFileName, aData);
  } catch (const EAtomicWriteError& e) {
    // Turned into EXmlError so that callers of SaveToFile have one error type to handle for a
    // failed write.
    throw EXmlError(std::string("Cannot write file: ") + e.what());
  }
}

}  // namespace

void TXmlObject::LoadFromSream(std::istream& aStrm) {
  Clear();
  char sign[4];
  if (!ReadBytes(aStrm, sign, 4) || std::memcmp(sign, cSignature, 4) != 0) throw EXmlError("No correct XMMF file found");
  std::uint16_t version = 0;
  if (!ReadU16(aStrm, version)) throw EXmlError("No correct XMMF file found");
  // The fetcher's revision takes version 1 and nothing else; the station's takes any version up to
  // 2.
  if (fRevision == TXmlRevision::xrFetcher ? version != cFetcherBinaryVersion : version > cBinaryVersion)
    throw EXmlError("No support XMMF version");
  fNeedConstList = true;
  std::uint16_t nameCount = 0;
  // A stream that ends here, or before the root count, counts as a document without tags. An end
  // inside the table raises instead, because later indexes would refer to names that were never
  // read.
  if (!ReadU16(aStrm, nameCount)) return;
  std::vector<std::uint8_t> bytes;
  for (std::uint16_t i = 0; i < nameCount; ++i) {
    std::uint16_t len = 0;
    if (!ReadU16(aStrm, len) || !ReadBlock(aStrm, len, bytes)) throw EXmlError("No correct XMMF file found");
    // A repeated name must keep its own slot. If the table holds "a", "a", "b", tags refer to "b"
    // as 2, and merging the first two would shift it to 1.
    AppendConst(Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  std::uint16_t rootCount = 0;
  if (!ReadU16(aStrm, rootCount)) return;
  TBinaryReader reader(aStrm, *this);
  for (std::uint16_t i = 0; i < rootCount; ++i)
    if (!reader.ReadTeg(fTEGs, 1)) break;
}

void TXmlObject::SaveToSream(std::ostream& aStrm) {
  // Every name goes through the name table, so a document built without one is written
  // correctly too (for one built with it the indexes stay as they are).
  CollectNames(*this, fTEGs);
  if (fConsts.size() > 0xFFFF) throw EXmlError("XMMF: too many names for the binary form");
  // The document is built in memory first, so a limit exceeded halfway through the tree raises
  // before aStrm has received a byte.
  std::ostringstream out;
  out.write(cSignature, 4);
  WriteU16(out, fRevision == TXmlRevision::xrFetcher ? cFetcherBinaryVersion : cBinaryVersion, "versions");
  WriteU16(out, static_cast<std::uint32_t>(fConsts.size()), "names");
  for (const std::u16string& name : fConsts) {
    const std::string utf8 = Utf16ToUtf8(name);
    WriteU16(out, static_cast<std::uint32_t>(utf8.size()), "bytes in a name");
    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
  }
  WriteU16(out, static_cast<std::uint32_t>(fTEGs.Count()), "root tags");
  for (int i = 0; i < fTEGs.Count(); ++i) WriteTegBinary(out, *fTEGs.GetItem(i), fRevision == TXmlRevision::xrFetcher);
  const std::string data = out.str();
  aStrm.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!aStrm) throw EXmlError("XMMF: the stream refused the write");
}

bool TXmlObject::LoadFromFile(const std::string& aFileName, bool aBinary) {
  std::error_code ec;
  // Returns before Clear, so a missing file leaves the current document as it was. With the error
  // code passed in, a failed check also gives false instead of an exception, as does a directory.
  if (!std::filesystem::is_regular_file(aFileName, ec)) return false;
  Clear();
  fFilename = aFileName;
  try {
    std::string bytes, error;
    switch (ReadWholeFile(aFileName, bytes, error, cMaxFileSize)) {
      case TReadFileResult::rfOk: break;
      // The file was there a moment ago, so its disappearance is raised as an error and not
      // reported as false.
      case TReadFileResult::rfMissing: throw EXmlError("Cannot open file " + aFileName);
      case TReadFileResult::rfUnreadable: throw EXmlError(error);
    }
    std::string ext = std::filesystem::path(aFileName).extension().string();
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes of a non-ASCII extension can be.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The extension wins over aBinary: "a.XML" is read as text even when the binary form is asked
    // for.
    if (aBinary && ext != ".xml") {
      std::istringstream in(std::move(bytes));
      LoadFromSream(in);
    } else {
      LoadFromText(DecodeTextFile(bytes));
    }
  } catch (...) {
    Clear();
    throw;
  }
  fModified = false;
  return true;
}

void TXmlObject::SaveToFile(const std::string& aFileName, bool aBinary) {
  std::string data;
  if (aBinary) {
    std::ostringstream out;
    SaveToSream(out);
    data = out.str();
  } else {
    // The fetcher's revision writes its 8-bit text (UTF-8 here) without a byte-order mark.
    if (fRevision == TXmlRevision::xrStation) data = "\xEF\xBB\xBF";
    for (const std::u16string& line : SaveToStrings()) data += Utf16ToUtf8(line) + "\r\n";
  }
  // The file is first touched here, so an error while the data is being built leaves the old one
  // in place.
  SaveFileAtomically(aFileName, data);
}

}  // namespace vl
