/*
 * Translates the fixed byte layouts of the container into records in memory and back, with each
 * reader matched by a writer that uses the same offsets. Neither side knows how long the buffer
 * is, so the caller must supply the full width; contents are judged by the caller too, as
 * TContainer::Load does with SignOk. Numbers move one field at a time rather than as whole
 * structs, so padding never reaches the file. Text fields differ from the numbers in holding their
 * UTF-16 units high byte first.
 */
#include "recordings/formats/ContainerTypes.h"

#include "foundation/ByteOrder.h"
#include "foundation/TextCodec.h"

namespace vl {

TFileHeaderRec TFileHeaderRec::FromBytes(const std::uint8_t* aBytes) {
  TFileHeaderRec r;
  for (int i = 0; i < 4; ++i) r.Sign[i] = static_cast<char>(aBytes[i]);
  r.HeaderSize = aBytes[4];
  // HeaderSize takes a single byte, so Version starts at the odd offset 5 and MetaseekOffset at 7;
  // 4 + 1 + 2 + 8 gives the 15 bytes of cSize.
  r.Version = GetLE<std::uint16_t>(aBytes + 5);
  r.MetaseekOffset = GetLE<std::int64_t>(aBytes + 7);
  return r;
}

void TFileHeaderRec::ToBytes(std::uint8_t* aBytes) const {
  for (int i = 0; i < 4; ++i) aBytes[i] = static_cast<std::uint8_t>(Sign[i]);
  aBytes[4] = HeaderSize;
  PutLE<std::uint16_t>(aBytes + 5, Version);
  PutLE<std::int64_t>(aBytes + 7, MetaseekOffset);
}

TTagHeaderRec TTagHeaderRec::FromBytes(const std::uint8_t* aBytes) {
  TTagHeaderRec r;
  r.Magic = aBytes[0];
  r.Tag = aBytes[1];
  r.Version = aBytes[2];
  // Size is passed on unchecked and counts the 7 header bytes, so a tag with 100 bytes of content
  // carries 107.
  r.Size = GetLE<std::uint32_t>(aBytes + 3);
  return r;
}

void TTagHeaderRec::ToBytes(std::uint8_t* aBytes) const {
  aBytes[0] = Magic;
  aBytes[1] = Tag;
  aBytes[2] = Version;
  PutLE<std::uint32_t>(aBytes + 3, Size);
}

std::u16string TrimText(std::u16string_view aText) {
  // The text kept is the half-open range from b to e. For a text of blanks alone b runs up to e,
  // the second loop stops at once and the result is empty.
  std::size_t b = 0, e = aText.size();
  while (b < e && aText[b] <= u' ') ++b;
  while (e > b && aText[e - 1] <= u' ') --e;
  return std::u16string(aText.substr(b, e - b));
}

std::u16string ReadFixedTextBE(const std::uint8_t* aField, std::size_t aBytes) {
  // An odd last byte is ignored: a field of 5 bytes gives 2 characters.
  std::u16string s(aBytes / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(GetBE<std::uint16_t>(aField + 2 * i));
  return TrimText(s);
}

void WriteFixedTextBE(std::uint8_t* aField, std::size_t aBytes, std::u16string_view aText) {
  WriteUtf16Field(aField, aBytes / 2, aText, /*aBigEndian=*/true, /*aKeepTerminator=*/false);
}

std::u16string ReadFixedTextAnsi(const std::uint8_t* aField, std::size_t aBytes) {
  return TrimText(AnsiToUtf16(std::string_view(reinterpret_cast<const char*>(aField), aBytes)));
}

void WriteFixedTextAnsi(std::uint8_t* aField, std::size_t aBytes, std::u16string_view aText) {
  WriteAnsiField(aField, aBytes, aText, /*aKeepTerminator=*/false);
}

bool ReadDateRec(const std::uint8_t* aField, TDateTime& aResult) {
  // The file stores the day first while the encoder takes the year first. The bytes 1F 0C E8 07
  // are day 31, month 12 and year 0x07E8, which is 2024.
  return TryEncodeDate(GetLE<std::uint16_t>(aField + 2), aField[1], aField[0], aResult);
}

void WriteDateRec(std::uint8_t* aField, TDateTime aValue) {
  const TDateTimeParts p = DecodeDateTime(aValue);
  aField[0] = static_cast<std::uint8_t>(p.Day);
  aField[1] = static_cast<std::uint8_t>(p.Month);
  PutLE<std::uint16_t>(aField + 2, static_cast<std::uint16_t>(p.Year));
}

bool ReadTimeRec(const std::uint8_t* aField, TDateTime& aResult) {
  return TryEncodeTime(aField[0], aField[1], aField[2], GetLE<std::uint16_t>(aField + 3), aResult);
}

void WriteTimeRec(std::uint8_t* aField, TDateTime aValue) {
  const TDateTimeParts p = DecodeDateTime(aValue);
  aField[0] = static_cast<std::uint8_t>(p.Hour);
  aField[1] = static_cast<std::uint8_t>(p.Minute);
  aField[2] = static_cast<std::uint8_t>(p.Second);
  PutLE<std::uint16_t>(aField + 3, static_cast<std::uint16_t>(p.MSec));
}

}  // namespace vl
