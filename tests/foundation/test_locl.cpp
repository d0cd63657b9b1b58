// The localization engine on fake component trees, and the text loading of a language tree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/Locl.h"
#include "foundation/TextCodec.h"
#include "support/TempDir.h"

using namespace vl;

namespace {

// Applies XML language trees to windows built from fake components and checks which texts change.
// Numbered texts go from the tree's ResourceStrings into a TConstList, while Localization walks a
// window and writes the section of the same name into its properties, lists and items. The list
// has to be set before a tree is handed over. Later tests cover the way back, where a window's
// texts are collected into a template, and the choice among language files in a folder. The global
// engine and the locale variables are shared by the whole process, so the tests that set them
// clear them again.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Borrows the comparison used for XML names, so string properties of the fakes ignore case by the
// same rule.
bool SameNoCase(std::u16string_view a, std::u16string_view b) { return SameXmlName(a, b); }

// A component, plain object, string list or collection, with string properties by name.
struct TFake : ILoclObject {
  TKind FKind = TKind::Object;
  std::u16string FName;
  std::map<std::u16string, std::u16string> Props;  // string properties (names as declared)
  std::vector<std::u16string> OtherKinds;          // properties that are not strings
  // Nested objects such as a list view's columns, keyed by property name; unlike Props they are
  // found by exact name only.
  std::map<std::u16string, std::shared_ptr<TFake>> Objects;
  std::vector<std::shared_ptr<TFake>> Owned;
  std::vector<std::u16string> Lines;
  std::vector<std::shared_ptr<TFake>> Items;
  // Makes a write to an existing string property throw, standing for a control that refuses the
  // text.
  bool ThrowOnWrite = false;

