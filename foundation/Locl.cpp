/*
 * Applies a language tree, held as XML, to a list of numbered texts and to the properties of user
 * interface objects. LoadLanguageFromText resets the list, publishes a new TLocl as the global
 * one, attaches the list and then hands over the parsed tree, whose texts are copied into the
 * list. SetConstList has to come before SetLangXml, which throws without a list. Localization
 * later walks the same tree beside a component and its children, matching nodes by name. The
 * remaining functions turn the environment's locale into a language code and a resource name.
 */
#include "Locl.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "Debug.h"
#include "TextCodec.h"

namespace vl {

namespace {

// Shared ownership lets a caller of GlobalLoclPtr keep using its object after another language has
// replaced it. The raw pointer from GlobalLocl gives no such hold.
std::shared_ptr<TLocl> gGlobalLocl;

// Decimal integer (optional sign); false for anything else or a value outside int.
bool TryParseInt(std::u16string_view s, int& aResult) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) neg = s[i++] == u'-';
  // Refuses an empty text and a lone sign. aResult is written only on success, so callers keep
  // their preset value otherwise.
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + (s[i] - u'0');
    // Tested after each digit, so v cannot overflow however long the text is.
    if (v > 0x7FFFFFFFLL) return false;
  }
  aResult = static_cast<int>(neg ? -v : v);
  return true;
}


std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

}  // namespace

// Removes one trailing "_digits" group: "Form_12" gives "Form" and "A_1_2" gives "A_1", while
// "Form12" and "A_" come back unchanged.
std::u16string StripIndexSuffix(std::u16string_view aName) {
  std::size_t i = aName.size();
  while (i > 0 && aName[i - 1] >= u'0' && aName[i - 1] <= u'9') --i;
  if (i < aName.size() && i > 0 && aName[i - 1] == u'_') return std::u16string(aName.substr(0, i - 1));
  return std::u16string(aName);
}

// Skips the first two characters without looking at them and parses the rest, so "RS15" gives 15.
// A signed number passes too: "RS-5" gives -5, which is why LoadTexts checks the range again.
int GetRSIndex(std::u16string_view aName) {
  int v = -1;
  if (aName.size() <= 2 || !TryParseInt(aName.substr(2), v)) return -1;
  return v;
}

// ---------------------------------------------------------------------------------------------

TLocl::TLocl() = default;

TLocl::~TLocl() {
  // Saving is tried only when a configuration tree exists, and a failure is logged because an
  // exception must not leave the destructor.
  if (!FConfigXml) return;
  try {
    SaveConfig();
  } catch (const std::exception& e) {
    DebugMsg(std::string("TLocl: configuration not saved: ") + e.what());
  }
}

TXmlObject& TLocl::LangXml() {
  if (!fXML) fXML = std::make_unique<TXmlObject>();
  return *fXML;
}

// Creates the Lang node when it is absent, so calling this can change the tree. Localization
// searches for the node itself and leaves the tree as it was.
TxmlTEG& TLocl::LangTeg() {
  TXmlObject& xml = LangXml();
  if (TxmlTEG* lang = xml.TEGs().SearchByName(u"Lang")) return *lang;
  TxmlTEG* lang = xml.TEGs().AddTEG(u"Lang");
  lang->AddParam(u"Code", u"English");
  lang->AddParam(u"Description", u"English");
  return *lang;
}

void TLocl::SetConstList(TConstList* aList) {
  // Only the pointer is kept, so the list must live as long as this object may still load texts
  // into it.
  fConstList = aList;
  TxmlTEG& strings = *LangTeg().SubTEGs().SearchByName(u"ResourceStrings", true);
  // The node is rebuilt from the list, so entries from an earlier list must go first. With a null
  // list the node stays empty.
  strings.SubTEGs().Clear();
  if (!aList) return;
  const int count = aList->Count();
  for (int n = 0; n < count; ++n) {
    const std::u16string text = aList->Items(n);
    // Empty texts get no node, but the number in the name is still the list position: with item 1
    // empty, items 0 and 2 become RS0 and RS2.
    if (text.empty()) continue;
    strings.SubTEGs().AddTEG(u"RS" + Utf8ToUtf16(std::to_string(n)))->AddParam(u"Value", text);
  }
}

void TLocl::SetLangXml(std::unique_ptr<TXmlObject> aXml) {
  if (!fConstList) throw std::logic_error("ConstList not assigned");
  // The old tree is destroyed here, including the one SetConstList filled, so references into it
  // must not be kept across this call.
  fXML = std::move(aXml);
  LoadTexts();
}

