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
  EXPECT_EQ(GlobalConstList().Count(), 3085);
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
