/*
 * Selects a program's language table by code, reads it from the Qt resources and feeds it to the
 * language engine, with the chosen code kept in the registry. LoadLanguage runs the steps in
 * order: store the code, read the bytes, register the program's default texts on the global list,
 * then parse into that list. A std::exception from the store or an empty resource is only logged.
 */
#include "LoclLang.h"

#include <QFile>

#include "foundation/Debug.h"
#include "foundation/RegFunc.h"

// The resources live in this static library; registering them by hand keeps the linker from
// dropping them.
static void InitLangResources() {
  // Q_INIT_RESOURCE declares a global function, so this helper has to stay outside the namespace;
  // the static initializer runs it once.
  static const bool done = [] {
    Q_INIT_RESOURCE(LoclLang);
    return true;
  }();
  (void)done;
}

namespace vl {

QString LangResourcePath(TVlProgram aProgram, const std::string& aResourceName) {
  return QStringLiteral(":/lang/%1/%2.xml")
      .arg(aProgram == TVlProgram::Station ? QStringLiteral("station") : QStringLiteral("fetcher"),
           QString::fromStdString(aResourceName));
}

QByteArray ReadLangResource(TVlProgram aProgram, const std::string& aResourceName) {
  InitLangResources();
  QFile file(LangResourcePath(aProgram, aResourceName));
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

int ReadLangCode(std::u16string_view aKey) {
  return GetIntParamFromRegistry(HKEY_CURRENT_USER, aKey, u"LangCode", DefaultLangCode());
}

std::shared_ptr<TLocl> LoadLanguage(TVlProgram aProgram, int aLangCode, std::u16string_view aKey) {
  const std::string name = LangResourceName(aLangCode);
  try {
    SetIntParamToRegistry(HKEY_CURRENT_USER, aKey, u"LangCode", aLangCode);
  } catch (const std::exception& e) {
    DebugMsg(std::string("LangCode not stored: ") + e.what());
  }
  const QByteArray bytes = ReadLangResource(aProgram, name);
  if (bytes.isEmpty()) DebugMsg("Language resource " + name + " not found, built-in texts kept");
  // The table holds this program's built-ins after the reset inside LoadLanguageFromText.
  TConstList& list = GlobalConstList();
  list.SetOnDefault(aProgram == TVlProgram::Station ? RegConstStation : RegConstFetcher);
  return LoadLanguageFromText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), list);
}

}  // namespace vl
