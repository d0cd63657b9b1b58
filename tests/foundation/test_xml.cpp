// The lenient tag reader, the writer, paths, typed parameters and the binary form of TXmlObject.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/TextCodec.h"
#include "foundation/XmlObject.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// A compact dump of a tree: name{param=value,...}[children] for every tag, roots joined by " ".
std::string Dump(const TxmlTEGList& aList) {
  // Works by recursion: child lists go through the same loop, so siblings at any depth are joined
  // by one blank. Names and values go in unescaped, which is why an expected text may read a{x=abc
  // /}.
  std::string out;
  for (int i = 0; i < aList.Count(); ++i) {
    const TxmlTEG* t = aList.GetItem(i);
    if (i) out += " ";
    out += U8(t->Name());
    if (t->Params().Count()) {
      out += "{";
      for (int k = 0; k < t->Params().Count(); ++k) {
        if (k) out += ",";
        out += U8(t->Params().GetItem(k)->Name()) + "=" + U8(t->Params().GetItem(k)->Value());
      }
      out += "}";
    }
    if (t->SubTEGs().Count()) out += "[" + Dump(t->SubTEGs()) + "]";
  }
  return out;
}

// Uses a fresh document per call, so no case sees tags from an earlier one. The load must also
// report success, even for odd input such as unclosed tags.
std::string Parse(const std::vector<std::u16string>& aLines) {
  TXmlObject x;
  EXPECT_TRUE(x.LoadFromStrings(aLines));
  return Dump(x.TEGs());
}

}  // namespace

// Lines holds one element per source line, since several cases depend on where a line ends.
// Expected is in the form Dump writes, and What labels a failure.
struct TReaderCase {
  const char* What;
  std::vector<std::u16string> Lines;
  const char* Expected;
};

