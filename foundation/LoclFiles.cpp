// TLocl file mode: language files in a home folder, the configuration "Info.cxml", switching
// languages by file and template collection.

#include <algorithm>
#include <filesystem>
#include <set>

#include "Debug.h"
#include "Locl.h"
#include "TextCodec.h"

namespace vl {

namespace {

namespace fs = std::filesystem;

// Tag of the configuration that carries the Default parameter and one sub-tag per language file,
// named after the file.
const char16_t cLanguages[] = u"Languages";
const char cConfigName[] = "Info.cxml";

// A file name can name a tag of the configuration only without blanks and tag characters.
bool UsableAsTagName(std::u16string_view aName) {
  if (aName.empty()) return false;
  // The first test also refuses control characters: "my lang.xml" fails at its blank, "uk-UA.xml"
  // passes.
  for (char16_t c : aName)
    if (c <= u' ' || c == u'<' || c == u'>' || c == u'/' || c == u'=' || c == u'"' || c == u'\'' || c == u'?')
      return false;
  return true;
}

bool IsXmlFile(const fs::path& aPath) {
  std::string ext = aPath.extension().string();
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // bytes of a UTF-8 name can be where char is signed. "DE.XML" ends as ".xml" and matches.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".xml";
}

}  // namespace

// The configuration must exist before ListLanguages runs, since that method dereferences
// FConfigXml. A configuration that cannot be read is logged and construction goes on.
TLocl::TLocl(const std::string& aHomePath) : fHomePath(aHomePath) {
  FConfigXml = std::make_unique<TXmlObject>();
  try {
    FConfigXml->LoadFromFile(fHomePath + cConfigName);  // a missing file leaves it empty
  } catch (const std::exception& e) {
    DebugMsg(std::string("TLocl: ") + cConfigName + " not read: " + e.what());
  }
  ListLanguages();
}

void TLocl::ListLanguages() {
  TxmlTEG& known = *FConfigXml->TEGs().SearchByName(cLanguages, true);
  // The files there are now, in name order.
  std::vector<std::u16string> files;
  std::error_code ec;
  // With the error code a missing folder gives an empty list instead of an exception. An empty
  // home path is listed as ".", which matches the bare file names that loading then uses.
  for (fs::directory_iterator it(fHomePath.empty() ? "." : fHomePath, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || !IsXmlFile(it->path())) continue;
    const std::u16string name = Utf8ToUtf16(it->path().filename().string());
    if (UsableAsTagName(name))
      files.push_back(name);
    else
      DebugMsg("TLocl: language file name not usable: " + it->path().filename().string());
  }
  std::sort(files.begin(), files.end());

  // Entries of files that are there are kept as they are; new files are read for their Code
  // and Description; entries of files that are gone are dropped.
  fList.clear();
  // The new list is built in a separate tree because the old entries are still being read from
  // known. The parameters are copied first, so Default survives the rebuild.
  TXmlObject fresh;
  TxmlTEG& list = *fresh.TEGs().AddTEG(cLanguages);
  for (int i = 0; i < known.Params().Count(); ++i)
    list.AddParam(known.Params().GetItem(i)->Name(), known.Params().GetItem(i)->Value());
  for (const std::u16string& file : files) {
    TxmlTEG* entry = list.SubTEGs().AddTEG(file);
    if (const TxmlTEG* old = known.SubTEGs().SearchByName(file)) {
      // The name is set again after Assign, so the entry carries the file's present name whatever
      // Assign brought along.
      entry->Assign(*old);
      entry->SetName(file);
    } else {
      TXmlObject lang;
      // A file that fails to load still gets an entry; the search for its Lang tag runs on
      // whatever was loaded.
      try {
        lang.LoadFromFile(fHomePath + Utf16ToUtf8(file));
      } catch (const std::exception& e) {
        DebugMsg("TLocl: language file not read: " + Utf16ToUtf8(file) + ": " + e.what());
      }
      // A file without a Lang tag is listed under its base name.
      const TxmlTEG* root = lang.TEGs().SearchByName(u"Lang");
      const std::u16string base = Utf8ToUtf16(fs::path(Utf16ToUtf8(file)).stem().string());
      entry->AddParam(u"Code", root ? root->ParamByNameEx(u"Code", base) : base);
      entry->AddParam(u"Description", root ? root->ParamByNameEx(u"Description", base) : base);
    }
    // The values follow the field order of TLangInfo: description, file name, code. Two of them
    // swapped would still compile.
    fList.push_back({entry->ParamByName(u"Description"), file, entry->ParamByName(u"Code")});
  }
  // Changes the configuration in memory only; it reaches the disk with the next SaveConfig.
  known.Assign(list);
}

void TLocl::Init() {
  if (!FConfigXml) return;
  const std::u16string def = FConfigXml->TEGs().SearchByName(cLanguages, true)->ParamByName(u"Default");
  std::error_code ec;
  // A stored Default whose file has since been removed is passed over, and the system language
  // decides instead.
  if (!def.empty() && fs::is_regular_file(fHomePath + Utf16ToUtf8(def), ec))
    SetLangInterface(def);
  else
    SearchLang();
}

void TLocl::SetLang(const std::u16string& aCode) {
  // The loop runs over a copy because SetLangInterface calls OnTranslate, and a handler that used
  // AddLang or ClearLang would invalidate an iteration over fList itself. There is no early exit:
  // when several files share the code, each is switched to in turn and the last one stays.
  for (const TLangInfo& info : std::vector<TLangInfo>(fList))
    if (info.rCode == aCode) SetLangInterface(info.rFileName);
}

// For 0x22 the Ukrainian file is taken if one is listed; otherwise 0x22 is in the set below and
// "Russian" is tried. If that is not listed either, SetLang matches nothing and the current
// language stays.
void TLocl::SearchLang() {
  const int sysLang = GetSysLang();
  const std::u16string name = EnglishLanguageName(sysLang);
  const bool any = std::any_of(fList.begin(), fList.end(), [&](const TLangInfo& i) { return i.rCode == name; });
  if (any) {
    SetLang(name);
    return;
  }
  static const std::set<int> cRussianSpeaking = {0x22, 0x23, 0x2B, 0x37, 0x3F, 0x40, 0x43};
  SetLang(cRussianSpeaking.count(sysLang) ? u"Russian" : u"English");
}

void TLocl::SetLangInterface(const std::u16string& aFileName) {
  if (aFileName == FLangInterface) return;
  // Set before the file is looked for, so a name without a file also marks the engine modified,
  // though tree and current name stay as they were.
  fIsModified = true;
  const std::string path = fHomePath + Utf16ToUtf8(aFileName);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return;
  // Loading goes into a local tree first. If LoadFromFile throws, fXML and FLangInterface still
  // describe the previous language and the exception goes to the caller.
  auto xml = std::make_unique<TXmlObject>();
  xml->LoadFromFile(path);
  fXML = std::move(xml);
  FLangInterface = aFileName;
  if (FConfigXml) {
    FConfigXml->TEGs().SearchByName(cLanguages, true)->AddParam(u"Default", aFileName);
    SaveConfig();
  }
  // Without a table the texts are skipped here, while SetLangXml raises. OnTranslate comes last so
  // that its handler finds the new tree and texts in place.
  if (fConstList) LoadTexts();
  if (OnTranslate) OnTranslate();
}

void TLocl::SaveConfig() {
  if (FConfigXml) FConfigXml->SaveToFile(fHomePath + cConfigName);
}

TLangInfo TLocl::GetLanguage(int aIndex) const {
  return (aIndex >= 0 && aIndex < LanguageCount()) ? fList[static_cast<std::size_t>(aIndex)] : TLangInfo{};
}

int TLocl::GetIndexOfLang(std::u16string_view aFileName) const {
  for (std::size_t i = 0; i < fList.size(); ++i)
    if (fList[i].rFileName == aFileName) return static_cast<int>(i);
  return -1;
}

// Copies the non-empty ones of four string properties into the tag, then descends through the
// object properties, calling itself for nested objects and collection items. A component is asked
// for the four whatever its Kind; other objects only when their Kind is Object.
void TLocl::CollectTemplate(ILoclObject& aObject, TxmlTEG& aTeg, bool aIsComponent) {
  if (aIsComponent || aObject.Kind() == ILoclObject::TKind::Object)
    for (const char16_t* prop : {u"Caption", u"Hint", u"Title", u"Text"})
      if (std::optional<std::u16string> v = aObject.GetStrProp(prop); v && !v->empty()) aTeg.AddParam(prop, *v);
  for (const std::u16string& name : aObject.ObjPropNames()) {
    if (name == u"ActiveControl" || name == u"ParentChart" || name == u"BackWall") continue;
    TLoclObjectPtr obj = aObject.ObjProp(name);
    if (!obj) continue;
    // Must be read before the next line, which creates the tag when it is absent. It lets the
    // cleanup below remove only tags made in this call and keep empty ones that were already in
    // the tree.
    const bool existed = aTeg.SubTEGs().SearchByName(name) != nullptr;
    TxmlTEG& sub = *aTeg.SubTEGs().SearchByName(name, true);
    switch (obj->Kind()) {
      case ILoclObject::TKind::Strings:
        // A Strings list called Pages contributes no text; its tag, if just created, is removed
        // again below.
        if (name == u"Pages") break;
        [[fallthrough]];
      case ILoclObject::TKind::WideStrings:
        if (const std::u16string text = obj->GetText(); !text.empty()) sub.AddParam(u"Text", text);
        break;
      case ILoclObject::TKind::Collection:
        for (int i = 0; i < obj->ItemCount(); ++i) {
          TLoclObjectPtr item = obj->Item(i);
          if (!item) continue;
          // The number is the item's real index, so skipped items leave gaps: with texts in items
          // 0 and 2 only, the tree gets Item0 and Item2, and each text returns to its own item.
          const std::u16string itemName = u"Item" + Utf8ToUtf16(std::to_string(i));
          const bool itemExisted = sub.SubTEGs().SearchByName(itemName) != nullptr;
          TxmlTEG& itemTeg = *sub.SubTEGs().SearchByName(itemName, true);
          CollectTemplate(*item, itemTeg, false);
          if (!itemExisted && itemTeg.Params().Count() == 0 && itemTeg.SubTEGs().Count() == 0)
            sub.SubTEGs().DeleteObject(sub.SubTEGs().IndexOf(&itemTeg));
        }
        break;
      case ILoclObject::TKind::Object:
        CollectTemplate(*obj, sub, false);
        break;
    }
    // After DeleteObject the reference sub must not be used, so this stays the last step of the
    // pass.
    if (!existed && sub.Params().Count() == 0 && sub.SubTEGs().Count() == 0)
      aTeg.SubTEGs().DeleteObject(aTeg.SubTEGs().IndexOf(&sub));
  }
}

void TLocl::AddToTemplate(ILoclObject& aComponent) {
  if (!fSaveTemplate) return;
  // With the suffix cut, OkButton_1 and OkButton_2 both collect into the tag OkButton, the one
  // Localization looks up for them. A nameless window has no possible section and is skipped.
  const std::u16string name = StripIndexSuffix(aComponent.Name());
  if (name.empty()) return;
  TxmlTEGList& sections = LangTeg().SubTEGs();
  const bool existed = sections.SearchByName(name) != nullptr;
  TxmlTEG& window = *sections.SearchByName(name, true);
  CollectTemplate(aComponent, window, true);
  // Goes one level deep: components owned by these are not visited, so the window itself has to
  // report every component that should be collected.
  for (const TLoclObjectPtr& owned : aComponent.OwnedComponents()) {
    const std::u16string ownedName = owned ? StripIndexSuffix(owned->Name()) : std::u16string();
    if (ownedName.empty()) continue;
    const bool ownedExisted = window.SubTEGs().SearchByName(ownedName) != nullptr;
    TxmlTEG& teg = *window.SubTEGs().SearchByName(ownedName, true);
    CollectTemplate(*owned, teg, true);
    if (!ownedExisted && teg.Params().Count() == 0 && teg.SubTEGs().Count() == 0)
      window.SubTEGs().DeleteObject(window.SubTEGs().IndexOf(&teg));
  }
  // Checked after the owned components, because a window without texts of its own must stay if any
  // of them left a tag.
  if (!existed && window.Params().Count() == 0 && window.SubTEGs().Count() == 0)
    sections.DeleteObject(sections.IndexOf(&window));
}

void TLocl::SaveTemplate() {
  // Only the base name is kept: "Russian.xml" is written back to "Russian.xml", replacing that
  // language file, and with no language chosen the result is "Template.xml".
  const std::string base = fs::path(Utf16ToUtf8(FLangInterface.empty() ? u"Template" : FLangInterface)).stem().string();
  LangXml().SaveToFile(fHomePath + base + ".xml");
}

}  // namespace vl