  TKind Kind() const override { return FKind; }
  std::u16string Name() const override { return FName; }
  // Hands out the same objects the test holds, so changes made by the engine are visible to the
  // test.
  std::vector<TLoclObjectPtr> OwnedComponents() override { return {Owned.begin(), Owned.end()}; }
  // False means there is no such string property, be it unknown or of another kind; strict mode
  // reports both alike.
  bool SetStrProp(std::u16string_view aName, const std::u16string& aValue) override {
    for (auto& o : OtherKinds)
      if (SameNoCase(o, aName)) return false;
    for (auto& [k, v] : Props)
      if (SameNoCase(k, aName)) {
        // Throws before the assignment, so the old value is still there for the test to check.
        if (ThrowOnWrite) throw std::runtime_error("read-only");
        v = aValue;
        return true;
      }
    return false;
  }
  TLoclObjectPtr ObjProp(std::u16string_view aName) override {
    auto it = Objects.find(std::u16string(aName));  // exact name
    return it == Objects.end() ? nullptr : it->second;
  }
  int LineCount() const override { return static_cast<int>(Lines.size()); }
  // The index is not checked here: the caller has to stay below LineCount.
  void SetLine(int i, const std::u16string& t) override { Lines[static_cast<std::size_t>(i)] = t; }
  // Replaces all lines, splitting at '\n' only: "p\nq" gives two lines, an empty text gives one
  // empty line, and a '\r' before the break stays with its line.
  void SetText(const std::u16string& t) override {
    Lines.clear();
    std::size_t s = 0, p;
    while ((p = t.find(u'\n', s)) != std::u16string::npos) {
      Lines.push_back(t.substr(s, p - s));
      s = p + 1;
    }
    // The rest after the last break is a line too, even when it is empty.
    Lines.push_back(t.substr(s));
  }
  int ItemCount() const override { return static_cast<int>(Items.size()); }
  TLoclObjectPtr Item(int i) override { return Items[static_cast<std::size_t>(i)]; }
  // No value means no such property, which differs from a property holding an empty text.
  std::optional<std::u16string> GetStrProp(std::u16string_view aName) const override {
    for (auto& [k, v] : Props)
      if (SameNoCase(k, aName)) return v;
    return std::nullopt;
  }
  std::vector<std::u16string> ObjPropNames() const override {
    std::vector<std::u16string> names;
    for (auto& [k, v] : Objects) names.push_back(k);
    return names;
  }
  // Joins with CRLF between lines and none at the end; the template test expects exactly this
  // form.
  std::u16string GetText() const override {
    std::u16string t;
    for (std::size_t i = 0; i < Lines.size(); ++i) t += (i ? u"\r\n" : u"") + Lines[i];
    return t;
  }
};

// The caption "design" marks a text nobody has translated. Hint exists but is empty, since
// SetStrProp changes existing properties and adds none.
std::shared_ptr<TFake> Comp(std::u16string aName, std::u16string aCaption = u"design") {
  auto c = std::make_shared<TFake>();
  c->FName = std::move(aName);
  c->Props[u"Caption"] = std::move(aCaption);
  c->Props[u"Hint"] = u"";
  return c;
}

std::shared_ptr<TFake> List(TFake::TKind aKind, std::vector<std::u16string> aLines) {
  auto l = std::make_shared<TFake>();
  l->FKind = aKind;
  l->Lines = std::move(aLines);
  return l;
}

// Captions are numbered from 0, so a test can tell an untouched item by its col0, col1 and so on.
std::shared_ptr<TFake> Collection(int aCount) {
  auto c = std::make_shared<TFake>();
  c->FKind = ILoclObject::TKind::Collection;
  for (int i = 0; i < aCount; ++i) {
    auto item = std::make_shared<TFake>();
    item->Props[u"Caption"] = u"col" + Utf8ToUtf16(std::to_string(i));
    item->Props[u"Width"] = u"50";
    c->Items.push_back(item);
  }
  return c;
}

// A window: a button pair with index suffixes, Panel1, a list view with columns, a memo with
// five lines, a combo with two items, a wide-string list, a nested font object.
struct TWindow {
  std::shared_ptr<TFake> Form = Comp(u"TestForm", u"Form design");
  // This name and the next differ only in the index suffix, so both look for the tag Button.
  std::shared_ptr<TFake> Button1 = Comp(u"Button_1");
  std::shared_ptr<TFake> Button2 = Comp(u"Button_2");
  std::shared_ptr<TFake> Panel1 = Comp(u"Panel1");
  std::shared_ptr<TFake> ListView = Comp(u"ListView");
  std::shared_ptr<TFake> Columns = Collection(5);
  std::shared_ptr<TFake> Memo = Comp(u"Memo");
  std::shared_ptr<TFake> MemoLines = List(ILoclObject::TKind::Strings, {u"1", u"2", u"3", u"4", u"5"});
  std::shared_ptr<TFake> Combo = Comp(u"Combo");
  std::shared_ptr<TFake> ComboItems = List(ILoclObject::TKind::Strings, {u"a", u"b"});
  std::shared_ptr<TFake> Wide = Comp(u"Wide");
  std::shared_ptr<TFake> WideLines = List(ILoclObject::TKind::WideStrings, {u"x"});
  // Made without Comp, so it has no Caption or Hint, just the Name given below.
  std::shared_ptr<TFake> Font = std::make_shared<TFake>();
  std::shared_ptr<TFake> Label = Comp(u"Label");
  // Components hang in the form's Owned list, while lists, columns and the font are object
  // properties of their component; the engine reaches the two kinds by different calls.
  TWindow() {
    Form->Owned = {Button1, Button2, Panel1, ListView, Memo, Combo, Wide, Label};
    ListView->Objects[u"Columns"] = Columns;
    Memo->Objects[u"Lines"] = MemoLines;
    Combo->Objects[u"Items"] = ComboItems;
    Wide->Objects[u"Strings"] = WideLines;
    Font->Props[u"Name"] = u"Arial";
    Label->Objects[u"Font"] = Font;
    // Tag exists but is no string, so a Tag attribute in the tree must not be written.
    Label->OtherKinds = {u"Tag"};
  }
};

// Returned as a unique_ptr because SetLangXml takes over the tree.
std::unique_ptr<TXmlObject> Tree(std::vector<std::u16string> aLines) {
  auto x = std::make_unique<TXmlObject>();
  x->LoadFromStrings(aLines);
  return x;
}

// An engine with a table and the given language tree.
std::unique_ptr<TLocl> Engine(TConstList& aList, std::vector<std::u16string> aLines) {
  // The engine gets the address of the list, so callers declare the list first and let it outlive
  // the engine.
  auto locl = std::make_unique<TLocl>();
  locl->SetConstList(&aList);
  locl->SetLangXml(Tree(std::move(aLines)));
  return locl;
}

}  // namespace