TEST(XmlReader, TreeShapes) {
  // These rows fix how the reader recovers from loose input. In "a[b] c" the unknown closing tag
  // </zz> closes both open tags, so c becomes a root; in "a[b]" the bad attribute name leaves a
  // open, so b lands inside it.
  const TReaderCase cases[] = {
      {"double quotes kept, apostrophes trimmed, slash closes",
       {u"<a x=\"1\"><b y='  2 ' /></a><c />"}, "a{x=1}[b{y=2}] c"},
      {"double-quoted value keeps its blanks", {u"<a x=\" 1 \"/>"}, "a{x= 1 }"},
      {"bare values, slash right after the value closes", {u"<r><a x=1 y=two/><b/></r>"}, "r[a{x=1,y=two} b]"},
      {"comment inside a tag acts as one blank", {u"<a<!-- c -->x=\"1\"/>"}, "a{x=1}"},
      {"comment spanning lines is skipped whole", {u"<a /><!-- <b/>", u"<c/> -->", u"<d />"}, "a d"},
      {"'-->' split over two lines does not end a comment", {u"<!-- x -", u"-> <b/> -->", u"<c />"}, "c"},
      {"tag split over lines is joined with nothing between", {u"<a x=\"1\"", u"y=\"2\" />"}, "a{x=1,y=2}"},
      {"empty tags written against their slash are closed, the slash is no part of the name",
       {u"<r><a/><b x=\"1\" /></r><c />"}, "r[a b{x=1}] c"},
      {"siblings after empty tags stay siblings", {u"<L><x/><y/></L>"}, "L[x y]"},
      {"slash against the name, then a blank", {u"<r><a/ ><b /></r>"}, "r[a b]"},
      {"processing tag closed by '?' against its name", {u"<?pi?><a />"}, "?pi a"},
      {"unclosed tags at the end are kept as they are", {u"<a><b x=\"1\">"}, "a[b{x=1}]"},
      {"closing tag closes the nearest open tag of its name and what is inside",
       {u"<a><b><c></b><d /></a>"}, "a[b[c] d]"},
      {"unknown closing tag closes everything", {u"<a><b></zz><c />"}, "a[b] c"},
      {"closing match is case-sensitive", {u"<a><b></B><c />"}, "a[b] c"},
      {"declaration becomes a processing tag closed by '?'",
       {u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", u"<Lang Code=\"English\"></Lang>"},
       "?xml{version=1.0,encoding=UTF-8} Lang{Code=English}"},
      {"text outside tags is dropped", {u"hello <a>world</a> !"}, "a"},
      {"attribute without '=' is dropped; after '==' the quoted value ends the parse", {u"<a x y=\"2\" z==\"3\" w=\"4\" />"}, "a{y=2}"},
      {"repeated attribute overwrites", {u"<a x=\"1\" X=\"2\" />"}, "a{x=2}"},
      {"unterminated double quote takes the rest", {u"<a x=\"abc />"}, "a{x=abc /}"},
      {"invalid attribute name ends the parse, tag stays open", {u"<a @x=\"1\" /><b />"}, "a[b]"},
      {"tabs and control characters before attributes", {u"<a\tx=\"1\"\t/>"}, "a{x=1}"},
      {"closing tag with an empty name closes the open tag", {u"<a><b></><c />"}, "a[b c]"},
      {"entities decoded in values", {u"<a v=\"&amp;lt;&#x41;&#65;&nbsp;x&quot;\" />"}, "a{v=&lt;AA x\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Parse(c.Lines), c.Expected) << c.What;
}

TEST(XmlReader, DeepNestingIsRefusedNotCrashing) {
  std::u16string deep;
  // Unclosed tags are accepted at the end of the text, so nesting depth is what makes this load
  // fail.
  for (int i = 0; i < TXmlObject::cMaxDepth + 5; ++i) deep += u"<a>";
  TXmlObject x;
  EXPECT_THROW(x.LoadFromStrings({deep}), EXmlError);
  std::u16string ok;
  // Exactly cMaxDepth levels must load, which makes the limit inclusive. The same object is used
  // again, so a refused load has to leave it usable.
  for (int i = 0; i < TXmlObject::cMaxDepth; ++i) ok += u"<a>";
  EXPECT_NO_THROW(x.LoadFromStrings({ok}));
}

namespace {
// The message of the error a load raises ("" when it raises none).
std::string LoadError(const std::vector<std::u16string>& aLines, TXmlObject& aXml) {
  // An exception not derived from EXmlError passes through and fails the test. The caller owns
  // aXml, so it can look at the part of the tree read before the error.
  try {
    aXml.LoadFromStrings(aLines);
  } catch (const EXmlError& e) {
    return e.what();
  }
  return {};
}
}  // namespace

TEST(XmlReader, OverlongValueIsRefusedNamingTheLimitAndKeepingWhatWasRead) {
  // A value of exactly cMaxValueLength characters is accepted; the loop below adds a single "w" to
  // go one past the limit.
  const std::u16string atLimit(TXmlObject::cMaxValueLength, u'v');
  TXmlObject x;
  EXPECT_EQ(LoadError({u"<a v=\"" + atLimit + u"\" />"}, x), "");
  EXPECT_EQ(x.TegByPath(u"a")->ParamByName(u"v").size(), TXmlObject::cMaxValueLength);

  // Quoted, apostrophe and bare values are measured alike; the error names the limit, the
  // attribute, the tag and where the tag starts.
  for (const std::u16string quote : {u"\"", u"'", u""}) {
    const std::string error =
        LoadError({u"<r>", u"<a />  <Tag x=\"1\" Big=" + quote + atLimit + u"w" + quote + u" />", u"<b />"}, x);
    EXPECT_NE(error.find("limit of " + std::to_string(TXmlObject::cMaxValueLength) + " characters"), std::string::npos)
        << error;
    EXPECT_NE(error.find("attribute \"Big\" of tag \"Tag\" at line 2, column 8"), std::string::npos) << error;
    // Tags and attributes read before the overlong value stay, the value itself is left out, and
    // the third line is not reached. The same dump on each pass also shows that a load replaces
    // the earlier content.
    EXPECT_EQ(Dump(x.TEGs()), "r[a Tag{x=1}]");
  }
  // A tag over several lines is placed where its "<" stands.
  const std::string error = LoadError({u"<r>", u"  <Tag<!-- note -->", u"Big=\"" + atLimit + u"w\" />"}, x);
  EXPECT_NE(error.find("attribute \"Big\" of tag \"Tag\" at line 2, column 3"), std::string::npos) << error;
}

TEST(XmlReader, ManyAttributesKeepOrderAndOverwriteByName) {
  // Many attributes on one tag, every name given twice in another case: the later value wins and
  // the first spelling and order stay.
  std::u16string tag = u"<a";
  // The count is large, so a lookup that walks the whole list for each new name would show as a
  // slow test.
  const int count = 20000;
  // The first pass writes n0, n1, ... with value i * 2, the second N0, N1, ... with i * 2 + 1. For
  // i = 1, n1 gets 2 and then N1 overwrites it with 3.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < count; ++i) {
      const std::string name = (pass ? "N" : "n") + std::to_string(i);
      tag += u" " + Utf8ToUtf16(name) + u"=\"" + Utf8ToUtf16(std::to_string(i * 2 + pass)) + u"\"";
    }
  tag += u" />";
  TXmlObject x;
  ASSERT_TRUE(x.LoadFromStrings({tag, u"<b />"}));
  const TxmlTEG* a = x.TegByPath(u"a");
  ASSERT_NE(a, nullptr);
  // 40000 attributes were written, but the two spellings of a name share one entry.
  ASSERT_EQ(a->Params().Count(), count);
  // Samples both ends and the middle. The name must still be the lower-case one from the first
  // pass, while the value is the odd one from the second.
  for (int i : {0, 1, count / 2, count - 1}) {
    EXPECT_EQ(U8(a->Params().GetItem(i)->Name()), "n" + std::to_string(i));
    EXPECT_EQ(a->IntParamByName(Utf8ToUtf16("N" + std::to_string(i))), i * 2 + 1);
  }
  EXPECT_EQ(x.TEGs().Count(), 2);  // the tag was closed
}

struct TEntityCase {
  std::u16string In;
  std::u16string Out;
};

// Decoded text is not scanned again: "&amp;lt;" becomes "&lt;" and stops there. Unknown names and
// a number without its semicolon stay as plain text. A code above 0xFFFF becomes a surrogate pair:
// 0x1F600 - 0x10000 = 0xF600, whose upper ten bits give D83D and lower ten give DE00.
TEST(XmlEntities, DecodeOnePass) {
  const TEntityCase cases[] = {
      {u"&amp;lt;", u"&lt;"},
      {u"&amp;#65;", u"&#65;"},
      {u"&#x41;&#65;&#X42;", u"AAB"},
      {u"a&nbsp;b&nbsp;", u"a b "},
      {u"&lt;&gt;&quot;&apos;&amp;", u"<>\"'&"},
      {u"line&#13;&#10;next", u"line\r\nnext"},
      {u"&unknown; & plain; &#12", u"&unknown; & plain; &#12"},
      {u"&#x1F600;", u"\xD83D\xDE00"},
  };
  for (const auto& c : cases) EXPECT_EQ(XMLStringToString(c.In), c.Out) << U8(c.In);
}

TEST(XmlEntities, MalformedNumberEndsTheLoad) {
  // Once a numeric entity has its semicolon, the digits must be valid and in range; 0x110000 is
  // one past the last Unicode code point. That differs from "&#12" without a semicolon, which
  // stays as text.
  for (const std::u16string bad : {u"&#;", u"&#12a;", u"&#x;", u"&#xZZ;", u"&#99999999999;", u"&#x110000;"})
    EXPECT_THROW(XMLStringToString(bad), EXmlConvertError) << U8(bad);
  TXmlObject x;
  // The conversion error leaves LoadFromStrings unchanged, so callers of a load must expect it as
  // well.
  EXPECT_THROW(x.LoadFromStrings({u"<a v=\"&#1x;\" />"}), EXmlConvertError);
}

TEST(XmlEntities, Encode) {
  // Blanks at either end become &nbsp; so that they survive reading, and characters outside ASCII
  // become four-digit hexadecimal entities.
  EXPECT_EQ(StringToXMLString(u" a\u00E9<b> "), u"&nbsp;a&#x00E9;&lt;b&gt;&nbsp;");
  EXPECT_EQ(StringToXMLString(u"\u0416"), u"&#x0416;");
  // The blank between the letters stays a blank; the outer two are encoded.
  EXPECT_EQ(StringToXMLStringEx(u" a b ", false), u"&nbsp;a b&nbsp;");
  EXPECT_EQ(StringToXMLStringEx(u"x\r\ny\t'\"&", false), u"x&#13;&#10;y&#9;&apos;&quot;&amp;");
  // With false as the second argument, letters outside ASCII pass through unchanged, unlike in
  // StringToXMLString above.
  EXPECT_EQ(StringToXMLStringEx(u"Жук é", false), u"Жук é");
  EXPECT_EQ(StringToXMLStringEx(u" ", false), u"&nbsp;");
  // Replacing repeats on its own result: "aaaa" becomes "aa", then "a".
  EXPECT_EQ(ReplaceByPatternEx(u"aaaa", u"aa", u"a"), u"a");
  // Here the replacement contains the pattern, so repeating would go on without end; the text is
  // replaced once.
  EXPECT_EQ(ReplaceByPatternEx(u"xax", u"a", u"aa"), u"xaax");
}

TEST(XmlWriter, Layout) {
  TXmlObject x;
  // An empty document still writes its declaration line.
  EXPECT_EQ(x.SaveToStrings(), std::vector<std::u16string>{u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>"});

  TxmlTEG* root = x.TEGs().AddTEG(u"Root");
  root->AddParam(u"v", u" two blanks ");
  root->AddParam(u"crlf", u"a\r\nb");
  root->AddParam(u"ru", u"Привет");
  TxmlTEG* child = root->SubTEGs().AddTEG(u"Child");
  // Ten parameters of 33 x's, with name, quotes and blank, come to about 390 characters, more than
  // one line may hold, so the Child tag has to wrap.
  for (int i = 0; i < 10; ++i) child->AddParam(u"p" + std::u16string(1, char16_t(u'0' + i)), std::u16string(33, u'x'));
  const auto lines = x.SaveToStrings();
  // Declaration, Root, the first Child line, one continuation and the closing tag make five; the
  // fixed indexes below rely on at least that many.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  EXPECT_EQ(lines[1], u"<Root v=\"&nbsp;two blanks&nbsp;\" crlf=\"a&#13;&#10;b\" ru=\"Привет\">");
  // Ten parameters of 40 characters: continuation lines start with indent + 4 blanks.
  EXPECT_EQ(lines[2].substr(0, 10), u"   <Child ");
  int continuation = 0;
  // Starts after the first Child line and stops before the closing Root line. Child is indented by
  // 3, so its continuation lines have 3 + 4 = 7 blanks before the "p".
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].substr(0, 8), u"       p") << U8(lines[i]);
    EXPECT_LT(lines[i].size(), 256u + 40u);
    ++continuation;
  }
  EXPECT_GE(continuation, 1);
  // The line before the closing Root tag ends the Child tag, which closes itself because it has no
  // children.
  EXPECT_EQ(lines[lines.size() - 2].substr(lines[lines.size() - 2].size() - 3), u" />");
  EXPECT_EQ(lines.back(), u"</Root>");

  // The text form reads back to the same tree.
  TXmlObject y;
  y.LoadFromStrings(lines);
  // The writer adds the declaration on its own, so x does not hold it. Reading the text back
  // yields it as an extra first root tag.
  EXPECT_EQ(Dump(y.TEGs()), "?xml{version=1.0,encoding=UTF-8} " + Dump(x.TEGs()));
  EXPECT_EQ(y.TegByPath(u"Root")->ParamByName(u"v"), u" two blanks ");
}

