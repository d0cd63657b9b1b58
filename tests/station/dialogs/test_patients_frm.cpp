// The patient list and the patient card offscreen over a fresh archive, with the card and the
// message dialog of the list replaced where a test drives them: sorting, search, the actions, the
// card's checks and what it stores.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <deque>

#include "foundation/ConstList.h"
#include "foundation/DateTimeUtil.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "station/dialogs/PatientFrm.h"
#include "station/dialogs/PatientsFrm.h"
#include "tests/station/archive/ArchiveFixture.h"

namespace vl::test {
namespace {

// Checks the patient list and the patient card from the pure helpers up to the windows. Sorting
// and card checks run on values built in memory, while the window tests use a fixture that puts a
// QApplication and the built-in texts in place before the archive set-up. Rows go in through Db
// calls, the forms are driven through named child widgets and their action methods, and results
// are read back from the form, from Db or by raw SQL. Message dialogs and the list's card are
// replaced by callbacks, so no test waits for a user.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// Builds an in-memory patient for the sort test. The ID is set by hand and serves as the row's
// label in the expected orders; the birth date is 1 January of the given year, so the year alone
// decides date order.
TPatient Pat(TID aId, const char16_t* aName, int aYear) {
  TPatient r;
  r.ID = aId;
  r.Name = QString::fromUtf16(aName);
  r.Birthdate = QDate(aYear, 1, 1);
  return r;
}

// Descending is expected to be the exact mirror of ascending, ties included. By name, the two
// equal Cyrillic names come as 3 (1960) then 1 (1980), and reversed as 1 then 3. By birth date,
// the two 1970 rows come as 5 (Bond) then 2 (Smith), and reversed as 2 then 5.
TEST(PatientsSort, ColumnsTiesAndDirection) {
  const std::vector<TPatient> list = {
      Pat(1, u"Петренко", 1980), Pat(2, u"Smith", 1970), Pat(3, u"Петренко", 1960),
      Pat(4, u"smith", 1990),    Pat(5, u"Bond", 1970),
  };
  struct TCase {
    int Column;
    bool Ascending;
    std::vector<std::int64_t> Ids;
  } const cases[] = {
      // Ordinal: upper-case Latin, then lower-case, then Cyrillic; equal names by birth date.
      {0, true, {5, 2, 4, 3, 1}},
      {0, false, {1, 3, 4, 2, 5}},
      // Equal birth dates by name.
      {1, true, {3, 5, 2, 1, 4}},
      {1, false, {4, 1, 2, 5, 3}},
      // Any other column keeps the database order (reversed when descending).
      {2, true, {1, 2, 3, 4, 5}},
      {2, false, {5, 4, 3, 2, 1}},
  };
  for (const auto& c : cases) {
    auto sorted = list;
    // SortPatients reorders its argument in place, so each case sorts a fresh copy; otherwise the
    // column that keeps the incoming order would see the result of the previous case.
    SortPatients(sorted, c.Column, c.Ascending);
    std::vector<std::int64_t> ids;
    for (const auto& p : sorted) ids.push_back(p.ID);
    EXPECT_EQ(ids, c.Ids) << "column " << c.Column << (c.Ascending ? " ascending" : " descending");
  }
}

TEST(PatientCardCheck, NameAndBirthdate) {
  // The check takes today as an argument, so a fixed date pins both ends of the accepted range:
  // 1900-01-01 and today itself pass, one day outside either end fails, and so does an invalid
  // QDate.
  const QDate today(2026, 12, 17);
  struct TCase {
    const char* Name;
    QDate Birthdate;
    TPatientCheck Result;
  } const cases[] = {
      {"", QDate(1980, 1, 1), TPatientCheck::pcNoName},
      {"   ", QDate(1980, 1, 1), TPatientCheck::pcNoName},
      {"", QDate(1800, 1, 1), TPatientCheck::pcNoName},  // the name is checked first
      {"Ann", QDate(1899, 12, 31), TPatientCheck::pcBadBirthdate},
      {"Ann", QDate(1900, 1, 1), TPatientCheck::pcOk},
      {"Ann", today, TPatientCheck::pcOk},
      {"Ann", today.addDays(1), TPatientCheck::pcBadBirthdate},
      {"Ann", QDate(), TPatientCheck::pcBadBirthdate},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckPatientCard(QString::fromUtf8(c.Name), c.Birthdate, today), c.Result)
        << '"' << c.Name << "\" " << c.Birthdate.toString(Qt::ISODate).toStdString();
}

// One message as the form handed it to the message callback, kept so that a test can compare
// title, text, type and button captions afterwards.
struct TShownMessage {
  QString Title, Msg;
  TMsgDlgType Type;
  QStringList Captions;
};

class PatientWindows : public ArchiveFixture {
 protected:
  void SetUp() override {
    // Qt requires a QApplication before any widget is constructed, and the tests construct their
    // forms directly.
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    ArchiveFixture::SetUp();
  }

