// Lint of the built-in language resources: for each program and language, every window that
// exists takes its section in strict mode (every tag and parameter resolves); the three
// resources of a program carry the same texts and sections; texts keep their format specifiers.
//
// A new window joins by adding one line to kWindows (and its section, in all three languages of
// its program, to the resources).

#include <gtest/gtest.h>

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "WidgetTestApp.h"
#include "fetcher/FetcherSettingsFrm.h"
#include "foundation/Locl.h"
#include "foundation/RegConst.h"
#include "foundation/TextCodec.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "station/analysis/HrvFrm.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/ArchiveSelectFrm.h"
#include "station/dialogs/GroupProg.h"
#include "station/dialogs/HV2StartForm.h"
#include "station/dialogs/PatientFrm.h"
#include "station/dialogs/PatientsFrm.h"
#include "station/dialogs/SelectTimeInterval.h"
#include "station/reports/ReportFrm.h"
#include "station/ArchiveFrm.h"

using namespace vl;

namespace {

struct TLintWindow {
  TVlProgram Program;
  const char* Section;
  std::function<std::unique_ptr<QWidget>()> Make;
};

const TLintWindow kWindows[] = {
    {TVlProgram::Station, "AboutForm", [] { return std::make_unique<TAboutForm>(); }},
    {TVlProgram::Fetcher, "AboutForm", [] { return std::make_unique<TAboutForm>(); }},
    {TVlProgram::Fetcher, "FetcherSettingsForm", [] { return std::make_unique<TFetcherSettingsForm>("", "", ""); }},
    {TVlProgram::Fetcher, "LogForm", [] { return std::make_unique<TLogForm>(); }},
    {TVlProgram::Station, "ArchiveSelectForm",
     [] {
       static ThvArchiveDefList list;
       return std::make_unique<TArchiveSelectForm>(list);
     }},
    {TVlProgram::Station, "PatientForm", [] { return std::make_unique<TPatientForm>(); }},
    {TVlProgram::Station, "PatientsForm", [] { return std::make_unique<TPatientsForm>(); }},
    {TVlProgram::Station, "ProgForm", [] { return std::make_unique<TProgForm>(); }},
    {TVlProgram::Station, "SelectTimeIntervalForm", [] { return std::make_unique<TSelectTimeIntervalForm>(); }},
    {TVlProgram::Station, "HrvForm", [] { return std::make_unique<THrvForm>(); }},
    {TVlProgram::Station, "ReportForm", [] { return std::make_unique<TReportForm>(); }},
    {TVlProgram::Station, "StartForm",
     [] {
       static TFixedStartPageArchives archives;
       return std::make_unique<TStartForm>(archives);
     }},
    {TVlProgram::Station, "ArchiveForm", [] { return std::make_unique<TArchiveForm>(); }},
};

// Sections the station's resources carry for windows it never shows.
const std::set<std::u16string> kNeverApplied = {u"hvECGFuncTestForm", u"DoctorsForm", u"PortSelectForm",
                                                u"DoctorForm"};

struct TLanguage {
  const char* Resource;
  const char16_t* Code;
  const char16_t* Description;
};
const TLanguage kLanguages[] = {{"LangEnglish", u"English", u"English"},
                                {"LangRussian", u"Russian", u"Русский"},
                                {"LangUkrainian", u"Ukrainian", u"Українська"}};

struct TProgramInfo {
  TVlProgram Program;
  const char* Name;
  const char16_t* Encoding;
  std::set<int> NotInResources;  // registered texts the resources leave out on purpose
};
const TProgramInfo kPrograms[] = {
    {TVlProgram::Station, "station", u"UTF-8", {111, 112, 113, 114, 115, 116, 117, 118, 119, 120}},
    {TVlProgram::Fetcher, "fetcher", u"WINDOWS-1251", {805}}};

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

std::unique_ptr<TXmlObject> LoadResource(TVlProgram aProgram, const char* aName) {
  const QByteArray bytes = ReadLangResource(aProgram, aName);
  EXPECT_FALSE(bytes.isEmpty()) << aName;
  return ParseLanguageText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

// Text number -> text of the ResourceStrings tag.
std::map<int, std::u16string> Texts(TXmlObject& aXml) {
  std::map<int, std::u16string> texts;
  TxmlTEG* strings = aXml.TegByPath(u"Lang\\ResourceStrings");
  EXPECT_NE(strings, nullptr);
  if (!strings) return texts;
  for (int i = 0; i < strings->SubTEGs().Count(); ++i) {
    const TxmlTEG& t = *strings->SubTEGs().GetItem(i);
    const int n = GetRSIndex(t.Name());
    EXPECT_TRUE(n >= 0 && n <= cMaxTextNumber && t.Name().rfind(u"RS", 0) == 0) << U8(t.Name());
    EXPECT_EQ(texts.count(n), 0u) << "text " << n << " twice";
    EXPECT_NE(t.Params().Find(u"Value"), nullptr) << U8(t.Name());
    texts[n] = t.ParamByName(u"Value");
  }
  return texts;
}

// The shape of a section: tag paths and parameter names, without values.
void Shape(const TxmlTEG& aTeg, const std::string& aPath, std::set<std::string>& aOut) {
  for (int i = 0; i < aTeg.Params().Count(); ++i) aOut.insert(aPath + "." + U8(aTeg.Params().GetItem(i)->Name()));
  for (int i = 0; i < aTeg.SubTEGs().Count(); ++i) {
    const TxmlTEG& sub = *aTeg.SubTEGs().GetItem(i);
    Shape(sub, aPath + "\\" + U8(sub.Name()), aOut);
  }
}

std::map<std::u16string, std::set<std::string>> Sections(TXmlObject& aXml) {
  std::map<std::u16string, std::set<std::string>> sections;
  TxmlTEG* lang = aXml.TegByPath(u"Lang");
  if (!lang) return sections;
  for (int i = 0; i < lang->SubTEGs().Count(); ++i) {
    const TxmlTEG& t = *lang->SubTEGs().GetItem(i);
    if (SameXmlName(t.Name(), u"ResourceStrings")) continue;
    Shape(t, U8(t.Name()), sections[t.Name()]);
  }
  return sections;
}

// The printf-style specifiers of a text ("%s", "%d", "%.2d" ...), which every language must keep.
std::multiset<std::string> FormatSpecifiers(const std::u16string& aText) {
  std::multiset<std::string> out;
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] != u'%') continue;
    std::size_t e = i + 1;
    while (e < aText.size() && (aText[e] == u'-' || aText[e] == u'.' || (aText[e] >= u'0' && aText[e] <= u'9'))) ++e;
    if (e < aText.size()) out.insert(U8(aText.substr(i, e - i + 1)));
    i = e;
  }
  return out;
}

}  // namespace