TEST(XmlWriter, DeclarationNotDoubled) {
  TXmlObject x;
  // Reading puts the declaration into the tree as a tag. The writer must notice it there, or the
  // saved text would start with two.
  x.LoadFromStrings({u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", u"<Lang Code=\"English\"><A /></Lang>"});
  const auto lines = x.SaveToStrings();
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
                                                u"<Lang Code=\"English\">", u"   <A />", u"</Lang>"}));
}

TEST(XmlPaths, SearchAndCreate) {
  TXmlObject x;
  EXPECT_EQ(x.TegByPath(u"a\\b"), nullptr);
  // Empty path parts are skipped, so the leading and the doubled backslash make no nameless tags;
  // the true argument creates both missing levels.
  TxmlTEG* b = x.TegByPath(u"\\a\\\\B", true);
  ASSERT_NE(b, nullptr);
  // Paths match names without regard to case and must return the very same tag, not a copy.
  EXPECT_EQ(x.TegByPath(u"A\\b"), b);
  EXPECT_EQ(b->ParentTEG(), x.TegByPath(u"a"));
  // Without the create argument a missing parameter gives a null pointer, even though its tag
  // exists.
  EXPECT_EQ(x.ParamByPath(u"a\\b\\P"), nullptr);
  TXmlParam* p = x.ParamByPath(u"a\\b\\P", true);
  ASSERT_NE(p, nullptr);
  p->SetValue(u"42");
  EXPECT_EQ(b->IntParamByName(u"p"), 42);
  EXPECT_EQ(x.RootTEG(), x.TegByPath(u"a"));
  // A second root here would mean that one of the lookups in another spelling had created a tag
  // instead of finding it.
  EXPECT_EQ(x.TEGs().Count(), 1);
}

