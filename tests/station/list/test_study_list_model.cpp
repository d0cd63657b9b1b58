// The study list's rows: cell texts, the sort by a column with its tie rule, and the looks of a
// row (bold when new, red when in error, odd rows shaded).

#include "station/list/StudyListModel.h"

#include <gtest/gtest.h>

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QLocale>

#include <algorithm>
#include <random>
#include <string>

#include "EnglishTexts.h"

namespace vl {
namespace {

QDateTime At(int aDay, int aHour = 0) { return QDateTime(QDate(2024, 3, aDay), QTime(aHour, 0), Qt::LocalTime); }

std::unique_ptr<TFileItem> Row(const char* aFile, QDateTime aStart) {
  auto item = std::make_unique<TFileItem>();
  item->FileName = QString::fromUtf8(aFile);
  item->StartRecordTime = aStart;
  return item;
}

std::string Order(const TFileItems& aItems) {
  std::string names;
  for (const auto& item : aItems) names += item->FileName.toStdString();
  return names;
}

using StudyListModel = test::TEnglishTextsTest;

TEST_F(StudyListModel, CellTexts) {
  TFileItem item;
  item.ReceivedTime = QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7), Qt::LocalTime);
  item.Organization = "Clinic";
  item.DoctorName = "Doctor";
  item.Name = "Patient";
  item.EcgLength = 3725;
  item.CableCode = 5;
  item.StartCode = 12;
  item.RecorderModel = "RX04000.21";
  item.RecorderNo = "1234";
  item.New = true;
  item.Draft = true;
  item.HasMessage = true;
  item.Priority = 60;
  item.Important = true;
  const QString date = QLocale().toString(QDate(2024, 3, 15), QLocale::ShortFormat);
  const struct {
    int fColumn;
    QString fText;
  } cases[] = {
      {0, date + " 09:05:07"},
      {1, ""},  // no start time: empty, not a date of 1899
      {2, "Clinic"},
      {3, "Doctor"},
      {4, "Patient"},
      {5, "01:02:05"},
      {6, "ECG 12"},
      {7, "Alarm \"Bradycardia\""},
      {8, "RX04000.21 No 1234"},
      {9, "New"},
      {10, "/"},  // a draft wins over sent messages
      {11, "High"},
      {12, "Important"},
      {13, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StudyListCellText(item, c.fColumn), c.fText) << c.fColumn;
}

TEST_F(StudyListModel, TiesFollowTheRecordingStartAndReverseWithTheColumn) {
  TFileItems items;
  items.push_back(Row("b", At(2)));
  items.push_back(Row("c", At(3)));
  items.push_back(Row("a", At(1)));
  items[0]->Organization = "Same";
  items[1]->Organization = "Same";
  items[2]->Organization = "Same";
  SortFileItems(items, 2, true);
  EXPECT_EQ(Order(items), "abc");
  SortFileItems(items, 2, false);
  EXPECT_EQ(Order(items), "cba");
}

TEST_F(StudyListModel, KeysByColumn) {
  // Each case: two rows whose start times would order them the other way round, so only the
  // column's key can put the first one first.
  const struct {
    const char* fWhat;
    int fColumn;
    void (*fFirst)(TFileItem&);
    void (*fSecond)(TFileItem&);
  } cases[] = {
      {"received, zero first", 0, [](TFileItem&) {}, [](TFileItem& i) { i.ReceivedTime = At(1); }},
      {"received", 0, [](TFileItem& i) { i.ReceivedTime = At(1, 23); }, [](TFileItem& i) { i.ReceivedTime = At(2); }},
      {"upper case before lower", 4, [](TFileItem& i) { i.Name = "Zed"; }, [](TFileItem& i) { i.Name = "abe"; }},
      {"duration", 5, [](TFileItem& i) { i.EcgLength = 99; }, [](TFileItem& i) { i.EcgLength = 100; }},
      {"recorder as one text", 8,
       [](TFileItem& i) {
         i.RecorderModel = "RX04000.21";
         i.RecorderNo = "1234";
       },
       [](TFileItem& i) {
         i.RecorderModel = "RX04000.21";
         i.RecorderNo = "99";
       }},
      {"recorder across the join", 8,
       [](TFileItem& i) {
         i.RecorderModel = "RX1";
         i.RecorderNo = "0";
       },
       [](TFileItem& i) {
         i.RecorderModel = "RX";
         i.RecorderNo = "2";
       }},
      {"status: viewed before loaded", 9, [](TFileItem&) {}, [](TFileItem& i) { i.Loaded = true; }},
      {"status: loaded before new", 9, [](TFileItem& i) { i.Loaded = true; }, [](TFileItem& i) { i.New = true; }},
      {"message: draft before sent", 10, [](TFileItem& i) { i.Draft = true; },
       [](TFileItem& i) { i.HasMessage = true; }},
      {"priority", 11, [](TFileItem& i) { i.Priority = 10; }, [](TFileItem& i) { i.Priority = 51; }},
      {"mark: plain before important", 12, [](TFileItem&) {}, [](TFileItem& i) { i.Important = true; }},
  };
  for (const auto& c : cases) {
    TFileItems items;
    items.push_back(Row("2", At(1)));
    items.push_back(Row("1", At(2)));
    c.fFirst(*items[1]);
    c.fSecond(*items[0]);
    SortFileItems(items, c.fColumn, true);
    EXPECT_EQ(Order(items), "12") << c.fWhat;
    SortFileItems(items, c.fColumn, false);
    EXPECT_EQ(Order(items), "21") << c.fWhat;
  }
}

TEST_F(StudyListModel, NoSortedColumnKeepsTheDatabaseOrder) {
  TFileItems items;
  items.push_back(Row("c", At(3)));
  items.push_back(Row("a", At(1)));
  items.push_back(Row("b", At(2)));
  SortFileItems(items, -1, false);
  EXPECT_EQ(Order(items), "cab");
}

// The sort works out each row's key once; its order is the one the column's comparison gives
// (CompareByColumn, then the start, then the order the rows came in), for every column, in both
// directions, from the database's order (newest first) and from any other. Texts repeat and are
// shared or not, starts tie, keys tie.
TEST_F(StudyListModel, SortGivesTheOrderOfTheColumnComparison) {
  std::mt19937 random(7);
  const auto pick = [&](int aCount) { return static_cast<int>(random() % static_cast<unsigned>(aCount)); };
  const QString texts[] = {"Smith", "smith", "Ивано", "Иванов", "", "Smith", "Zed", "abe"};
  const QString shared = "Shared";
  TFileItems input;
  for (int i = 0; i < 600; ++i) {
    auto item = std::make_unique<TFileItem>();
    item->FileName = QString::number(i);
    item->Name = pick(3) == 0 ? shared : texts[pick(8)];
    item->Organization = texts[pick(4)];
    item->DoctorName = pick(2) ? shared : QString(shared);  // equal texts, shared and not
    item->RecorderModel = QStringList{"RX", "RX1", "RX04000.21"}[pick(3)];
    // ("RX" "12" and "RX1" "2" read as the same text.)
    item->RecorderNo = QStringList{"0", "2", "12", "99", "1234", ""}[pick(6)];
    item->StartRecordTime = pick(10) == 0 ? QDateTime() : At(1 + pick(5), pick(3));
    item->ReceivedTime = pick(4) == 0 ? QDateTime() : At(1 + pick(3));
    item->EcgLength = pick(4);
    item->CableCode = pick(3);
    item->StartCode = pick(3);
    item->Loaded = pick(2);
    item->New = pick(2);
    item->Draft = pick(2);
    item->HasMessage = pick(2);
    item->Priority = pick(3) * 40;
    item->Important = pick(2);
    input.push_back(std::move(item));
  }
  const auto names = [](const TFileItems& aItems) {
    std::string out;
    for (const auto& item : aItems) out += item->FileName.toStdString() + ",";
    return out;
  };
  const auto copy = [](const TFileItems& aItems) {
    TFileItems out;
    for (const auto& item : aItems) out.push_back(std::make_unique<TFileItem>(*item));
    return out;
  };
  TFileItems newestFirst = copy(input);
  std::stable_sort(newestFirst.begin(), newestFirst.end(), [](const auto& a, const auto& b) {
    return a->StartRecordTime.Key() > b->StartRecordTime.Key();
  });
  for (const TFileItems* order : {&input, &newestFirst})
    for (int column = 0; column < cStudyListColumns; ++column)
      for (const bool ascending : {true, false}) {
        TFileItems want = copy(*order);
        std::stable_sort(want.begin(), want.end(), [column](const auto& a, const auto& b) {
          const int c = CompareByColumn(*a, *b, column);
          return c != 0 ? c < 0 : a->StartRecordTime.Key() < b->StartRecordTime.Key();
        });
        if (!ascending) std::reverse(want.begin(), want.end());
        TFileItems got = copy(*order);
        SortFileItems(got, column, ascending);
        EXPECT_EQ(names(got), names(want)) << "column " << column << (ascending ? " ascending" : " descending")
                                           << (order == &input ? ", any order" : ", newest first");
      }
}

// The rows a large refill replaces are released on a thread beside the window thread; the model
// reads its new rows meanwhile, a further refill and the model's end wait for the release.
TEST_F(StudyListModel, ReplacedRowsOfALargeListGoBesideTheWindowThread) {
  const auto rows = [](int aCount, const char* aTag) {
    TFileItems items;
    const QString shared = QString::fromLatin1(aTag);  // texts shared across rows, as a refill makes them
    for (int i = 0; i < aCount; ++i) {
      items.push_back(Row(aTag, At(1 + i % 20)));
      items.back()->Name = shared;
    }
    return items;
  };
  auto model = std::make_unique<TStudyListModel>();
  for (int round = 0; round < 4; ++round) {
    const char* tag = round % 2 ? "odd" : "even";
    model->SetItems(rows(12000, tag));
    ASSERT_EQ(model->rowCount(), 12000);
    for (int row = 0; row < model->rowCount(); row += 997)
      EXPECT_EQ(model->data(model->index(row, 4)).toString(), QString::fromLatin1(tag));
  }
  model->SetItems(rows(3, "small"));
  EXPECT_EQ(model->rowCount(), 3);
  model.reset();
}

TEST_F(StudyListModel, RowLooksAndRows) {
  TStudyListModel model;
  TFileItems items;
  items.push_back(Row("/a.kvf", At(1)));
  items.push_back(Row("/b.kvf", At(2)));
  items[0]->New = true;
  items[1]->HasError = true;
  model.SetItems(std::move(items));
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.columnCount(), 13);
  EXPECT_TRUE(model.data(model.index(0, 3), Qt::FontRole).value<QFont>().bold());
  EXPECT_FALSE(model.data(model.index(1, 3), Qt::FontRole).isValid());
  EXPECT_EQ(model.data(model.index(1, 0), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ForegroundRole).isValid());
  EXPECT_EQ(model.data(model.index(0, 5), Qt::BackgroundRole).value<QBrush>().color(), QColor(0xFFFFFF));
  EXPECT_EQ(model.data(model.index(1, 5), Qt::BackgroundRole).value<QBrush>().color(), QColor(0xF5F5F5));
  EXPECT_FALSE(model.data(model.index(2, 0)).isValid());
  EXPECT_EQ(model.RowOf("/b.kvf"), 1);
  EXPECT_EQ(model.RowOf("/B.kvf"), -1);  // file names match exactly
  EXPECT_EQ(model.Item(2), nullptr);
  EXPECT_TRUE(model.setHeaderData(4, Qt::Horizontal, QString("Patient")));
  EXPECT_EQ(model.headerData(4, Qt::Horizontal).toString(), "Patient");
  EXPECT_FALSE(model.setHeaderData(13, Qt::Horizontal, QString("x")));
  EXPECT_FALSE(model.setHeaderData(4, Qt::Horizontal, QString("x"), Qt::ToolTipRole));
}

}  // namespace
}  // namespace vl