TEST(Locl, IndexSuffixAndTextNumbers) {
  // Only an underscore followed by digits at the very end is cut, and only once: A_b_3 keeps A_b.
  // Item0 has no underscore and Button_ has no digits, so both stay whole.
  const std::pair<std::u16string, std::u16string> strip[] = {
      {u"OkButton_2", u"OkButton"}, {u"Button_12", u"Button"}, {u"Item0", u"Item0"},
      {u"Button_", u"Button_"},     {u"_7", u""},           {u"A_b_3", u"A_b"}, {u"", u""}};
  for (auto& [in, out] : strip) EXPECT_EQ(StripIndexSuffix(in), out) << U8(in);
  // The two leading letters are not compared with RS, so AB12 gives 12. No digits, a trailing
  // letter or a number too large for an int gives -1.
  const std::pair<std::u16string, int> rs[] = {{u"RS0045", 45}, {u"RSX", -1}, {u"RS", -1},
                                               {u"AB12", 12},   {u"RS12a", -1}, {u"RS99999999999", -1}};
  for (auto& [in, out] : rs) EXPECT_EQ(GetRSIndex(in), out) << U8(in);
}

TEST(Locl, TextLoadingEdgeCases) {
  TConstList list;
  // Texts set before loading show both outcomes: 45 is in the tree and gets replaced, 46 is not
  // and survives.
  list.SetItems(45, u"built-in 45");
  list.SetItems(46, u"kept");
  auto locl = Engine(list, {u"<Lang><ResourceStrings>", u"<RS0045 Value=\"Forty-five\" />", u"<RSX Value=\"x\" />",
                            u"<RS Value=\"y\" />", u"<AB12 Value=\"twelve\" />", u"<RS13 Value=\"a&#13;b\" />",
                            u"<RS14 Value=\"&nbsp;Recorder\" />", u"<RS15 />", u"<RS70000 Value=\"far\" />",
                            u"<RS-3 Value=\"neg\" />", u"</ResourceStrings></Lang>"});
  // Leading zeros do not count, so RS0045 is number 45. A tag without Value stores an empty text,
  // and &#13; becomes a real carriage return.
  struct {
    int Number;
    std::u16string Text;
  } cases[] = {{45, u"Forty-five"}, {12, u"twelve"}, {13, u"a\rb"}, {14, u" Recorder"}, {15, u""}, {46, u"kept"}};
  for (auto& c : cases) EXPECT_EQ(list.Items(c.Number), c.Text) << c.Number;
  // The count is the highest number plus one, 46 + 1, so a stored 70000 would have shown here.
  EXPECT_EQ(list.Count(), 47);  // 70000 and -3 were skipped
}

TEST(Locl, ConstListWithoutLangBuildsTheMirror) {
  TConstList list;
  list.SetItems(3, u"three");
  list.SetItems(7, u"seven");
  TLocl locl;
  locl.SetConstList(&list);
  // No tree was ever handed over, so the engine has to build this one from the list.
  TXmlObject& x = locl.LangXml();
  ASSERT_NE(x.TegByPath(u"Lang"), nullptr);
  EXPECT_EQ(x.TegByPath(u"Lang")->ParamByName(u"Code"), u"English");
  EXPECT_EQ(x.TegByPath(u"Lang")->ParamByName(u"Description"), u"English");
  TxmlTEG* rs = x.TegByPath(u"Lang\\ResourceStrings");
  ASSERT_NE(rs, nullptr);
  // Numbers in the gaps, such as 4 to 6, get no tag, and the names carry no leading zeros.
  ASSERT_EQ(rs->SubTEGs().Count(), 2);
  EXPECT_EQ(rs->SubTEGs().GetItem(0)->Name(), u"RS3");
  EXPECT_EQ(x.ParamByPath(u"Lang\\ResourceStrings\\RS7\\Value")->Value(), u"seven");
  TWindow w;
  locl.Localization(*w.Form);
  // The mirror has no section for the window, so its texts stay as designed.
  EXPECT_EQ(w.Form->Props[u"Caption"], u"Form design");

  // A tree without Lang handed over later: ConstList mirror first, then the tree's texts.
  TConstList other;
  TLocl second;
  // Without a list there is nowhere to put the numbered texts, so the tree is refused.
  EXPECT_THROW(second.SetLangXml(Tree({u"<Lang />"})), std::logic_error);
  second.SetConstList(&other);
  second.SetLangXml(Tree({u"<Other />"}));
  second.Localization(*w.Form);
  EXPECT_EQ(w.Form->Props[u"Caption"], u"Form design");
}