TEST(XmlParams, TypedValues) {
  TxmlTEG* t;
  TXmlObject x;
  t = x.TEGs().AddTEG(u"t");
  TXmlParam* p = t->AddParam(u"h", u"");
  // An odd number of digits gets a leading zero: ABC is stored as the bytes 0A BC and reads back
  // as "0ABC".
  p->SetHexString(u"ABC");
  EXPECT_EQ(p->Buffer(), (std::vector<std::uint8_t>{0x0A, 0xBC}));
  EXPECT_EQ(p->HexString(), u"0ABC");
  EXPECT_EQ(p->Value(), u"0ABC");
  EXPECT_THROW(p->SetHexString(u"0G"), EXmlConvertError);

  // A word keeps the low 16 bits: 0x12345 becomes 0x2345, which is 9029 in decimal text.
  p->SetAsInt(pxtWord, 0x12345);
  EXPECT_EQ(p->AsInt(), 0x2345);
  EXPECT_EQ(p->Value(), u"9029");
  // One byte is stored and read back without a sign, so -1 returns as 255.
  p->SetAsInt(pxtShortInt, -1);
  EXPECT_EQ(p->AsInt(), 255);
  p->SetAsBool(true);
  EXPECT_EQ(p->Value(), u"1");
  EXPECT_TRUE(p->AsBool());

  // Text counts as true for "1" or "true" in any case, not for "yes". As a number the whole text
  // must be digits with an optional minus, so "12x" gives 0 and not 12.
  struct {
    std::u16string Text;
    bool Bool;
    std::int64_t Int;
  } texts[] = {{u"1", true, 1}, {u"TRUE", true, 0}, {u"yes", false, 0}, {u"-17", false, -17}, {u"", false, 0}, {u"12x", false, 0}};
  for (auto& c : texts) {
    p->SetValue(c.Text);
    EXPECT_EQ(p->AsBool(), c.Bool) << U8(c.Text);
    EXPECT_EQ(p->AsInt(), c.Int) << U8(c.Text);
  }
  // The whole part counts days and the fraction is the time of day, so .5 is noon.
  p->SetAsDateTime(45000.5);
  EXPECT_EQ(p->Value(), u"15.03.2023 12:00:00");
  // The same moment is read once from the stored number and once from text, and the two must
  // agree.
  const double d = p->AsDateTime();
  p->SetValue(u"15.03.2023 12:00:00");
  EXPECT_DOUBLE_EQ(p->AsDateTime(), d);
  p->SetValue(u"not a date");
  // Text that is no date gives 0.0 and raises nothing, unlike bad hexadecimal text.
  EXPECT_EQ(p->AsDateTime(), 0.0);
  p->SetAsInt(pxtSingle, 0);
  EXPECT_EQ(p->Value(), u"");

  t->AddParam(u"hex", u"$1F");
  t->AddParam(u"hex2", u"0x10");
  t->AddParam(u"bad", u"zz");
  EXPECT_EQ(t->HexParamByNameEx(u"hex", 0), 31);
  EXPECT_EQ(t->HexParamByNameEx(u"HEX2", 0), 16);
  // The default covers a missing parameter. A present but malformed one throws in the hexadecimal
  // lookup, while IntParamByNameEx below returns its default for it.
  EXPECT_EQ(t->HexParamByNameEx(u"none", 7), 7);
  EXPECT_THROW(t->HexParamByNameEx(u"bad", 0), EXmlConvertError);
  EXPECT_EQ(t->IntParamByNameEx(u"bad", 5), 5);
  EXPECT_EQ(t->ParamByNameEx(u"none", u"dflt"), u"dflt");
  // Goes from name to parameter to index and back to the item, so SearchByName and IndexOf must
  // refer to the same list entry.
  EXPECT_EQ(t->Params().GetItem(t->Params().IndexOf(t->Params().SearchByName(u"HEX")))->Value(), u"$1F");
}