  // UpdatePatient takes the ID by reference: passing 0 adds a row, and the new row's ID is written
  // back and returned here.
  static TID AddPatient(const QString& aName, const QDate& aBirth) {
    TID id = 0;
    Db::UpdatePatient(id, aName, 0, aBirth, 0, 0, {}, {}, {}, {}, {});
    return id;
  }

  // Replaces the form's message dialog with a recorder that gives a fixed answer. It is a template
  // because the card and the list are separate types that both offer SetMessageProc. A second call
  // on the same form swaps the answer but does not empty fMessages. The callback holds the
  // fixture's this pointer, so the form must not show messages after the fixture is gone.
  template <class F>
  void Capture(F& aForm, int aAnswer = mrOk) {
    aForm.SetMessageProc([this, aAnswer](const QString& aTitle, const QString& aMsg, TMsgDlgType aType,
                                         const QStringList& aCaptions, TMsgDlgButtons) {
      fMessages.push_back({aTitle, aMsg, aType, aCaptions});
      return aAnswer;
    });
  }

  // Names in the order of the form's current rows, so one comparison covers both the filter and
  // the sort.
  static std::vector<QString> Names(const TPatientsForm& aForm) {
    std::vector<QString> out;
    for (const auto& p : aForm.TableList()) out.push_back(p.Name);
    return out;
  }

