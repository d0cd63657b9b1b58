/*
 * Fills a text table with a program's fallback texts, keyed by number. Three constant arrays hold
 * the texts: one for the station, one for the fetcher and one for the message dialog that both
 * share. InstallBuiltInTexts hands the matching fill routine to the global list and then
 * initializes it, while BuiltInTextNumbers walks the same arrays, so a row added to an array shows
 * up in both without further work.
 */
#include "RegConst.h"

#include <algorithm>

// The built-in texts of both programs, all Russian: a text that the loaded language does not
// carry shows the text given here. Line breaks inside a text are "\n".

namespace vl {

namespace {

// One row of a table: the number a text is stored under and the text itself. The numbers have
// gaps, so a row's position says nothing about its number; station text 12 is in the fifth row.
struct TBuiltInText {
  int Number;
  // Points at a string literal, which lives for the whole run of the program, so the tables own
  // and free nothing.
  const char16_t* Text;
};

// DialogTexts: one entry per text, in number order.
const TBuiltInText cDialogTexts[] = {
    {3000, u"Предупреждение"},
    {3001, u"Ошибка"},
    {3003, u"Информация"},
    {3004, u"Подтверждение"},
    {3005, u"&Да"},
    {3006, u"&Нет"},
    {3007, u"&Ок"},
    {3008, u"&Отмена"},
    {3009, u"&Справка"},
    {3010, u"&Нет доступной справки"},
    {3011, u"&Помощь"},
    {3012, u"&Прекратить"},
    {3013, u"&Повторить"},
    {3014, u"&Пропустить"},
    {3015, u"&Все"},
    {3016, u"&Нет для всех"},
    {3017, u"&Да для всех"},
};

// StationTexts: one entry per text, in number order.
const TBuiltInText cStationTexts[] = {
    {1, u"Загружено"},
    {2, u"ЭКГ"},
    {3, u"Масштаб"},
    {4, u"Скорость"},
    {12, u"Фильтры"},
    {13, u"Изолиния"},
    {14, u"ФВЧ 0,05Гц"},
    {15, u"Сеть 50Гц"},
    {16, u"ФНЧ 75Гц"},
    {17, u"Удалить архив\n\"%s\""},
    {18, u"Выберите каталог"},
    {19, u"Вы уверены, что хотите удалить выбранные записи (%d)?"},
    {20, u"Предупреждение"},
    {21, u"Да"},
    {22, u"Нет"},
    {23, u"Удалить"},
    {25, u"Необходимо добавить хотя бы один каталог"},
    {26, u"Все архивы"},
    {27, u"Мужской"},
    {28, u"Женский"},
    {29, u"Отправлено %s"},
    {30, u"Новое"},
    {31, u"Просмотрено"},
    {32, u"Измерение амплитуды"},
    {34, u"Ошибка отправки сообщения"},
    {35, u"Ок"},
    {36, u"Доставлено %s"},
    {37, u"Заключение доставлено"},
    {38, u"Получены новые записи"},
    {39, u"Поиск"},
    {40, u"Обновление"},
    {41, u"Загрузка"},
    {42, u"Ошибка проверки обновлений"},
    {43, u"Обновлений нет.\nВы уже используете последнюю версию."},
    {44, u"Доступна новая версия.\nЗагрузить %s?"},
    {45, u"ВЛ-станция (Light)"},
    {46, u"Импорт исследования"},
    {48, u"https://velstrand.example/privacy/ru/"},
    {49, u"Приложение успешно обновлено!"},
    {50, u"Чтобы изменения вступили в силу, необходимо перезапустить приложение. Перезапустить?"},
    {51, u"Высокий"},
    {52, u"Встроенные электроды"},
    {53, u"Кабель"},
    {54, u"Удалить пациента \"%s\"?"},
    {55, u"Важное"},
    {56, u"12 каналов"},
    {57, u"6 (7) каналов"},
    {58, u"3 канала"},
    {59, u"1 канал"},
    {61, u"уд/мин"},
    {62, u"мсек"},
    {63, u"ЧСС"},
    {64, u"RR"},
    {65, u"Кнопка"},
    {66, u"Расписание"},
    {67, u"Тревога"},
    {68, u"Выбор каналов"},
    {69, u"Удалить измерительные маркеры"},
    {70, u"Контроль электродов"},
    {71, u"Регистратор не подключен"},
    {72, u"Прервать загрузку?"},
    {73, u"Выберите пациента"},
    {74, u"Нет записей"},
    {75, u"Экспорт завершен!"},
    {76, u"ч"},
    {77, u"Полярность"},
    {79, u"Тахикардия"},
    {80, u"Брадикардия"},
    {81, u"Аритмия"},
    {82, u"Пауза"},
    {90, u"Сохранены не все записи; записи остаются в регистраторе."},
    {91, u"Все записи сохранены, но регистратор не удалил свои файлы."},
    {100, u"hv_help_ru.chm"},
    {201, u"Необходимо заполнить поле \"%s\""},
    {202, u"Недопустимое значение поля \"%s\""},
    {391, u"Измерение времени"},
    {400, u"Вариабельность сердечного ритма снижена"},
    {401, u"Вариабельность сердечного ритма в норме"},
    {402, u"Вариабельность сердечного ритма повышена"},
    {403, u"Парасимпатическая активность снижена"},
    {404, u"Парасимпатическая активность в норме"},
    {405, u"Парасимпатическая активность повышена"},
    {406, u"Симпатическая активность снижена"},
    {407, u"Симпатическая активность в норме"},
    {408, u"Симпатическая активность повышена"},
    {409, u"Барорефлекторная активность снижена"},
    {410, u"Барорефлекторная активность в норме"},
    {411, u"Барорефлекторная активность повышена"},
    {450, u"Данные сохранены"},
    {451, u"Запись короче 3 мин, расчет ВСР некорректен"},
    {470, u"Не удалось экспортировать записи:"},
    {471, u"Не удалось удалить файлы:"},
    {2140, u"%s мм/мВ"},
    {2141, u"%s мм/с"},
    {2146, u"Удалить измерительный маркер"},
    {2147, u"Удалить все маркеры"},
    {2148, u"Скорость развертки"},
    {2149, u"Масштаб ЭКГ"},
    {2840, u"Закрыть"},
    {3081, u"на 1 экран назад"},
    {3082, u"на 1 сек. назад"},
    {3083, u"на 1 сек. вперед"},
    {3084, u"на 1 экран вперед"},
};

// FetcherTexts: one entry per text, in number order.
const TBuiltInText cFetcherTexts[] = {
    {800, u"Произошла ошибка"},
    {801, u"Возобновить"},
    {802, u"Приостановить"},
    {803, u"ВЛ-загрузчик (Light)"},
    {804, u"Необходимо заполнить поле \"%s\""},
    {805, u"Путь не задан"},
    {806, u"Приложение уже запущено"},
};

// Taking the array by reference lets the compiler deduce N, so a row can be added to a table
// without a count to keep in step.
template <std::size_t N>
void Register(TConstList& aList, const TBuiltInText (&aTexts)[N]) {
  for (const TBuiltInText& t : aTexts) aList.SetItems(t.Number, t.Text);
}

}  // namespace

// Both programs carry the message dialog's texts.
void RegConstStation(TConstList& aList) {
  // No number occurs in both tables, so neither call replaces a text of the other and their order
  // does not matter. A new station text must stay clear of the dialog's 3000 to 3017.
  Register(aList, cStationTexts);
  Register(aList, cDialogTexts);
}

// The fetcher's own numbers run from 800 to 806, well apart from the dialog's.
void RegConstFetcher(TConstList& aList) {
  Register(aList, cFetcherTexts);
  Register(aList, cDialogTexts);
}

// Reads the arrays directly instead of a filled TConstList, so it works before InstallBuiltInTexts
// has run and leaves the global list alone.
std::vector<int> BuiltInTextNumbers(TVlProgram aProgram) {
  std::vector<int> numbers;
  if (aProgram == TVlProgram::Station)
    for (const TBuiltInText& t : cStationTexts) numbers.push_back(t.Number);
  else
    for (const TBuiltInText& t : cFetcherTexts) numbers.push_back(t.Number);
  for (const TBuiltInText& t : cDialogTexts) numbers.push_back(t.Number);
  // The sort is needed for the station: its table ends with 3081 to 3084, which stand before the
  // dialog's 3000 to 3017 after the two loops.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void InstallBuiltInTexts(TVlProgram aProgram) {
  TConstList& list = GlobalConstList();
  // Set before Initialize, so that the list knows its fill routine by then. A value other than
  // Station takes the fetcher's set, as in BuiltInTextNumbers.
  list.SetOnDefault(aProgram == TVlProgram::Station ? RegConstStation : RegConstFetcher);
  list.Initialize();
}

}  // namespace vl