TEST(XmlBinary, RoundTripAllTypes) {
  TXmlObject x;
  TxmlTEG* a = x.TEGs().AddTEG(u"Lang");
  a->AddParam(u"Code", u"Українська");
  TxmlTEG* b = a->SubTEGs().AddTEG(u"B");
  // 513 is 0x0201: its two bytes differ, so a swapped byte order would read back as 258.
  b->AddParam(u"w", u"")->SetAsInt(pxtWord, 513);
  // This value has its top bit set, so reading it as a signed 32-bit number would turn it
  // negative.
  b->AddParam(u"c", u"")->SetAsInt(pxtCardinal, 0xDEADBEEF);
  b->AddParam(u"d", u"")->SetAsDateTime(1.25);
  b->AddParam(u"h", u"")->SetHexString(u"00FF10");
  // The source stream has to hold the 2000 bytes that CopyFrom is asked to take.
  std::istringstream src(std::string(2000, 'z'));
  b->AddParam(u"s", u"")->CopyFrom(src, 2000, false);
  a->SubTEGs().AddTEG(u"Other");

  std::stringstream bin;
  x.SaveToSream(bin);
  TXmlObject y;
  y.LoadFromSream(bin);
  // Loading the binary form switches the name table on; a test further down relies on this for
  // text loaded later.
  EXPECT_TRUE(y.NeedConstList());
  EXPECT_EQ(Dump(y.TEGs()), Dump(x.TEGs()));
  const TXmlParam* s = y.ParamByPath(u"Lang\\B\\s");
  ASSERT_NE(s, nullptr);
  // Dump compares value text alone, so the type and the byte count are checked separately.
  EXPECT_EQ(s->ParType(), pxtDataStream);
  EXPECT_EQ(s->Count(), 2000u);
  EXPECT_EQ(y.ParamByPath(u"Lang\\B\\c")->AsInt(), 0xDEADBEEF);
  EXPECT_EQ(y.ParamByPath(u"Lang\\Code")->Value(), u"Українська");
  // Saving and loading must neither lose nor double entries in the name table.
  EXPECT_EQ(y.ConstCount(), x.ConstCount());
}