struct TApplyCase {
  const char* What;
  std::vector<std::u16string> Section;  // lines inside <Lang>
  // Runs after the window has been localized and looks at the result.
  std::function<void(TWindow&)> Check;
};

TEST(Locl, ApplyEdgeCases) {
  // The window name and property names ignore case, while the tags of components must match
  // exactly. The cases also fix what happens when tree and window do not agree in number or kind.
  const TApplyCase cases[] = {
      {"window parameters, case-insensitive section and property",
       {u"<testform CAPTION=\"Window\" hint=\"tip\" />"},
       [](TWindow& w) {
         EXPECT_EQ(w.Form->Props[u"Caption"], u"Window");
         EXPECT_EQ(w.Form->Props[u"Hint"], u"tip");
       }},
      {"Button_1 and Button_2 both take the tag Button",
       {u"<TestForm><Button Caption=\"Both\" /></TestForm>"},
       [](TWindow& w) {
         // Both names lose their suffix, so one tag serves both buttons.
         EXPECT_EQ(w.Button1->Props[u"Caption"], u"Both");
         EXPECT_EQ(w.Button2->Props[u"Caption"], u"Both");
       }},
      {"Panel1 is looked up under Panel1, not Panel",
       {u"<TestForm><Panel Caption=\"no\" /><Panel1 Caption=\"yes\" /></TestForm>"},
       [](TWindow& w) { EXPECT_EQ(w.Panel1->Props[u"Caption"], u"yes"); }},
      {"sub-tag names of components are matched exactly",
       {u"<TestForm><button Caption=\"no\" /></TestForm>"},
       [](TWindow& w) { EXPECT_EQ(w.Button1->Props[u"Caption"], u"design"); }},
      {"three lines on a list of two: both change, none added",
       {u"<TestForm><Combo><Items Text=\"A&#13;&#10;B&#13;&#10;C\" /></Combo></TestForm>"},
       [](TWindow& w) { EXPECT_EQ(w.ComboItems->Lines, (std::vector<std::u16string>{u"A", u"B"})); }},
      {"three lines on a list of five: the first three change",
       {u"<TestForm><Memo><Lines Text=\"A&#10;B&#10;C\" /></Memo></TestForm>"},
       [](TWindow& w) {
         // A string list keeps its length: lines are replaced from the top, and those the tree has
         // no text for stay.
         EXPECT_EQ(w.MemoLines->Lines, (std::vector<std::u16string>{u"A", u"B", u"C", u"4", u"5"}));
       }},
      {"wide strings take the whole text",
       {u"<TestForm><Wide><Strings Text=\"p&#10;q\" /></Wide></TestForm>"},
       [](TWindow& w) { EXPECT_EQ(w.WideLines->Lines, (std::vector<std::u16string>{u"p", u"q"})); }},
      {"collection items by index; Item7 of five changes nothing",
       {u"<TestForm><ListView><Columns><Item0 Caption=\"Name\" /><Item1 Caption=\"Date\" />",
        u"<Item7 Caption=\"far\" /><ItemX Caption=\"bad\" /></Columns></ListView></TestForm>"},
       [](TWindow& w) {
         EXPECT_EQ(w.Columns->Items[0]->Props[u"Caption"], u"Name");
         EXPECT_EQ(w.Columns->Items[1]->Props[u"Caption"], u"Date");
         // Item7 is past the last of the five items and ItemX has no number, so the rest keep
         // their first captions.
         for (int i = 2; i < 5; ++i)
           EXPECT_EQ(w.Columns->Items[static_cast<std::size_t>(i)]->Props[u"Caption"],
                     u"col" + Utf8ToUtf16(std::to_string(i)));
       }},
      {"nested object property, non-string property left alone",
       {u"<TestForm><Label Caption=\"L\" Tag=\"5\" Unknown=\"u\"><Font Name=\"Serif\" /></Label></TestForm>"},
       [](TWindow& w) {
         // The fake refuses Tag and Unknown, yet the caption before them and the font below are
         // still applied.
         EXPECT_EQ(w.Label->Props[u"Caption"], u"L");
         EXPECT_EQ(w.Font->Props[u"Name"], u"Serif");
       }},
      {"a section for a window that does not exist changes nothing",
       {u"<OtherForm Caption=\"x\"><Button Caption=\"x\" /></OtherForm>"},
       [](TWindow& w) {
         EXPECT_EQ(w.Form->Props[u"Caption"], u"Form design");
         EXPECT_EQ(w.Button1->Props[u"Caption"], u"design");
       }},
      {"unknown components and properties are ignored, the rest applies",
       {u"<TestForm><Nothing Caption=\"x\" /><Button Caption=\"after\" /></TestForm>"},
       [](TWindow& w) { EXPECT_EQ(w.Button1->Props[u"Caption"], u"after"); }},
  };
  for (const auto& c : cases) {
    // List, engine and window are made anew for each case, so no text carries over to the next.
    TConstList list;
    std::vector<std::u16string> lines{u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", u"<Lang Code=\"English\">"};
    lines.insert(lines.end(), c.Section.begin(), c.Section.end());
    lines.push_back(u"</Lang>");
    auto locl = Engine(list, lines);
    TWindow w;
    locl->Localization(*w.Form);
    SCOPED_TRACE(c.What);
    c.Check(w);
  }
}