TEST(LangLint, EveryWindowTakesItsSectionStrictly) {
  vltest::EnsureQApplication();
  for (const TLintWindow& w : kWindows) {
    for (const TLanguage& l : kLanguages) {
      SCOPED_TRACE(std::string(w.Section) + " / " + l.Resource);
      TConstList list;
      auto locl = std::make_shared<TLocl>();
      locl->SetConstList(&list);
      locl->SetLangXml(LoadResource(w.Program, l.Resource));
      locl->SetStrict(true);
      std::unique_ptr<QWidget> window = w.Make();
      ASSERT_EQ(window->objectName().toStdString(), w.Section);
      Localize(*locl, window.get());
      EXPECT_EQ(locl->StrictErrors(), std::vector<std::string>{});
    }
  }
}

TEST(LangLint, ResourcesOfAProgramAgree) {
  for (const TProgramInfo& p : kPrograms) {
    SCOPED_TRACE(p.Name);
    TConstList builtIn;
    (p.Program == TVlProgram::Station ? RegConstStation : RegConstFetcher)(builtIn);
    const std::vector<int> registered = BuiltInTextNumbers(p.Program);

    std::map<int, std::u16string> first;
    std::map<std::u16string, std::set<std::string>> firstSections;
    std::map<std::string, std::map<int, std::u16string>> byLanguage;
    for (const TLanguage& l : kLanguages) {
      SCOPED_TRACE(l.Resource);
      auto xml = LoadResource(p.Program, l.Resource);
      ASSERT_NE(xml->TegByPath(u"?xml"), nullptr);
      EXPECT_EQ(xml->TegByPath(u"?xml")->ParamByName(u"encoding"), p.Encoding);
      ASSERT_NE(xml->RootTEG(), nullptr);
      EXPECT_EQ(xml->RootTEG()->Name(), u"Lang");
      EXPECT_EQ(xml->RootTEG()->ParamByName(u"Code"), l.Code);
      EXPECT_EQ(xml->RootTEG()->ParamByName(u"Description"), l.Description);

      const auto texts = Texts(*xml);
      const auto sections = Sections(*xml);
      byLanguage[l.Resource] = texts;
      // Every text is a registered one, and only the agreed ones are left out.
      std::set<int> missing(registered.begin(), registered.end());
      for (const auto& [n, text] : texts) {
        EXPECT_TRUE(missing.erase(n) == 1) << "text " << n << " is not registered by the program";
        EXPECT_FALSE(text.empty()) << "text " << n;
        EXPECT_EQ(FormatSpecifiers(text), FormatSpecifiers(builtIn.Items(n))) << "text " << n;
      }
      EXPECT_EQ(missing, p.NotInResources);
      // Every section belongs to a window of the lint table (or to a window never shown).
      for (const auto& [name, shape] : sections) {
        bool known = kNeverApplied.count(name) > 0 && p.Program == TVlProgram::Station;
        for (const TLintWindow& w : kWindows)
          known = known || (w.Program == p.Program && Utf8ToUtf16(w.Section) == name);
        EXPECT_TRUE(known) << "section " << U8(name) << " has no window";
      }
      for (const TLintWindow& w : kWindows) {
        if (w.Program == p.Program) {
          EXPECT_EQ(sections.count(Utf8ToUtf16(w.Section)), 1u) << w.Section;
        }
      }
      // The same numbers and the same section shapes in all three.
      if (&l == &kLanguages[0]) {
        first = texts;
        firstSections = sections;
      } else {
        std::set<int> a, b;
        for (auto& [n, t] : first) a.insert(n);
        for (auto& [n, t] : texts) b.insert(n);
        EXPECT_EQ(a, b);
        EXPECT_EQ(sections, firstSections);
      }
    }
    // The Russian resource repeats the built-in texts; the others are translations.
    for (const auto& [n, text] : byLanguage["LangRussian"]) EXPECT_EQ(text, builtIn.Items(n)) << "text " << n;
    int sameAsEnglish = 0, total = 0;
    for (const auto& [n, text] : byLanguage["LangUkrainian"]) {
      ++total;
      sameAsEnglish += text == byLanguage["LangEnglish"][n] ? 1 : 0;
    }
    EXPECT_LT(sameAsEnglish * 10, total) << "Ukrainian texts look copied from English";
  }
}