TEST(XmlBinary, NameTableFindsNamesWithoutCaseAtTheirFirstPlace) {
  // A stream whose name table holds "Name" twice and "other": lookups find the first place.
  std::string stream = "XMMF";
  // Appends a 16-bit number low byte first, the order the binary form uses: 3 becomes 03 00.
  auto u16 = [&](unsigned v) { stream += static_cast<char>(v & 0xFF), stream += static_cast<char>(v >> 8); };
  // The format version follows the four-byte mark, and the number of names comes next.
  u16(2);
  u16(3);
  for (const std::string name : {"Name", "NAME", "other"}) {
    // A name is stored as its length and then its bytes, without a terminator: "Name" becomes 04
    // 00 and four letters.
    u16(static_cast<unsigned>(name.size()));
    stream += name;
  }
  u16(0);  // no root tags
  std::istringstream in(stream);
  TXmlObject x;
  x.LoadFromSream(in);
  // The repeated name keeps its own place. Merging the two would move "other" from 2 to 1 and
  // break indexes stored in the stream.
  ASSERT_EQ(x.ConstCount(), 3);
  EXPECT_EQ(x.GetIndexOfConst(u"name"), 0);
  EXPECT_EQ(x.GetIndexOfConst(u"OTHER"), 2);
  EXPECT_EQ(x.GetIndexOfConst(u"missing"), -1);
  // Adding a name that is already there in another case returns its first place; a new one goes to
  // the end, here 3.
  EXPECT_EQ(x.AddConst(u"nAmE"), 0);
  EXPECT_EQ(x.AddConst(u"new"), 3);
  EXPECT_EQ(x.GetConst(3), u"new");

  // The document keeps its name table: text read now names every tag and parameter through it.
  ASSERT_TRUE(x.NeedConstList());
  // The expected spellings are those of this text, "Other" and "name", not "other" and "Name" from
  // the stream, so the earlier table must not supply them.
  x.LoadFromStrings({u"<Other name=\"1\" New=\"2\" third=\"3\" />"});
  const TxmlTEG* t = x.TEGs().GetItem(0);
  EXPECT_EQ(x.GetConst(t->NameIndex()), u"Other");
  EXPECT_EQ(x.GetConst(t->Params().GetItem(0)->NameIndex()), u"name");
  EXPECT_EQ(x.GetConst(t->Params().GetItem(2)->NameIndex()), u"third");
  x.Clear();
  // Clear drops the names together with the tags, and lookups must then fail as well.
  EXPECT_EQ(x.ConstCount(), 0);
  EXPECT_EQ(x.GetIndexOfConst(u"Other"), -1);
}

TEST(XmlBinary, BadAndTruncatedStreams) {
  TXmlObject x;
  TxmlTEG* a = x.TEGs().AddTEG(u"a");
  a->AddParam(u"p", u"v");
  a->SubTEGs().AddTEG(u"child");
  x.TEGs().AddTEG(u"second");
  std::stringstream bin;
  x.SaveToSream(bin);
  const std::string full = bin.str();

  TXmlObject y;
  // One letter of the mark differs from XMMF, so the stream is refused as a foreign file.
  std::istringstream notOurs("XMLF\x02\x00");
  // The inner handler checks the message and rethrows, so EXPECT_THROW can still check the type
  // and also fails when nothing is thrown.
  EXPECT_THROW(
      {
        try {
          y.LoadFromSream(notOurs);
        } catch (const EXmlError& e) {
          EXPECT_STREQ(e.what(), "No correct XMMF file found");
          throw;
        }
      },
      EXmlError);
  std::string newer = full;
  // Byte 4 is the low byte of the version, right after the mark, so the version becomes 3.
  newer[4] = 3;
  std::istringstream newerIn(newer);
  EXPECT_THROW(
      {
        try {
          y.LoadFromSream(newerIn);
        } catch (const EXmlError& e) {
          EXPECT_STREQ(e.what(), "No support XMMF version");
          throw;
        }
      },
      EXmlError);

  // Header 4+2, names: count 2 + (2+1 "a") + (2+1 "p") + (2+5 "child") + (2+6 "second"), roots 2,
  // then tag a: name 2, param count 2, param 2+1+2+2 -> cut right after a's parameters.
  const std::size_t names = 2 + 3 + 3 + 7 + 8;
  // This is 6 + 23 + 2 + 2 + 2 + 7 = 42. The cut drops the child count of "a", its child and the
  // second root.
  const std::size_t cut = 6 + names + 2 + 2 + 2 + 7;
  std::istringstream truncated(full.substr(0, cut));
  // A stream that ends at this point counts as finished: it loads without an error and keeps what
  // was complete.
  EXPECT_NO_THROW(y.LoadFromSream(truncated));
  EXPECT_EQ(Dump(y.TEGs()), "a{p=v}");

  // Every prefix of the stream either loads a prefix of the tree or raises EXmlError; none crashes.
  for (std::size_t n = 0; n < full.size(); ++n) {
    std::istringstream in(full.substr(0, n));
    try {
      y.LoadFromSream(in);
    } catch (const EXmlError&) {
    }
  }
  std::string unknownType = full;
  // The offset is 6 + 23 + 2 + 2 + 2 + 2 = 37: past the root count, the name of "a", its parameter
  // count and the parameter's name lies the type byte. 77 is a type the reader must refuse.
  unknownType[6 + names + 2 + 2 + 2 + 2] = 77;
  std::istringstream unknownIn(unknownType);
  EXPECT_THROW(y.LoadFromSream(unknownIn), EXmlError);
}