TEST(Locl, FailingWriteIsIgnoredAndIndexedWindowNameStripped) {
  TConstList list;
  auto locl = Engine(list, {u"<Lang><Dialog Caption=\"D\"><Button Caption=\"B\" /></Dialog></Lang>"});
  auto form = Comp(u"Dialog_3");
  auto broken = Comp(u"Button_1");
  broken->ThrowOnWrite = true;
  auto fine = Comp(u"Button_2");
  // The component that throws comes first, so the second one shows that the walk goes on after the
  // failure.
  form->Owned = {broken, fine};
  EXPECT_NO_THROW(locl->Localization(*form));
  // Dialog_3 loses its suffix as components do, and so finds the section Dialog.
  EXPECT_EQ(form->Props[u"Caption"], u"D");
  EXPECT_EQ(broken->Props[u"Caption"], u"design");
  EXPECT_EQ(fine->Props[u"Caption"], u"B");
}

TEST(Locl, StrictModeReportsEveryMiss) {
  TConstList list;
  auto locl = Engine(list, {u"<Lang><TestForm Caption=\"ok\" Colour=\"red\">", u"<Nothing />",
                            u"<Label Tag=\"1\"><Font Size=\"9\" /><Brush /></Label>",
                            u"<ListView><Columns><Item9 Caption=\"x\" /></Columns></ListView>",
                            u"<Combo><Items Text=\"one\" /></Combo>", u"</TestForm></Lang>"});
  // Switched on after the tree is loaded, since the misses are found while a window is localized.
  locl->SetStrict(true);
  TWindow w;
  locl->Localization(*w.Form);
  // The order matters in this comparison: a tag's own attributes come first, then its children as
  // they stand in the tree. A dot leads to a property and a backslash to a child. The matching
  // Caption gives no entry.
  const std::vector<std::string> expected = {
      "TestForm.Colour: no string property",
      "TestForm\\Nothing: no such component or object property",
      "TestForm\\Label.Tag: no string property",
      "TestForm\\Label\\Font.Size: no string property",
      "TestForm\\Label\\Brush: no such component or object property",
      "TestForm\\ListView\\Columns\\Item9: no such item",
      "TestForm\\Combo\\Items.Text: 1 lines for a list of 2",
  };
  EXPECT_EQ(locl->StrictErrors(), expected);
  // Entries pile up over calls, so they are cleared to see the next window's message alone.
  locl->ClearStrictErrors();
  auto stranger = Comp(u"Stranger");
  locl->Localization(*stranger);
  EXPECT_EQ(locl->StrictErrors(), std::vector<std::string>{"Stranger: no section in the language tree"});
}