TEST(LangLint, BuiltInRussianShowsForTextsTheResourceLacks) {
  // The fetcher's English resource has no text 805: after loading it the Russian built-in shows.
  TConstList list;
  list.SetOnDefault(RegConstFetcher);
  const QByteArray en = ReadLangResource(TVlProgram::Fetcher, "LangEnglish");
  LoadLanguageFromText(std::string_view(en.constData(), static_cast<std::size_t>(en.size())), list);
  EXPECT_EQ(list.Items(805), u"Путь не задан");
  EXPECT_EQ(list.Items(806), u"App alredy runnig");
  EXPECT_EQ(list.Items(3016), u"&No For All");
  SetGlobalLocl(nullptr);
}

TEST(LangLint, StationTextsOutsideTheResourcesStayRussianInEveryLanguage) {
  // Texts 111 to 120 are in no resource of the station: each language shows the built-in text,
  // while a neighbouring text (110) is translated.
  for (const char* resource : {"LangEnglish", "LangUkrainian", "LangRussian"}) {
    SCOPED_TRACE(resource);
    TConstList list;
    list.SetOnDefault(RegConstStation);
    list.Initialize();
    const QByteArray text = ReadLangResource(TVlProgram::Station, resource);
    LoadLanguageFromText(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), list);
    EXPECT_EQ(list.Items(115), u"Мощность низких частот (LF)");
    if (std::string(resource) == "LangEnglish") {
      EXPECT_EQ(list.Items(110), u"Telephone");
      EXPECT_EQ(list.Items(47), u"Privacy policy");
    }
  }
  SetGlobalLocl(nullptr);
}