  std::deque<TShownMessage> fMessages;
};

TEST_F(PatientWindows, CardRefusesWhatItCannotStore) {
  struct TCase {
    const char* Name;
    QDate Birthdate;
    int Text;  // 0: stored
  } const cases[] = {
      {"", QDate(1980, 5, 6), 201},
      {"Ann Lee", QDate(1899, 12, 31), 202},
      {"Ann Lee", QDate::currentDate().addDays(1), 202},
      {"Ann Lee", QDate::currentDate(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The recorder belongs to the fixture and outlives each card, so it is emptied for the exact
    // count of one message to hold per case.
    fMessages.clear();
    TPatientForm card;
    Capture(card);
    card.findChild<QLineEdit*>("NameEdit")->setText(QString::fromUtf8(c.Name));
    card.findChild<QDateEdit*>("DateOfBirthDateTimePicker")->setDate(c.Birthdate);
    card.OkButtonClick();
    if (c.Text == 0) {
      EXPECT_EQ(card.result(), QDialog::Accepted);
      EXPECT_TRUE(fMessages.empty());
      EXPECT_GT(card.Id(), 0);
      continue;
    }
    EXPECT_NE(card.result(), QDialog::Accepted);
    // A refused card keeps ID 0, which shows that no row was created for it.
    EXPECT_EQ(card.Id(), 0);
    ASSERT_EQ(fMessages.size(), 1u);
    const char* label = c.Text == 201 ? "NameLabel" : "DateOfBirthLabel";
    // The message names the offending field: the caption of its label takes the place of %s in the
    // text.
    EXPECT_EQ(fMessages[0].Msg, Text(c.Text).replace("%s", card.findChild<QLabel*>(label)->text()));
    EXPECT_EQ(fMessages[0].Type, mtInformation);
  }
  // Of the four cases just the last is stored, so one row proves that the refusals wrote nothing.
  EXPECT_EQ(Db::RetrieveAll<TPatient>().size(), 1u);
}

TEST_F(PatientWindows, CardStoresTheDateOnlyAndNumbersOrZero) {
  TPatientForm card;
  card.findChild<QLineEdit*>("NameEdit")->setText(QString::fromUtf8("Коваленко Олена"));
  card.findChild<QDateEdit*>("DateOfBirthDateTimePicker")->setDate(QDate(1982, 11, 3));
  card.findChild<QComboBox*>("GenderComboBox")->setCurrentIndex(1);
  // Text that is no number does not block storing; the height is expected as 0 in the row below,
  // next to the weight of 61.
  card.findChild<QLineEdit*>("HeightEdit")->setText("abc");
  card.findChild<QLineEdit*>("WeightEdit")->setText("61");
  card.findChild<QLineEdit*>("TelephoneEdit")->setText("+380501234567");
  card.findChild<QPlainTextEdit*>("NoteMemo")->setPlainText("note");
  card.OkButtonClick();
  ASSERT_EQ(card.result(), QDialog::Accepted);

  // What another reader of the file sees.
  EXPECT_EQ(Query("SELECT Name || '|' || Gender || '|' || Birthdate || '|' || Height || '|' || Weight || '|' || "
                  "Telephone || '|' || Note FROM Patient WHERE ID = " +
                  std::to_string(card.Id())),
            std::vector<std::string>{"Коваленко Олена|1|1982-11-03|0|61|+380501234567|note"});
  // The import finds the patient by name and birth date.
  ASSERT_TRUE(Db::FindPatient(QString::fromUtf8("Коваленко Олена"), QDate(1982, 11, 3)));
}

TEST_F(PatientWindows, CardEditsAnExistingPatientAndKeepsTheOtherColumns) {
  TPatient p;
  p.Name = "Old Name";
  p.Birthdate = QDate(1950, 2, 3);
  p.Gender = 1;
  p.Height = 170;
  p.Extra = "from the recording";
  // Extra and Doctor are filled here but never touched through the card, so they reveal a save
  // that overwrites the whole row instead of the edited columns.
  p.Doctor = 7;
  const TID id = Db::Add(p);

  TPatientForm card;
  // SetId loads the stored row into the boxes, so it has to come before they are read or changed.
  card.SetId(id);
  EXPECT_EQ(card.findChild<QLineEdit*>("NameEdit")->text(), "Old Name");
  EXPECT_EQ(card.findChild<QComboBox*>("GenderComboBox")->currentIndex(), 1);
  EXPECT_EQ(card.findChild<QLineEdit*>("HeightEdit")->text(), "170");
  EXPECT_EQ(card.findChild<QLineEdit*>("WeightEdit")->text(), "");  // 0 shows empty
  card.findChild<QLineEdit*>("NameEdit")->setText("New Name");
  card.OkButtonClick();
  ASSERT_EQ(card.result(), QDialog::Accepted);
  EXPECT_EQ(card.Id(), id);
  const auto stored = Db::GetPatient(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->Name, "New Name");
  EXPECT_EQ(stored->Birthdate, QDate(1950, 2, 3));
  EXPECT_EQ(stored->Extra, "from the recording");
  EXPECT_EQ(stored->Doctor, 7);
  // Still one row: saving with a known ID updates it and does not add a copy.
  EXPECT_EQ(Db::RetrieveAll<TPatient>().size(), 1u);
}

TEST_F(PatientWindows, ListSortsSearchesAndFollowsHeaderClicks) {
  AddPatient("Bond", QDate(1970, 1, 1));
  AddPatient("Smith", QDate(1990, 1, 1));
  AddPatient("Smith", QDate(1960, 1, 1));
  AddPatient(QString::fromUtf8("ИВАНОВ"), QDate(1975, 1, 1));
  TPatientsForm list;
  list.FillTable();
  // A new list: by name, descending.
  EXPECT_EQ(Names(list), (std::vector<QString>{QString::fromUtf8("ИВАНОВ"), "Smith", "Smith", "Bond"}));
  // The tie between the two Smiths is reversed as well, so the younger one, born in 1990, comes
  // first while descending.
  EXPECT_EQ(list.TableList()[1].Birthdate, QDate(1990, 1, 1));
  // A click on the column already sorted by flips the direction.
  list.HeaderClick(0);
  EXPECT_TRUE(list.Ascending());
  EXPECT_EQ(Names(list), (std::vector<QString>{"Bond", "Smith", "Smith", QString::fromUtf8("ИВАНОВ")}));
  EXPECT_EQ(list.TableList()[1].Birthdate, QDate(1960, 1, 1));
  list.HeaderClick(0);
  EXPECT_FALSE(list.Ascending());
  // The list is descending at this point, so the ascending order after this click shows that a
  // newly chosen column starts ascending and does not inherit the direction.
  list.HeaderClick(1);
  EXPECT_EQ(list.SortedColumn(), 1);
  EXPECT_TRUE(list.Ascending());
  EXPECT_EQ(Names(list), (std::vector<QString>{"Smith", "Bond", QString::fromUtf8("ИВАНОВ"), "Smith"}));

  // The search matches anywhere in the name, ASCII letters in any case; other letters exactly.
  auto* filter = list.findChild<QLineEdit*>("FilterEdit");
  // Changing the text refills the list by itself; no FillTable call is needed.
  filter->setText("MIT");
  EXPECT_EQ(Names(list), (std::vector<QString>{"Smith", "Smith"}));
  filter->setText(QString::fromUtf8("иван"));
  EXPECT_TRUE(list.TableList().empty());
  filter->setText(QString::fromUtf8("ИВАН"));
  EXPECT_EQ(Names(list), (std::vector<QString>{QString::fromUtf8("ИВАНОВ")}));
  // "%" and "_" are characters of a name like any other, no wildcards.
  for (const char* text : {"_", "%", "S_ith", "%h"}) {
    // As SQL LIKE patterns all four would match stored names, for example "S_ith" would find
    // Smith, so an empty list shows that they are taken literally.
    filter->setText(text);
    EXPECT_TRUE(list.TableList().empty()) << text;
  }
  EXPECT_EQ(filter->placeholderText(), Text(39));
}

TEST_F(PatientWindows, ChooseAndClearCloseWithTheirResult) {
  const TID smith = AddPatient("Smith", QDate(1960, 1, 1));
  AddPatient("Bond", QDate(1970, 1, 1));
  {
    TPatientsForm list;
    list.FillTable();
    // Filling the table selects nothing, so there is nothing to choose yet.
    EXPECT_FALSE(list.findChild<QAction*>("ChooseAction")->isEnabled());
    list.SelectRow(0);  // descending by name: Smith first
    EXPECT_TRUE(list.findChild<QAction*>("ChooseAction")->isEnabled());
    list.ChooseActionExecute();
    EXPECT_EQ(list.result(), QDialog::Accepted);
    EXPECT_EQ(list.Selected(), smith);
    EXPECT_EQ(list.PatientInfo().Name, u"Smith");
    EXPECT_EQ(list.PatientInfo().Birthdate, EncodeDate(1960, 1, 1));
  }
  TPatientsForm list;
  list.FillTable();
  // A row is selected first, to show that clearing overrides the selection.
  list.SelectRow(1);
  list.ClearActionExecute();
  EXPECT_EQ(list.result(), QDialog::Accepted);
  // Clearing also closes with Accepted, so a caller tells it from a choice by the -1 here or by
  // the patient info with ID 0.
  EXPECT_EQ(list.Selected(), -1);
  EXPECT_EQ(list.PatientInfo().Id, 0);
}

TEST_F(PatientWindows, AddAndEditGoThroughTheCardAndRefill) {
  AddPatient("Bond", QDate(1970, 1, 1));
  TPatientsForm list;
  std::vector<std::pair<TID, QString>> cards;
  bool apply = true;
  // Stands in for the card and follows its contract: an ID of 0 asks for a new patient with the
  // suggested name, another ID edits that row, and the return value says whether anything was
  // applied. UpdatePatient writes the new ID back through aId, which lets the list find and select
  // the added row.
  list.SetCardProc([&](QWidget*, TID& aId, const QString& aName) {
    cards.emplace_back(aId, aName);
    if (!apply) return false;
    Db::UpdatePatient(aId, aId == 0 ? aName : QStringLiteral("Bond James"), 0, QDate(1980, 1, 1), 0, 0, {}, {}, {}, {},
                      {});
    return true;
  });
  list.FillTable();
  // The search text matches nobody, and Add then passes it to the card as the suggested name. As
  // the filter stays set, the refilled list holds just the new patient.
  list.findChild<QLineEdit*>("FilterEdit")->setText("Fle");
  ASSERT_TRUE(list.TableList().empty());
  list.AddActionExecute();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0], (std::pair<TID, QString>{0, "Fle"}));
  // The new patient is in the list, selected, and the list stays open.
  ASSERT_EQ(Names(list), std::vector<QString>{"Fle"});
  EXPECT_EQ(list.SelectedRow(), 0);
  EXPECT_EQ(list.Selected(), list.TableList()[0].ID);
  EXPECT_NE(list.result(), QDialog::Accepted);

  list.findChild<QLineEdit*>("FilterEdit")->clear();
  list.SelectRow(1);  // descending: Fle, Bond
  const TID bond = list.TableList()[1].ID;
  list.EditActionExecute();
  EXPECT_EQ(cards.back().first, bond);
  EXPECT_EQ(Names(list), (std::vector<QString>{"Fle", "Bond James"}));

  // A card that is closed without applying adds nothing.
  apply = false;
  list.AddActionExecute();
  EXPECT_EQ(list.TableList().size(), 2u);
}

TEST_F(PatientWindows, DeleteAsksFirstAndKeepsTheStudies) {
  // Adding the study also creates its patient, whose ID is read back on the next line.
  const TID rec = AddStudy("/archive/a.kvf", At(2), "Smith");
  const TID patient = Db::RetrieveAll<TPatient>()[0].ID;
  TPatientsForm list;
  list.FillTable();
  list.SelectRow(0);

  // With No as the answer the question is asked but the row stays.
  Capture(list, mrNo);
  list.DeleteActionExecute();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Title, Text(20));
  EXPECT_EQ(fMessages[0].Msg, Text(54).replace("%s", "Smith"));
  EXPECT_EQ(fMessages[0].Type, mtConfirmation);
  EXPECT_EQ(fMessages[0].Captions, (QStringList{Text(23), Text(22)}));
  EXPECT_EQ(list.TableList().size(), 1u);

  // Replaces the earlier callback, so the same action now gets Yes.
  Capture(list, mrYes);
  list.SelectRow(0);
  list.DeleteActionExecute();
  EXPECT_TRUE(list.TableList().empty());
  EXPECT_FALSE(Db::GetPatient(patient));
  // The study stays, with no patient: no id that names a missing row.
  const auto rows = Db::GetRecordList({}, {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ID, rec);
  EXPECT_TRUE(rows[0].Name.isEmpty());
  // Counts over the raw table, since a leftover patient ID would not be visible in the empty name
  // above.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM Inv WHERE Patient <> 0"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace vl::test