TEST(Locl, LanguageLoadResetsToBuiltInTexts) {
  TConstList list;
  // Supplies the built-in texts; Initialize runs it now, and the expected values below show them
  // restored on later loads.
  list.SetOnDefault([](TConstList& l) {
    l.SetItems(1, u"встроенный 1");
    l.SetItems(115, u"встроенный 115");
  });
  list.Initialize();
  const std::string english =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Lang Code=\"English\" Description=\"English\">\r\n"
      "<ResourceStrings><RS1 Value=\"one\" /><RS2 Value=\"two\" /></ResourceStrings></Lang>\r\n";
  // The text starts with a UTF-8 byte order mark and has CRLF line ends, neither of which may
  // disturb the parser.
  auto en = LoadLanguageFromText(english, list);
  EXPECT_EQ(GlobalLocl(), en.get());
  EXPECT_EQ(list.Items(1), u"one");
  EXPECT_EQ(list.Items(115), u"встроенный 115");  // not in the resource: the Russian built-in
  EXPECT_EQ(list.Items(2), u"two");

  // The next language lacks text 2: it must not keep the English one.
  auto other = LoadLanguageFromText("<Lang><ResourceStrings><RS1 Value=\"один\" /></ResourceStrings></Lang>", list);
  EXPECT_EQ(list.Items(1), u"один");
  // Text 2 is not among the built-in ones, so the reset before loading leaves it empty.
  EXPECT_EQ(list.Items(2), u"");
  EXPECT_EQ(GlobalLocl(), other.get());

  // A broken resource: built-in texts stay, an engine still exists and changes nothing.
  auto broken = LoadLanguageFromText("<Lang><ResourceStrings><RS1 Value=\"&#bad;\" /></ResourceStrings></Lang>", list);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(list.Items(1), u"встроенный 1");
  TWindow w;
  broken->Localization(*w.Form);
  EXPECT_EQ(w.Form->Props[u"Caption"], u"Form design");
  // The global pointer refers to an engine owned by this test, so it is cleared before that engine
  // goes.
  SetGlobalLocl(nullptr);
}

TEST(Locl, SystemLanguage) {
  // The numbers are Windows primary language identifiers. Country, encoding and modifier are
  // ignored, and C, POSIX or an empty locale count as English.
  const std::pair<const char*, int> cases[] = {{"en_US.UTF-8", 0x09}, {"ru_RU.UTF-8", 0x19}, {"uk_UA", 0x22},
                                               {"be_BY@latin", 0x23}, {"de", 0x07},         {"C", 0x09},
                                               {"POSIX", 0x09},       {"", 0x09},           {"kk-KZ", 0x3F}};
  for (auto& [locale, id] : cases) EXPECT_EQ(GetSysLangFromLocale(locale), id) << locale;
  // The codes for the three languages repeat the hexadecimal digits as a decimal number: Russian
  // 0x19 is 19 here. Other codes, such as 0x23 or 0x07, get the Russian resource.
  const std::pair<int, const char*> resources[] = {
      {9, "LangEnglish"}, {19, "LangRussian"}, {22, "LangUkrainian"}, {0x23, "LangRussian"}, {0x07, "LangRussian"}};
  for (auto& [code, name] : resources) EXPECT_EQ(LangResourceName(code), name) << code;
  ::setenv("LC_ALL", "uk_UA.UTF-8", 1);
  EXPECT_EQ(GetSysLang(), 0x22);
  // GetSysLang gives 0x22, which is 34, while this gives 22: same digits, other base.
  EXPECT_EQ(DefaultLangCode(), 22);
  ::setenv("LC_ALL", "", 1);
  ::setenv("LC_MESSAGES", "ru_RU.UTF-8", 1);
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides.
  EXPECT_EQ(DefaultLangCode(), 19);
  ::unsetenv("LC_MESSAGES");
  ::unsetenv("LC_ALL");
}

// ---- File mode ----