void TLocl::LoadTexts() {
  if (!fConstList) throw std::logic_error("ConstList not assigned");
  // Has to come before LangTeg, which would otherwise create a tree where there is none.
  if (!fXML) return;
  TxmlTEG* strings = LangTeg().SubTEGs().SearchByName(u"ResourceStrings");
  if (!strings) return;
  for (int i = 0; i < strings->SubTEGs().Count(); ++i) {
    const TxmlTEG& t = *strings->SubTEGs().GetItem(i);
    const int n = GetRSIndex(t.Name());
    // -1 marks a name without a usable number and is skipped silently, while a number outside the
    // list's range is logged. List entries that the tree does not mention keep their text.
    if (n == -1) continue;
    if (n < 0 || n > cMaxTextNumber) {
      DebugMsg("TLocl: text number out of range skipped: " + U8(t.Name()));
      continue;
    }
    fConstList->SetItems(n, t.ParamByName(u"Value"));
  }
}

void TLocl::Miss(const std::string& aWhat) {
  // Outside strict mode a mismatch leaves no trace. In both modes the walk goes on after it.
  if (fStrict) fStrictErrors.push_back(aWhat);
}

void TLocl::Localization(ILoclObject& aComponent) {
  fIsModified = false;
  // Numbered instances share one section: "MainForm_2" is looked up as "MainForm".
  const std::u16string name = StripIndexSuffix(aComponent.Name());
  TxmlTEG* lang = fXML ? fXML->TEGs().SearchByName(u"Lang") : nullptr;
  TxmlTEG* section = lang ? lang->SubTEGs().SearchByName(name) : nullptr;
  if (!section) {
    Miss(U8(name) + ": no section in the language tree");
    return;
  }
  ApplyComponent(*section, aComponent, U8(name));
}

void TLocl::ApplyParams(const TxmlTEG& aTeg, ILoclObject& aObject, const std::string& aPath) {
  const TXmlParamList& params = aTeg.Params();
  for (int i = 0; i < params.Count(); ++i) {
    const TXmlParam& p = *params.GetItem(i);
    // The try is inside the loop so that one property that throws does not keep the others from
    // being set.
    try {
      if (!aObject.SetStrProp(p.Name(), p.Value())) Miss(aPath + "." + U8(p.Name()) + ": no string property");
    } catch (const std::exception& e) {
      Miss(aPath + "." + U8(p.Name()) + ": " + e.what());
    } catch (...) {
      Miss(aPath + "." + U8(p.Name()) + ": write failed");
    }
  }
}

void TLocl::ApplyComponent(const TxmlTEG& aTeg, ILoclObject& aComponent, const std::string& aPath) {
  ApplyParams(aTeg, aComponent, aPath);
  const TxmlTEGList& subs = aTeg.SubTEGs();
  if (subs.Count() == 0) return;
  // Fetched after the component's own parameters are set, and only when there are child nodes to
  // match.
  const std::vector<TLoclObjectPtr> owned = aComponent.OwnedComponents();
  for (int i = 0; i < subs.Count(); ++i) {
    const TxmlTEG& sub = *subs.GetItem(i);
    const std::string path = aPath + "\\" + U8(sub.Name());
    bool matched = false;
    for (const TLoclObjectPtr& c : owned) {
      // Only the component's name is stripped, so a node "Label" reaches Label, Label_1 and
      // Label_2. The loop does not stop at the first match, because all of them take the same
      // texts.
      if (c && StripIndexSuffix(c->Name()) == sub.Name()) {
        ApplyComponent(sub, *c, path);
        matched = true;
      }
    }
    // Owned components take precedence: an object property of the same name is tried only when
    // none matched.
    if (matched) continue;
    if (TLoclObjectPtr obj = aComponent.ObjProp(sub.Name()))
      ApplyObject(sub, *obj, path);
    else
      Miss(path + ": no such component or object property");
  }
}

