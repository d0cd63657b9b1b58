#pragma once
// The numbered text table: every text the programs show outside their window layouts is read
// from here by number. One program-wide instance (GlobalConstList) holds the built-in texts of
// the running program, overwritten by the texts of the loaded language.

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vl {

class TConstList;

// Fills a table with its default texts; called by Initialize.
using TDefaultProc = std::function<void(TConstList& aSender)>;

class TConstList {
public:
    TConstList() = default;
    ~TConstList() = default;
    TConstList(const TConstList&) = delete;
    TConstList& operator=(const TConstList&) = delete;

    // Empties the table.
    void Clear();
    // Clear, then OnDefault (when set) with this table as argument.
    void Initialize();

    // The text of number aNumber. A number the table does not hold (negative, or at or past
    // Count) gives an empty text and a debug line; a number below Count that was never set
    // reads as empty text.
    std::u16string Items(int aNumber) const;
    std::u16string operator[](int aNumber) const { return Items(aNumber); }

    // Stores a text; the table grows with empty texts up to aNumber + 1 entries. Negative
    // numbers are ignored (debug line).
    void SetItems(int aNumber, std::u16string_view aText);

    // Highest number set plus one.
    int Count() const;

    void SetOnDefault(TDefaultProc aProc);
    TDefaultProc OnDefault() const;

private:
    // The programs fill the table at start and change it only by a language load on the window
    // thread; the lock makes reads from worker threads safe while that happens.
    mutable std::shared_mutex fLock;
    std::vector<std::u16string> fList;
    TDefaultProc fDefault;
};

// The program-wide table. Created on first use, empty until the program installs its built-in
// texts (see RegConst.h: InstallBuiltInTexts).
TConstList& GlobalConstList();

// Shorthand for GlobalConstList().Items(aNumber).
std::u16string ConstText(int aNumber);

}  // namespace vl