namespace {

struct THomeFolder {
  test::TTempDir Temp{"locl"};
  // Taken from Temp, which therefore has to be declared first.
  std::filesystem::path Dir = Temp.Path();
  std::string Home() const { return Dir.string() + "/"; }
  void Write(const std::string& aName, const std::string& aText) const {
    // The unnamed stream closes at the end of the statement, so the file is complete before an
    // engine reads it.
    std::ofstream(Dir / aName, std::ios::binary) << aText;
  }
  std::unique_ptr<TXmlObject> Read(const std::string& aName) const {
    auto x = std::make_unique<TXmlObject>();
    // A failed load is recorded but does not stop the test, and the tree is returned either way.
    EXPECT_TRUE(x->LoadFromFile((Dir / aName).string())) << aName;
    return x;
  }
};

// Puts the code into the description and the window caption as well, so a test can tell which file
// a text came from.
std::string LangFile(const std::string& aCode, const std::string& aText1) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Lang Code=\"" + aCode + "\" Description=\"" + aCode +
         " own\">\n<ResourceStrings><RS1 Value=\"" + aText1 + "\" /></ResourceStrings>\n"
         "<TestForm Caption=\"" + aCode + " window\" />\n</Lang>\n";
}

}  // namespace

TEST(LoclFiles, ListsLanguageFilesAgainstTheConfiguration) {
  THomeFolder home;
  home.Write("English.xml", LangFile("English", "one"));
  home.Write("Russian.xml", LangFile("Russian", "один"));
  home.Write("NoLang.xml", "<Other />");
  home.Write("notes.txt", "not a language");
  home.Write("Info.cxml",
             "<Languages><Gone.xml Code=\"X\" Description=\"gone\" />"
             "<English.xml Code=\"English\" Description=\"Kept as listed\" /></Languages>");
  TLocl locl(home.Home());
  // The files on disk decide: the three .xml files count, while Gone.xml is dropped although the
  // configuration lists it. The .txt file and the configuration itself are left out.
  ASSERT_EQ(locl.LanguageCount(), 3);
  EXPECT_EQ(locl.GetIndexOfLang(u"Gone.xml"), -1);
  EXPECT_EQ(locl.GetIndexOfLang(u"english.xml"), -1);  // exact names only
  const TLangInfo en = locl.GetLanguage(locl.GetIndexOfLang(u"English.xml"));
  // For a file already listed, the configuration wins over the file's own "English own".
  EXPECT_EQ(en.rDescription, u"Kept as listed");
  const TLangInfo ru = locl.GetLanguage(locl.GetIndexOfLang(u"Russian.xml"));
  EXPECT_EQ(ru.rCode, u"Russian");
  // Not listed in the configuration, so code and description come from the file's Lang tag.
  EXPECT_EQ(ru.rDescription, u"Russian own");
  const TLangInfo none = locl.GetLanguage(locl.GetIndexOfLang(u"NoLang.xml"));
  // With no Lang tag to read, the code is the file name without its extension.
  EXPECT_EQ(none.rCode, u"NoLang");
  // An index past the end gives an empty record instead of an error.
  EXPECT_EQ(locl.GetLanguage(7).rFileName, u"");
  locl.ClearLang();
  EXPECT_EQ(locl.LanguageCount(), 0);
  locl.AddLang({u"d", u"f.xml", u"c"});
  EXPECT_EQ(locl.GetIndexOfLang(u"f.xml"), 0);
}

