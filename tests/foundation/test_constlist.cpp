// The numbered text table and the built-in texts of both programs.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <string>
#include <vector>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/RegConst.h"
#include "support/DebugCapture.h"

using namespace vl;

TEST(ConstList, GrowsReadsAndReportsMissingNumbers) {
  TConstList list;
  EXPECT_EQ(list.Count(), 0);
  list.SetItems(5, u"five");
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list.Items(5), u"five");
  test::TDebugCapture capture;
  EXPECT_EQ(list.Items(3), u"");  // inside the table, never set: empty, no complaint
  EXPECT_TRUE(capture.Lines().empty());
  EXPECT_EQ(list.Items(6), u"");  // past the end: empty and one debug line, no exception
  EXPECT_EQ(list.Items(-1), u"");
  ASSERT_EQ(capture.Lines().size(), 2u);
  EXPECT_NE(capture.Lines()[0].find("6"), std::string::npos);
  list.SetItems(-4, u"x");
  EXPECT_EQ(list.Count(), 6);
  list.SetItems(2, u"two");
  EXPECT_EQ(list.Count(), 6);
  EXPECT_EQ(list[2], u"two");
}

TEST(ConstList, InitializeClearsThenCallsOnDefault) {
  TConstList list;
  list.SetItems(100, u"old");
  list.Initialize();
  EXPECT_EQ(list.Count(), 0);
  int calls = 0;
  list.SetOnDefault([&](TConstList& aSender) {
    ++calls;
    EXPECT_EQ(&aSender, &list);
    aSender.SetItems(1, u"built-in");
  });
  list.SetItems(7, u"from a language");
  list.Initialize();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(1), u"built-in");
}

TEST(RegConst, BuiltInTextsOfBothPrograms) {
  TConstList station, fetcher;
  RegConstStation(station);
  RegConstFetcher(fetcher);
  struct {
    TConstList* List;
    int Number;
    std::u16string Text;
  } cases[] = {
      {&station, 20, u"Предупреждение"}, {&station, 21, u"Да"},        {&station, 22, u"Нет"},
      {&station, 100, u"hv_help_ru.chm"}, {&station, 2840, u"Закрыть"}, {&station, 3000, u"Предупреждение"},
      {&station, 3004, u"Подтверждение"}, {&station, 3010, u"&Нет доступной справки"},
      {&station, 3017, u"&Да для всех"},  {&fetcher, 800, u"Произошла ошибка"},
      {&fetcher, 804, u"Необходимо заполнить поле \"%s\""}, {&fetcher, 805, u"Путь не задан"},
      {&fetcher, 3008, u"&Отмена"},
  };
  for (auto& c : cases) EXPECT_EQ(c.List->Items(c.Number), c.Text) << c.Number;
  // The fetcher has no station texts: its table ends at 3017 and holds nothing below 800.
  EXPECT_EQ(fetcher.Items(45), u"");
  EXPECT_EQ(fetcher.Items(2840), u"");
  EXPECT_EQ(fetcher.Count(), 3018);
  EXPECT_EQ(fetcher.Items(47), station.Items(47));
  // Every registered number has a non-empty text, and the list of numbers matches the table.
  for (TVlProgram p : {TVlProgram::Station, TVlProgram::Fetcher}) {
    TConstList& list = p == TVlProgram::Station ? station : fetcher;
    const std::vector<int> numbers = BuiltInTextNumbers(p);
    std::set<int> unique(numbers.begin(), numbers.end());
    EXPECT_EQ(unique.size(), numbers.size());
    int nonEmpty = 0;
    for (int n = 0; n < list.Count(); ++n) nonEmpty += list.Items(n).empty() ? 0 : 1;
    EXPECT_EQ(nonEmpty, static_cast<int>(numbers.size()));
    for (int n : numbers) EXPECT_FALSE(list.Items(n).empty()) << n;
  }
}

TEST(RegConst, InstallMakesTheProgramSetTheDefault) {
  InstallBuiltInTexts(TVlProgram::Fetcher);
  EXPECT_EQ(ConstText(803), u"ВЛ-загрузчик (Light)");
  GlobalConstList().SetItems(803, u"changed");
  GlobalConstList().Initialize();
  EXPECT_EQ(ConstText(803), u"ВЛ-загрузчик (Light)");
  InstallBuiltInTexts(TVlProgram::Station);
  EXPECT_EQ(ConstText(45), u"ВЛ-станция (Light)");
  EXPECT_EQ(GlobalConstList().Count(), 3090);
}

namespace {

// The numbers each program registers: ranges of first and last number.
std::set<int> NumberRanges(std::initializer_list<std::pair<int, int>> aRanges) {
  std::set<int> numbers;
  for (auto [first, last] : aRanges)
    for (int n = first; n <= last; ++n) numbers.insert(n);
  return numbers;
}

}  // namespace

TEST(RegConst, EachProgramRegistersItsListedNumbers) {
  const std::set<int> station =
      NumberRanges({{1, 6},       {8, 23},      {25, 82},     {100, 120},   {201, 202},   {250, 250},   {391, 391},
                    {400, 411},   {450, 451},   {2139, 2141}, {2146, 2150}, {2152, 2159}, {2301, 2301}, {2359, 2371},
                    {2374, 2374}, {2502, 2506}, {2840, 2840}, {3000, 3001}, {3003, 3017}, {3081, 3089}});
  ASSERT_EQ(station.size(), 182u);
  // Texts of our own beyond the list: the synchronisation's "not all saved" and "recorder kept its
  // files" notices, the headings of the export's and the deletion's lists of files that failed, and
  // the notice of a settings file that could not be read (the fetcher has that notice too).
  std::set<int> stationWithOwn = station;
  stationWithOwn.insert({90, 91, 470, 471, 472});
  const std::set<int> fetcherListed = NumberRanges({{47, 47}, {800, 806}, {3000, 3001}, {3003, 3017}});
  ASSERT_EQ(fetcherListed.size(), 25u);
  std::set<int> fetcher = fetcherListed;
  fetcher.insert(807);
  for (auto [program, expected] :
       {std::pair{TVlProgram::Station, stationWithOwn}, std::pair{TVlProgram::Fetcher, fetcher}}) {
    const std::vector<int> numbers = BuiltInTextNumbers(program);
    EXPECT_EQ(std::set<int>(numbers.begin(), numbers.end()), expected);
    TConstList list;
    (program == TVlProgram::Station ? RegConstStation : RegConstFetcher)(list);
    for (int n = 0; n < list.Count(); ++n) EXPECT_EQ(list.Items(n).empty(), expected.count(n) == 0) << n;
  }
}

TEST(ConstList, ReadersOnOtherThreadsDuringALanguageReload) {
  // Worker threads read texts (dialog captions, log lines) while the window thread reloads a
  // language: every read gives either the old or the new text, never a torn one.
  TConstList list;
  list.SetOnDefault([](TConstList& l) {
    for (int n = 0; n < 200; ++n) l.SetItems(n, u"встроенный");
  });
  list.Initialize();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        for (int n = 0; n < 200; n += 7) {
          const std::u16string s = list.Items(n);
          if (!s.empty() && s != u"встроенный" && s != u"loaded") ++bad;
        }
      }
    });
  for (int round = 0; round < 200; ++round) {
    list.Initialize();
    for (int n = 0; n < 200; n += 3) list.SetItems(n, u"loaded");
  }
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
}