TEST(XmlFiles, TextAndBinaryFiles) {
  const test::TTempDir tmp("xml");
  const std::filesystem::path& dir = tmp.Path();
  TXmlObject x;
  // A missing file is reported by the return value, not by an exception.
  EXPECT_FALSE(x.LoadFromFile((dir / "missing.xml").string()));
  x.TEGs().AddTEG(u"Lang")->AddParam(u"Description", u"Русский");
  const std::string text = (dir / "a.xml").string();
  x.SaveToFile(text);
  // Text files start with the UTF-8 byte-order mark.
  EXPECT_EQ(test::ReadBytes(text).substr(0, 3), "\xEF\xBB\xBF");
  TXmlObject y;
  ASSERT_TRUE(y.LoadFromFile(text, true));  // ".xml" is read as text even when binary is asked
  EXPECT_EQ(y.TegByPath(u"lang")->ParamByName(u"description"), u"Русский");
  EXPECT_EQ(y.Filename(), text);
  // Loading a file leaves the document unmodified, whereas Assign in a later test marks it as
  // modified.
  EXPECT_FALSE(y.Modified());

  // With an extension other than ".xml" the binary argument takes effect, both for saving and for
  // loading.
  const std::string bin = (dir / "a.cxml").string();
  x.SaveToFile(bin, true);
  ASSERT_TRUE(y.LoadFromFile(bin, true));
  EXPECT_EQ(y.TegByPath(u"Lang")->ParamByName(u"Description"), u"Русский");

  // UTF-16 with a byte-order mark, and a failing load that clears the document.
  {
    std::ofstream o(dir / "w.xml", std::ios::binary);
    const std::u16string t = u"<a v=\"Ж\" />";
    // FF FE announces the low byte first, and the loop writes each unit that way: Ж, 0x0416, goes
    // out as 16 04.
    o.write("\xFF\xFE", 2);
    for (char16_t c : t) o.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
  }
  ASSERT_TRUE(y.LoadFromFile((dir / "w.xml").string()));
  EXPECT_EQ(y.TegByPath(u"a")->ParamByName(u"v"), u"Ж");
  test::WriteBytes((dir / "bad.xml").string(), "<a/ ><b v=\"&#zz;\" />");
  EXPECT_THROW(y.LoadFromFile((dir / "bad.xml").string()), EXmlConvertError);
  // The first tag was read before the bad entity, yet nothing remains: a failed file load clears
  // the document, while a failed LoadFromStrings keeps what it had read.
  EXPECT_EQ(y.TEGs().Count(), 0);

  // A file past the size limit is refused by name, in either form; the document is cleared.
  const std::string huge = (dir / "huge.cxml").string();
  // The five bytes of "<a />" plus cMaxFileSize blanks put the file five bytes past the limit.
  test::WriteBytes(huge, "<a />" + std::string(TXmlObject::cMaxFileSize, ' '));
  for (bool binary : {false, true}) {
    // Fills the document again before each attempt; otherwise the empty count below would not show
    // that the refused load cleared it.
    ASSERT_TRUE(y.LoadFromFile(text));
    try {
      y.LoadFromFile(huge, binary);
      // Reached when the load raises nothing, which the handler alone would let pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const EXmlError& e) {
      EXPECT_NE(std::string(e.what()).find("larger than " + std::to_string(TXmlObject::cMaxFileSize) + " bytes: " + huge),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(y.TEGs().Count(), 0);
  }
}

TEST(XmlDocument, AssignAndListOperations) {
  TXmlObject x;
  x.LoadFromStrings({u"<r a=\"1\"><c n=\"2\" /><b n=\"1\" /></r>"});
  TXmlObject y;
  y.Assign(x);
  // A copy made by Assign counts as a change, since it did not come from a file.
  EXPECT_TRUE(y.Modified());
  EXPECT_EQ(Dump(y.TEGs()), Dump(x.TEGs()));
  // This refers to a list inside y, so it must not be used once y.Clear() has run.
  TxmlTEGList& subs = y.TegByPath(u"r")->SubTEGs();
  // The comparison returns a negative, zero or positive number, not a bool.
  subs.Sort([](const TxmlTEG& l, const TxmlTEG& r) { return l.Name().compare(r.Name()); });
  EXPECT_EQ(Dump(y.TEGs()), "r{a=1}[b{n=1} c{n=2}]");
  EXPECT_TRUE(subs.Swap(0, 1));
  // An index outside the list is refused with false; the dump that follows shows the order was
  // left alone.
  EXPECT_FALSE(subs.Swap(0, 5));
  // The new tag takes index 1 and pushes b from 1 to 2; deleting index 0 then brings b back to 1.
  subs.InsertTeg(1, u"m");
  EXPECT_EQ(Dump(y.TEGs()), "r{a=1}[c{n=2} m b{n=1}]");
  subs.DeleteObject(0);
  EXPECT_EQ(subs.IndexOf(subs.SearchByName(u"B")), 1);
  y.Clear();
  EXPECT_FALSE(y.Modified());
  EXPECT_EQ(y.RootTEG(), nullptr);
}

TEST(XmlRevisions, FetcherRevisionStoresTextAsEightBitAndVersionOne) {
  TXmlObject fetcher(TXmlRevision::xrFetcher);
  fetcher.LoadFromStrings({u"<a v=\"Ж&#x1F600;\" />"});
  const TXmlParam* v = fetcher.ParamByPath(u"a\\v");
  ASSERT_NE(v, nullptr);
  // This revision keeps text under pxtNone, the 8-bit form, which the last checks of this test
  // look for again.
  EXPECT_EQ(v->ParType(), pxtNone);
  EXPECT_EQ(v->Value(), u"Ж\xD83D\xDE00");  // UTF-8 keeps every character
  // The declaration names another encoding here and puts it in apostrophes, so the two revisions
  // do not write identical text.
  EXPECT_EQ(fetcher.SaveToStrings().front(), u"<?xml version=\"1.0\" encoding='WINDOWS-1251'?>");

  std::stringstream bin;
  fetcher.SaveToSream(bin);
  // The version is stored low byte first. The length 2 is given because the second byte is a NUL,
  // where a plain literal would end.
  EXPECT_EQ(bin.str().substr(4, 2), std::string("\x01\x00", 2));
  TXmlObject station;  // the current revision reads the older streams
  // A separate stream over the saved bytes starts reading at the beginning and leaves bin
  // untouched.
  std::stringstream copy(bin.str());
  station.LoadFromSream(copy);
  EXPECT_EQ(station.ParamByPath(u"a\\v")->Value(), u"Ж\xD83D\xDE00");

  // The older revision accepts exactly version 1, so it refuses the station's streams.
  std::stringstream stationBin;
  station.SaveToSream(stationBin);
  TXmlObject old(TXmlRevision::xrFetcher);
  // Compatibility runs one way: the current revision reads version 1, but the older one rejects
  // what the current one saves.
  EXPECT_THROW(old.LoadFromSream(stationBin), EXmlError);
  // A station document with text parameters written by the older revision: 8-bit text.
  TXmlObject mixed(TXmlRevision::xrFetcher);
  // Assign copies across revisions, and the target's own revision decides how the copy is saved,
  // so another xrFetcher document can load it below.
  mixed.Assign(station);
  std::stringstream mixedBin;
  mixed.SaveToSream(mixedBin);
  TXmlObject back(TXmlRevision::xrFetcher);
  back.LoadFromSream(mixedBin);
  // Text has to come back in the 8-bit form with its characters intact, including the surrogate
  // pair.
  EXPECT_EQ(back.ParamByPath(u"a\\v")->ParType(), pxtNone);
  EXPECT_EQ(back.ParamByPath(u"a\\v")->Value(), u"Ж\xD83D\xDE00");
}
