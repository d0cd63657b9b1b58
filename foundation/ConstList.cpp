/*
 * Implements a text table that grows on demand and is guarded by a reader/writer lock. Lookups and
 * copies of the handler share the lock, while changes take it exclusively. The lock is not
 * recursive, so no method may call another locking one while holding it.
 */
#include "ConstList.h"

#include <mutex>
#include <string>

#include "Debug.h"

namespace vl {

void TConstList::Clear() {
    std::unique_lock lock(fLock);
    fList.clear();
}

void TConstList::Initialize() {
    Clear();
    TDefaultProc proc = OnDefault();
    // Runs on a copy with the lock released, because the handler fills the table through SetItems,
    // which locks it again.
    if (proc) proc(*this);
}

std::u16string TConstList::Items(int aNumber) const {
    {
        std::shared_lock lock(fLock);
        if (aNumber >= 0 && static_cast<std::size_t>(aNumber) < fList.size()) return fList[aNumber];
    }
    DebugMsg("TConstList: text " + std::to_string(aNumber) + " is not in the table");
    return {};
}

void TConstList::SetItems(int aNumber, std::u16string_view aText) {
    if (aNumber < 0) {
        DebugMsg("TConstList: negative text number " + std::to_string(aNumber) + " ignored");
        return;
    }
    std::unique_lock lock(fLock);
    // Number 5 on an empty table makes six entries; a lower number never shrinks it.
    if (fList.size() <= static_cast<std::size_t>(aNumber)) fList.resize(static_cast<std::size_t>(aNumber) + 1);
    fList[aNumber] = std::u16string(aText);
}

int TConstList::Count() const {
    std::shared_lock lock(fLock);
    return static_cast<int>(fList.size());
}

void TConstList::SetOnDefault(TDefaultProc aProc) {
    std::unique_lock lock(fLock);
    fDefault = std::move(aProc);
}

TDefaultProc TConstList::OnDefault() const {
    std::shared_lock lock(fLock);
    return fDefault;
}

TConstList& GlobalConstList() {
    static TConstList list;
    return list;
}

std::u16string ConstText(int aNumber) { return GlobalConstList().Items(aNumber); }

}  // namespace vl
