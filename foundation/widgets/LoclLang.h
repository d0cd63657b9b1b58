#pragma once
// The language resources built into both programs (English, Russian, Ukrainian for each, as Qt
// resources under ":/lang/<program>/") and the language load sequence of the programs.

#include <QByteArray>
#include <QString>
#include <memory>
#include <string_view>

#include "foundation/Locl.h"
#include "foundation/RegConst.h"

namespace vl {

// ":/lang/station/LangEnglish.xml" and so on; the resource name comes from LangResourceName.
QString LangResourcePath(TVlProgram aProgram, const std::string& aResourceName);
// The resource's bytes; empty when the program has no such resource.
QByteArray ReadLangResource(TVlProgram aProgram, const std::string& aResourceName);

// The stored language code: the value "LangCode" under aKey of the current user, or
// DefaultLangCode() when there is none.
int ReadLangCode(std::u16string_view aKey);

// Loads a language: stores aLangCode as "LangCode" under aKey (a refused write is logged and
// the load goes on), resets the text table to the program's built-in texts, creates the engine
// and makes it GlobalLocl, and loads the resource the code selects into it. A missing or broken
// resource leaves the built-in texts. The caller then localizes the windows that exist.
std::shared_ptr<TLocl> LoadLanguage(TVlProgram aProgram, int aLangCode, std::u16string_view aKey);

}  // namespace vl
