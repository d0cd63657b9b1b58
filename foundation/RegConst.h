#pragma once
// The built-in texts of both programs (Russian). The station and the fetcher each have their
// own set; a text the loaded language does not carry shows its built-in text.

#include <vector>

#include "ConstList.h"

namespace vl {

enum class TVlProgram { Station, Fetcher };

// Stores the station's / the fetcher's built-in texts into aList.
void RegConstStation(TConstList& aList);
void RegConstFetcher(TConstList& aList);

// The numbers a program registers, in number order (for checks of the language resources).
std::vector<int> BuiltInTextNumbers(TVlProgram aProgram);

// Makes the program's built-in set the OnDefault of GlobalConstList and initializes it, so the
// table holds the built-in texts; call once at program start before any text is read.
void InstallBuiltInTexts(TVlProgram aProgram);

}  // namespace vl
