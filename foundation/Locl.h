#pragma once
// Localization engine: applies a language tree (TXmlObject) to a window by component name and
// loads the tree's numbered texts into the text table.
//
// The engine sees windows only through ILoclObject, a small node interface (a name, the owned
// components, string properties by name, object properties: string lists, collections, nested
// objects). The widget adapter (foundation/widgets/LoclQt.h) maps it onto a Qt window; tests use
// fake nodes.
//
// Language tree layout: a root tag Lang (Code, Description); under it ResourceStrings with one
// tag per text, named "RS" + number, parameter Value; then one tag per window, named like the
// window, whose parameters are the window's string properties and whose sub-tags name owned
// components (by name, index suffix "_N" stripped) or object properties (exact name). A string
// list takes the parameter Text (lines overwrite the first lines), a collection takes sub-tags
// Item0, Item1... whose parameters go to the item of that index.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ConstList.h"
#include "XmlObject.h"

namespace vl {

class ILoclObject;
using TLoclObjectPtr = std::shared_ptr<ILoclObject>;

// One node of a window as the engine sees it.
class ILoclObject {
 public:
  enum class TKind {
    Object,       // a component or a plain object with string properties
    Strings,      // a list of strings whose lines are overwritten one by one (TStrings)
    WideStrings,  // a list of strings whose whole text is replaced (TWideStrings)
    Collection,   // indexed items with string properties (TCollection)
  };
  virtual ~ILoclObject() = default;
  virtual TKind Kind() const { return TKind::Object; }

  // Component name ("" for objects that are no components).
  virtual std::u16string Name() const { return {}; }
  // The components this one owns (for a window: every named component on it).
  virtual std::vector<TLoclObjectPtr> OwnedComponents() { return {}; }
  // Writes a string property found by name without regard to case. False when there is no such
  // property or it is not a string property. May throw; the engine ignores the failure.
  virtual bool SetStrProp(std::u16string_view aName, const std::u16string& aValue) = 0;
  // The object held by the class-typed property of exactly that name; nullptr when there is none
  // or it is empty.
  virtual TLoclObjectPtr ObjProp(std::u16string_view /*aName*/) { return nullptr; }

  // Reading side, used only by template collection (file mode): the current text of a string
  // property (nullopt when there is none), and the names of the object properties.
  virtual std::optional<std::u16string> GetStrProp(std::u16string_view /*aName*/) const { return std::nullopt; }
  virtual std::vector<std::u16string> ObjPropNames() const { return {}; }
  // Strings and WideStrings: the whole text, lines joined by line breaks.
  virtual std::u16string GetText() const { return {}; }

  // Strings
  virtual int LineCount() const { return 0; }
  virtual void SetLine(int /*aIndex*/, const std::u16string& /*aText*/) {}
  // WideStrings
  virtual void SetText(const std::u16string& /*aText*/) {}
  // Collection
  virtual int ItemCount() const { return 0; }
  virtual TLoclObjectPtr Item(int /*aIndex*/) { return nullptr; }
};

// "OkButton_2" -> "OkButton": a trailing "_" followed by one or more decimal digits is cut;
// "Item0" and "Button_" stay as they are.
std::u16string StripIndexSuffix(std::u16string_view aName);

// Text number of a ResourceStrings tag: the name from its third character on as a decimal
// integer; -1 when that is not a number (the first two characters are not tested).
int GetRSIndex(std::u16string_view aName);

// Numbers outside this range in a language tree are skipped.
inline constexpr int cMaxTextNumber = 65535;

// A language file known to the file mode.
struct TLangInfo {
  std::u16string rDescription;
  std::u16string rFileName;
  std::u16string rCode;
};

class TLocl {
 public:
  // An engine with no home folder: both programs use this form and hand it a tree.
  TLocl();
  // File mode: language files "*.xml" and the configuration "Info.cxml" in aHomePath (passed
  // with a trailing "/"; file names are appended directly). Lists the language files at once.
  explicit TLocl(const std::string& aHomePath);
  ~TLocl();
  TLocl(const TLocl&) = delete;
  TLocl& operator=(const TLocl&) = delete;

  bool IsModified() const { return fIsModified; }
  // The language tree; created empty on first need.
  TXmlObject& LangXml();
  // Frees the previous tree, takes ownership of the new one and loads its texts into the table.
  // Raises std::logic_error("ConstList not assigned") when no table is set.
  void SetLangXml(std::unique_ptr<TXmlObject> aXml);

  TConstList* ConstList() const { return fConstList; }
  // Stores the reference and makes the tree's ResourceStrings mirror the table's non-empty texts.
  void SetConstList(TConstList* aList);

  std::function<void()> OnTranslate;

  // Applies the window's section (found by the component's name, index suffix stripped, without
  // regard to case) to the component and what it owns. Tags and parameters that name nothing
  // are ignored; in strict mode each such miss is recorded (see StrictErrors).
  void Localization(ILoclObject& aComponent);

