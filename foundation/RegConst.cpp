#include "RegConst.h"

namespace vl {

namespace {
void Set(TConstList& aList, int aNumber, const char16_t* aText) { aList.SetItems(aNumber, aText); }

void RegDialogTexts(TConstList& aList) {
    Set(aList, 3000, u"Предупреждение");
    Set(aList, 3001, u"Ошибка");
    Set(aList, 3003, u"Информация");
    Set(aList, 3004, u"Подтверждение");
    Set(aList, 3005, u"&Да");
    Set(aList, 3006, u"&Нет");
    Set(aList, 3007, u"&Ок");
    Set(aList, 3008, u"&Отмена");
    Set(aList, 3009, u"&Справка");
    Set(aList, 3010, u"&Нет доступной справки");
    Set(aList, 3011, u"&Помощь");
    Set(aList, 3012, u"&Прекратить");
    Set(aList, 3013, u"&Повторить");
    Set(aList, 3014, u"&Пропустить");
    Set(aList, 3015, u"&Все");
    Set(aList, 3016, u"&Нет для всех");
    Set(aList, 3017, u"&Да для всех");
}
}  // namespace

void RegConstStation(TConstList& aList) {
    Set(aList, 20, u"Предупреждение");
    Set(aList, 21, u"Да");
    Set(aList, 22, u"Нет");
    Set(aList, 100, u"hv_help_ru.chm");
    Set(aList, 2840, u"Закрыть");
    RegDialogTexts(aList);
}

void RegConstFetcher(TConstList& aList) { RegDialogTexts(aList); }

void InstallBuiltInTexts(TVlProgram aProgram) {
    TConstList& list = GlobalConstList();
    if (aProgram == TVlProgram::Station)
        list.SetOnDefault(RegConstStation);
    else
        list.SetOnDefault(RegConstFetcher);
    list.Initialize();
}

}  // namespace vl