void TLocl::ApplyObject(const TxmlTEG& aTeg, ILoclObject& aObject, const std::string& aPath) {
  switch (aObject.Kind()) {
    case ILoclObject::TKind::Strings: {
      const TXmlParam* text = aTeg.Params().Find(u"Text");
      if (!text) {
        Miss(aPath + ": a string list takes a Text parameter");
        return;
      }
      const std::vector<std::u16string> lines = SplitLines(text->Value());
      const int have = aObject.LineCount();
      if (static_cast<int>(lines.size()) != have)
        Miss(aPath + ".Text: " + std::to_string(lines.size()) + " lines for a list of " + std::to_string(have));
      const int n = std::min(have, static_cast<int>(lines.size()));
      for (int i = 0; i < n; ++i) aObject.SetLine(i, lines[static_cast<std::size_t>(i)]);
      return;
    }
    // Here the whole text is replaced at once, so the number of lines may change, unlike in the
    // Strings case.
    case ILoclObject::TKind::WideStrings: {
      const TXmlParam* text = aTeg.Params().Find(u"Text");
      if (text)
        aObject.SetText(text->Value());
      else
        Miss(aPath + ": a string list takes a Text parameter");
      return;
    }
    case ILoclObject::TKind::Collection: {
      const TxmlTEGList& subs = aTeg.SubTEGs();
      for (int i = 0; i < subs.Count(); ++i) {
        const TxmlTEG& sub = *subs.GetItem(i);
        int index = -1;
        // The index follows a four-character prefix whose letters are not checked: "Item3" gives
        // 3, and a name of four characters or fewer has no index.
        const bool isNumber = sub.Name().size() > 4 && TryParseInt(std::u16string_view(sub.Name()).substr(4), index);
        const std::string path = aPath + "\\" + U8(sub.Name());
        // The range is checked before Item is called, so a negative or too large number ends as a
        // miss.
        TLoclObjectPtr item = (isNumber && index >= 0 && index < aObject.ItemCount()) ? aObject.Item(index) : nullptr;
        if (item)
          ApplyParams(sub, *item, path);
        else
          Miss(path + ": no such item");
      }
      return;
    }
    // Child nodes are resolved through object properties alone; owned components are matched only
    // in ApplyComponent.
    case ILoclObject::TKind::Object: {
      ApplyParams(aTeg, aObject, aPath);
      const TxmlTEGList& subs = aTeg.SubTEGs();
      for (int i = 0; i < subs.Count(); ++i) {
        const TxmlTEG& sub = *subs.GetItem(i);
        const std::string path = aPath + "\\" + U8(sub.Name());
        if (TLoclObjectPtr obj = aObject.ObjProp(sub.Name()))
          ApplyObject(sub, *obj, path);
        else
          Miss(path + ": no such object property");
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------------------------

TLocl* GlobalLocl() { return gGlobalLocl.get(); }
std::shared_ptr<TLocl> GlobalLoclPtr() { return gGlobalLocl; }
void SetGlobalLocl(std::shared_ptr<TLocl> aLocl) { gGlobalLocl = std::move(aLocl); }

namespace {
struct TLanguageId {
  const char* Code;     // ISO 639-1
  int Id;               // primary language identifier
  const char* English;  // English name of the language
};
// Some identifiers occur more than once, and EnglishLanguageName takes the first row, so order
// matters: 0x1A gives "Croatian", though "sr" and "bs" map to it too. Lookups by code are not
// affected.
const TLanguageId cLanguageIds[] = {
    {"ar", 0x01, "Arabic"},     {"bg", 0x02, "Bulgarian"},  {"ca", 0x03, "Catalan"},    {"zh", 0x04, "Chinese"},
    {"cs", 0x05, "Czech"},      {"da", 0x06, "Danish"},     {"de", 0x07, "German"},     {"el", 0x08, "Greek"},
    {"en", 0x09, "English"},    {"es", 0x0A, "Spanish"},    {"fi", 0x0B, "Finnish"},    {"fr", 0x0C, "French"},
    {"he", 0x0D, "Hebrew"},     {"hu", 0x0E, "Hungarian"},  {"is", 0x0F, "Icelandic"},  {"it", 0x10, "Italian"},
    {"ja", 0x11, "Japanese"},   {"ko", 0x12, "Korean"},     {"nl", 0x13, "Dutch"},      {"nb", 0x14, "Norwegian"},
    {"nn", 0x14, "Norwegian"},  {"no", 0x14, "Norwegian"},  {"pl", 0x15, "Polish"},     {"pt", 0x16, "Portuguese"},
    {"rm", 0x17, "Romansh"},    {"ro", 0x18, "Romanian"},   {"ru", 0x19, "Russian"},    {"hr", 0x1A, "Croatian"},
    {"sr", 0x1A, "Serbian"},    {"bs", 0x1A, "Bosnian"},    {"sk", 0x1B, "Slovak"},     {"sq", 0x1C, "Albanian"},
    {"sv", 0x1D, "Swedish"},    {"th", 0x1E, "Thai"},       {"tr", 0x1F, "Turkish"},    {"ur", 0x20, "Urdu"},
    {"id", 0x21, "Indonesian"}, {"uk", 0x22, "Ukrainian"},  {"be", 0x23, "Belarusian"}, {"sl", 0x24, "Slovenian"},
    {"et", 0x25, "Estonian"},   {"lv", 0x26, "Latvian"},    {"lt", 0x27, "Lithuanian"}, {"tg", 0x28, "Tajik"},
    {"fa", 0x29, "Persian"},    {"vi", 0x2A, "Vietnamese"}, {"hy", 0x2B, "Armenian"},   {"az", 0x2C, "Azerbaijani"},
    {"eu", 0x2D, "Basque"},     {"mk", 0x2F, "Macedonian"}, {"af", 0x36, "Afrikaans"},  {"ka", 0x37, "Georgian"},
    {"fo", 0x38, "Faroese"},    {"hi", 0x39, "Hindi"},      {"mt", 0x3A, "Maltese"},    {"ga", 0x3C, "Irish"},
    {"ms", 0x3E, "Malay"},      {"kk", 0x3F, "Kazakh"},     {"ky", 0x40, "Kyrgyz"},     {"sw", 0x41, "Swahili"},
    {"tk", 0x42, "Turkmen"},    {"uz", 0x43, "Uzbek"},      {"tt", 0x44, "Tatar"},      {"bn", 0x45, "Bengali"},
    {"pa", 0x46, "Punjabi"},    {"gu", 0x47, "Gujarati"},   {"ta", 0x49, "Tamil"},      {"te", 0x4A, "Telugu"},
    {"kn", 0x4B, "Kannada"},    {"ml", 0x4C, "Malayalam"},  {"mr", 0x4E, "Marathi"},    {"mn", 0x50, "Mongolian"},
    {"cy", 0x52, "Welsh"},      {"gl", 0x56, "Galician"},
};
}  // namespace

// "pt_BR.UTF-8" is cut to "pt" and gives 0x16. A language not in the table, such as "C" lowered to
// "c", gives English, 0x09.
int GetSysLangFromLocale(std::string_view aLocale) {
  // Language part: up to "_", ".", "@" or "-".
  std::string lang;
  for (char c : aLocale) {
    if (c == '_' || c == '.' || c == '@' || c == '-') break;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    lang += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  for (const TLanguageId& e : cLanguageIds)
    if (lang == e.Code) return e.Id;
  return 0x09;
}

std::u16string EnglishLanguageName(int aSysLang) {
  for (const TLanguageId& e : cLanguageIds)
    if (e.Id == aSysLang) return Utf8ToUtf16(e.English);
  return u"English";
}

int GetSysLang() {
  // This is the POSIX order of precedence. An empty variable counts as unset, but the first
  // non-empty one decides even when its language is unknown.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) return GetSysLangFromLocale(v);
  }
  return 0x09;
}

int DefaultLangCode() {
  const int id = GetSysLang();
  switch (id) {
    case 0x09: return cLangEnglish;
    case 0x19: return cLangRussian;
    case 0x22: return cLangUkrainian;
    default: return id;  // selects the Russian resource like every other code
  }
}

std::string LangResourceName(int aLangCode) {
  if (aLangCode == cLangEnglish) return "LangEnglish";
  if (aLangCode == cLangUkrainian) return "LangUkrainian";
  return "LangRussian";
}

std::unique_ptr<TXmlObject> ParseLanguageText(std::string_view aUtf8) {
  // The mark is removed before conversion; otherwise the XML text would start with U+FEFF.
  if (aUtf8.size() >= 3 && aUtf8.substr(0, 3) == "\xEF\xBB\xBF") aUtf8.remove_prefix(3);
  auto xml = std::make_unique<TXmlObject>();
  xml->LoadFromText(Utf8ToUtf16(aUtf8));
  return xml;
}

std::shared_ptr<TLocl> LoadLanguageFromText(std::string_view aUtf8, TConstList& aList) {
  // Back to the built-in texts first, so a text the new language lacks never shows the old one.
  aList.Initialize();
  auto locl = std::make_shared<TLocl>();
  // Published before parsing, so after a failed load the global object is this new one and not the
  // previous language.
  SetGlobalLocl(locl);
  try {
    // Parsing comes first: if it throws, the list has not been attached and still holds the texts
    // Initialize set.
    std::unique_ptr<TXmlObject> xml = ParseLanguageText(aUtf8);
    locl->SetConstList(&aList);
    locl->SetLangXml(std::move(xml));
  } catch (const std::exception& e) {
    DebugMsg(std::string("Language not loaded, built-in texts kept: ") + e.what());
  }
  // The result is never null; after a failure it is an object without the requested language.
  return locl;
}

}  // namespace vl