  // Strict mode, for the resource lint: a window without a section, a parameter that names no
  // string property, a sub-tag that names no component or object property, an item index out of
  // range and a Text whose line count differs from the list's are recorded as errors.
  void SetStrict(bool aStrict) { fStrict = aStrict; }
  bool Strict() const { return fStrict; }
  const std::vector<std::string>& StrictErrors() const { return fStrictErrors; }
  void ClearStrictErrors() { fStrictErrors.clear(); }

  // ---- File mode (no program selects it; the engine keeps it for tools and tests) ----
  const std::string& HomePath() const { return fHomePath; }
  TXmlObject* ConfigXml() const { return FConfigXml.get(); }
  // Switches to the Default file of the configuration when it exists, else SearchLang.
  void Init();
  // Switches to the known language whose code is the English name of the system language;
  // without one, to "Russian" for the languages of the region (0x22, 0x23, 0x2B, 0x37, 0x3F,
  // 0x40, 0x43), else to "English".
  void SearchLang();
  const std::u16string& LangInterface() const { return FLangInterface; }
  // When the name differs: IsModified; when the file exists in the home folder: the tree is
  // loaded from it, the name stored as Languages\Default in the configuration (saved), the texts
  // loaded and OnTranslate called.
  void SetLangInterface(const std::u16string& aFileName);
  void SaveConfig();
  bool IsSaveTemplate() const { return fSaveTemplate; }
  void SetSaveTemplate(bool aValue) { fSaveTemplate = aValue; }
  // Collects the current texts of a window and what it owns into the tree (template on only).
  void AddToTemplate(ILoclObject& aComponent);
  // Writes the tree as text to the home folder, named after the current language file.
  void SaveTemplate();
  void AddLang(const TLangInfo& aInfo) { fList.push_back(aInfo); }
  void ClearLang() { fList.clear(); }
  int LanguageCount() const { return static_cast<int>(fList.size()); }
  TLangInfo GetLanguage(int aIndex) const;  // empty record outside the list
  int GetIndexOfLang(std::u16string_view aFileName) const;  // exact name; -1 if none

 private:
  TxmlTEG& LangTeg();
  void LoadTexts();
  void ApplyParams(const TxmlTEG& aTeg, ILoclObject& aObject, const std::string& aPath);
  void ApplyComponent(const TxmlTEG& aTeg, ILoclObject& aComponent, const std::string& aPath);
  void ApplyObject(const TxmlTEG& aTeg, ILoclObject& aObject, const std::string& aPath);
  void Miss(const std::string& aWhat);

  void ListLanguages();
  void SetLang(const std::u16string& aCode);
  void CollectTemplate(ILoclObject& aObject, TxmlTEG& aTeg, bool aIsComponent);

  std::unique_ptr<TXmlObject> fXML;
  std::unique_ptr<TXmlObject> FConfigXml;
  std::u16string FLangInterface;
  std::string fHomePath;
  std::vector<TLangInfo> fList;
  bool fSaveTemplate = false;
  TConstList* fConstList = nullptr;
  bool fIsModified = false;
  bool fStrict = false;
  std::vector<std::string> fStrictErrors;
};

// The engine of the current language; nullptr until a program loaded one. Window thread only.
TLocl* GlobalLocl();
std::shared_ptr<TLocl> GlobalLoclPtr();
void SetGlobalLocl(std::shared_ptr<TLocl> aLocl);

// Language codes kept in the registry value "LangCode".
inline constexpr int cLangEnglish = 9;
inline constexpr int cLangRussian = 19;
inline constexpr int cLangUkrainian = 22;

// The primary language identifier of the user's interface language (0x09 English, 0x19 Russian,
// 0x22 Ukrainian, ...), taken from the POSIX locale variables LC_ALL, LC_MESSAGES and LANG in
// that order; English when none names a language.
int GetSysLang();
// The same for one locale name such as "uk_UA.UTF-8" or "ru"; 0x09 for "C", "POSIX" or an
// unknown language.
int GetSysLangFromLocale(std::string_view aLocale);
// The English name of a primary language identifier ("Russian" for 0x19); "English" when the
// identifier is unknown.
std::u16string EnglishLanguageName(int aSysLang);
// The language code used when the registry holds none: GetSysLang mapped 0x09 -> 9, 0x19 -> 19,
// 0x22 -> 22; any other identifier is used unchanged (it selects the Russian resource).
int DefaultLangCode();
// "LangEnglish" for 9, "LangUkrainian" for 22, "LangRussian" for every other code.
std::string LangResourceName(int aLangCode);

// Steps of a language load after the resource was found: reset the text table to the program's
// built-in texts (so nothing of the previous language stays), create the engine and make it
// GlobalLocl, parse the resource (UTF-8, with or without a byte-order mark), set ConstList, then
// LangXml. A failure in parsing or loading is logged and swallowed: the built-in texts stay.
// Returns the new engine (never nullptr).
std::shared_ptr<TLocl> LoadLanguageFromText(std::string_view aUtf8, TConstList& aList = GlobalConstList());

// Parses a language resource (UTF-8, optional byte-order mark) into a new tree; raises on a
// malformed numeric entity.
std::unique_ptr<TXmlObject> ParseLanguageText(std::string_view aUtf8);

}  // namespace vl