TEST(LoclFiles, InitSwitchesToTheDefaultOrTheSystemLanguage) {
  THomeFolder home;
  home.Write("English.xml", LangFile("English", "one"));
  home.Write("Russian.xml", LangFile("Russian", "один"));
  home.Write("Info.cxml", "<Languages Default=\"Russian.xml\" />");
  TConstList list;
  {
    TLocl locl(home.Home());
    locl.SetConstList(&list);
    int translated = 0;
    // Counts the notifications, to tell a real switch from a call that does nothing.
    locl.OnTranslate = [&] { ++translated; };
    locl.Init();
    EXPECT_EQ(locl.LangInterface(), u"Russian.xml");
    // The flag says that windows still show the old language; localizing a window clears it below.
    EXPECT_TRUE(locl.IsModified());
    EXPECT_EQ(translated, 1);
    EXPECT_EQ(list.Items(1), u"один");
    TWindow w;
    locl.Localization(*w.Form);
    EXPECT_FALSE(locl.IsModified());
    EXPECT_EQ(w.Form->Props[u"Caption"], u"Russian window");
    locl.SetLangInterface(u"Russian.xml");  // the same name: nothing happens
    EXPECT_EQ(translated, 1);
    locl.SetLangInterface(u"Missing.xml");  // no such file: only marked modified
    EXPECT_TRUE(locl.IsModified());
    // The failed switch keeps the old name, so LangInterface still names the language that is
    // loaded.
    EXPECT_EQ(locl.LangInterface(), u"Russian.xml");
    locl.SetLangInterface(u"English.xml");
    EXPECT_EQ(list.Items(1), u"one");
    // Read while the engine still exists: the choice is stored at the switch, not at the end.
    EXPECT_EQ(home.Read("Info.cxml")->TegByPath(u"Languages")->ParamByName(u"Default"), u"English.xml");
  }
  // No usable default: the system language decides.
  home.Write("Info.cxml", "<Languages Default=\"Gone.xml\" />");
  // There is no Ukrainian or German file here: Ukrainian falls back to Russian, German to English.
  struct {
    const char* Locale;
    std::u16string Expected;
  } cases[] = {{"ru_RU.UTF-8", u"Russian.xml"}, {"uk_UA.UTF-8", u"Russian.xml"}, {"de_DE.UTF-8", u"English.xml"},
               {"en_GB.UTF-8", u"English.xml"}};
  for (auto& c : cases) {
    ::setenv("LC_ALL", c.Locale, 1);
    // Starts each round without a Default, so that no earlier choice decides in place of the
    // locale.
    home.Write("Info.cxml", "<Languages />");
    TLocl locl(home.Home());
    locl.SetConstList(&list);
    locl.Init();
    EXPECT_EQ(locl.LangInterface(), c.Expected) << c.Locale;
  }
  ::unsetenv("LC_ALL");
}

TEST(LoclFiles, TemplateCollectsCurrentTexts) {
  THomeFolder home;
  home.Write("English.xml", LangFile("English", "one"));
  TLocl locl(home.Home());
  locl.SetLangInterface(u"English.xml");
  TWindow w;
  w.Form->Props[u"Caption"] = u"Main";
  w.Button1->Props[u"Hint"] = u"Press";
  // Caption and Hint are now both empty, which makes this the component with nothing to collect.
  w.Panel1->Props[u"Caption"] = u"";
  locl.AddToTemplate(*w.Form);  // template collection off: nothing happens
  // Still the one Caption from the file, so the call above added nothing.
  EXPECT_EQ(locl.LangXml().TegByPath(u"Lang\\TestForm")->Params().Count(), 1);
  locl.SetSaveTemplate(true);
  locl.AddToTemplate(*w.Form);
  locl.SaveTemplate();
  auto saved = home.Read("English.xml");
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm")->ParamByName(u"Caption"), u"Main");
  // Both buttons write to the tag Button; the empty hint of Button_2, visited later, must not wipe
  // out the text from Button_1.
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm\\Button")->ParamByName(u"Hint"), u"Press");
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm\\Button")->ParamByName(u"Caption"), u"design");
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm\\Panel1"), nullptr);  // nothing to say: removed
  // The line breaks come back from the file unchanged, so they survive being written as an
  // attribute.
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm\\Memo\\Lines")->ParamByName(u"Text"), u"1\r\n2\r\n3\r\n4\r\n5");
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm\\ListView\\Columns\\Item3")->ParamByName(u"Caption"), u"col3");
  EXPECT_EQ(saved->TegByPath(u"Lang\\TestForm\\Label\\Font"), nullptr);
  // Collecting window texts leaves the numbered texts of the file in place.
  EXPECT_EQ(saved->TegByPath(u"Lang\\ResourceStrings\\RS1")->ParamByName(u"Value"), u"one");

  // Applying the saved template to a fresh window gives the collected texts back.
  TConstList list;
  TLocl again;
  again.SetConstList(&list);
  // The tree moves into the engine, so saved must not be used after this.
  again.SetLangXml(std::move(saved));
  TWindow fresh;
  again.Localization(*fresh.Form);
  EXPECT_EQ(fresh.Form->Props[u"Caption"], u"Main");
  // The hint was typed for Button_1 only, but the shared tag gives it to Button_2 as well.
  EXPECT_EQ(fresh.Button2->Props[u"Hint"], u"Press");
}
