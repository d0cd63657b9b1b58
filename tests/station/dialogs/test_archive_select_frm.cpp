// The archive manager window offscreen, with the folder picker and the message dialog replaced:
// what it shows, what each action changes in the list and in the registry, and what it refuses.

#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QTreeWidget>
#include <deque>
#include <filesystem>

#include "fetcher/TempUserEnv.h"
#include "fetcher/accounts/FetcherSettings.h"
#include "fetcher/accounts/RegLists.h"
#include "foundation/ConstList.h"
#include "foundation/RegConst.h"
#include "foundation/widgets/WidgetTestApp.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/ArchiveSelectFrm.h"

using namespace vl;

namespace {

// Looks up a text by number in the table that SetUp installs, so an expectation follows that table
// instead of repeating its wording. Calling it before InstallBuiltInTexts would not give a
// dependable result.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// One recorded call of the message procedure. The arguments are copied, so a test can check them
// after the action that raised the message has returned.
struct TShownMessage {
  QString Title, Msg;
  TMsgDlgType Type;
  QStringList Captions;
  TMsgDlgButtons Buttons;
};

// Fixture that stands between the form and the user. A test queues folders in fPicks and an answer
// in fAnswer, triggers an action on the form from Open, then compares three places: the rows in
// the view, fList in memory, and the registry as read back by Stored. The replaced procedures
// capture the fixture, so a form must not outlive it; each test keeps its form as a local.
class ArchiveSelectFormTest : public ::testing::Test {
 protected:
  // The order matters. The application object must exist before any widget, and both the fetcher
  // account and the station archives must be saved before fList is loaded, because that load
  // merges them. The result is the row layout the tests rely on: 0 is main, 1 is second, 2 is the
  // fetcher's mail folder.
  void SetUp() override {
    vltest::EnsureQApplication();
    InstallBuiltInTexts(TVlProgram::Station);
    fFolder = QString::fromStdString(fUser.Dir().File("archives"));
    // Two archives of the station and one folder of the fetcher, as the station loads them.
    std::filesystem::create_directories(fUser.Dir().File("archives/main"));
    std::filesystem::create_directories(fUser.Dir().File("archives/second"));
    TFetchSettingsList accounts;
    TFetchSettings account;
    // Unlike main and second, this folder is not created on disk. The refusal test depends on that
    // when it checks that a rejected pick creates nothing.
    account.Path = (fFolder + "/mail/").toStdU16String();
    accounts.Add(account);
    accounts.SaveToRegistry();
    ThvArchiveDefList stored;
    stored.AddItem("Main", fFolder + "/main/");
    // The empty title reads back from the registry as "Title", which is why the expected Stored()
    // entries for untitled archives begin with "Title|".
    stored.AddItem("", fFolder + "/second/");
    stored.SaveToRegistry();
    // Only two archives were added to the stored list, yet this load yields three items; the third
    // comes from the fetcher account saved above.
    fList.LoadFromRegistry();
  }

  // Builds a form over the shared fList. The list's selection is set first because the form takes
  // its initial row from it; a negative index clears the selection, which stands for all archives
  // in use.
  std::unique_ptr<TArchiveSelectForm> Open(int aSelected) {
    fList.SetSelected(aSelected < 0 ? nullptr : fList.GetItem(aSelected));
    auto form = std::make_unique<TArchiveSelectForm>(fList);
    form->SetFolderPicker([this](QWidget*, const QString& aCaption, const QString& aStart) {
      fPickerCalls.push_back({aCaption, aStart});
      // An unplanned picker call fails the test but still returns a null string, the same as a
      // cancelled picker, so the handler can finish normally.
      if (fPicks.empty()) {
        ADD_FAILURE() << "the folder picker was not expected";
        return QString();
      }
      const QString pick = fPicks.front();
      fPicks.pop_front();
      return pick;
    });
    form->SetMessageProc([this](const QString& aTitle, const QString& aMsg, TMsgDlgType aType,
                                const QStringList& aCaptions, TMsgDlgButtons aButtons) {
      fMessages.push_back({aTitle, aMsg, aType, aCaptions, aButtons});
      // Read at the moment of the call, so a test may change fAnswer after the form is open.
      return fAnswer;
    });
    return form;
  }

  static QTreeWidget* ListOf(TArchiveSelectForm& aForm) { return aForm.findChild<QTreeWidget*>("ListView"); }
  static QAction* Action(TArchiveSelectForm& aForm, const char* aName) { return aForm.findChild<QAction*>(aName); }
  // Leaves exactly one row both current and selected. The row must exist: topLevelItem returns
  // null for an index out of range, and the last line dereferences it.
  static void SelectRow(TArchiveSelectForm& aForm, int aRow) {
    QTreeWidget* view = ListOf(aForm);
    view->clearSelection();
    view->setCurrentItem(view->topLevelItem(aRow));
    view->topLevelItem(aRow)->setSelected(true);
  }
  // "number|folder" of every row, and the selected rows.
  static std::vector<std::string> Rows(TArchiveSelectForm& aForm) {
    std::vector<std::string> rows;
    QTreeWidget* view = ListOf(aForm);
    for (int i = 0; i < view->topLevelItemCount(); ++i)
      rows.push_back((view->topLevelItem(i)->text(0) + "|" + view->topLevelItem(i)->text(1)).toStdString());
    return rows;
  }
  static std::vector<int> SelectedRows(TArchiveSelectForm& aForm) {
    std::vector<int> rows;
    QTreeWidget* view = ListOf(aForm);
    for (QTreeWidgetItem* item : view->selectedItems()) rows.push_back(view->indexOfTopLevelItem(item));
    return rows;
  }
  // "title|folder" of the stored station archives, in order.
  static std::vector<std::string> Stored() {
    // A fresh list is loaded so that the result shows what was really saved, not what fList holds
    // in memory. Loading also brings in the fetcher's folders, hence the filter below.
    ThvArchiveDefList reloaded;
    reloaded.LoadFromRegistry();
    std::vector<std::string> out;
    for (int i = 0; i < reloaded.Count(); ++i)
      if (!reloaded.GetItem(i)->IsFetcherFolder())
        out.push_back((reloaded.GetItem(i)->Title() + "|" + reloaded.GetItem(i)->Path()).toStdString());
    return out;
  }
  // Adds no trailing slash. Callers write "main/" to match an archive's path and "moved" to name a
  // directory on disk.
  std::string F(const char* aName) const { return (fFolder + "/" + aName).toStdString(); }

  // Declared first and therefore destroyed last, after the list and the strings derived from its
  // directory.
  test::TTempUserEnv fUser;
  QString fFolder;
  ThvArchiveDefList fList;
  std::deque<QString> fPicks;
  std::vector<std::pair<QString, QString>> fPickerCalls;  // caption, start
  std::vector<TShownMessage> fMessages;
  // Refusal is the default, so a delete goes through only in a test that asks for it by setting
  // mrYes.
  int fAnswer = mrNo;
};

}  // namespace

TEST_F(ArchiveSelectFormTest, WithAllArchivesInUseNoRowIsSelected) {
  auto form = Open(-1);
  EXPECT_EQ(form->objectName(), "ArchiveSelectForm");
  // The shown number is the list index plus one, padded to three digits: index 2 appears as "003".
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"001|" + F("main/"), "002|" + F("second/"), "003|" + F("mail/")}));
  EXPECT_EQ(SelectedRows(*form), std::vector<int>{});
  EXPECT_EQ(form->FocusIndex(), -1);
  for (const char* name : {"ChooseAction", "EditAction", "DeleteAction"})
    EXPECT_FALSE(Action(*form, name)->isEnabled()) << name;
  EXPECT_TRUE(Action(*form, "NewAction")->isEnabled());

  auto selected = Open(1);
  EXPECT_EQ(SelectedRows(*selected), std::vector<int>{1});
  for (const char* name : {"ChooseAction", "EditAction", "DeleteAction"})
    EXPECT_TRUE(Action(*selected, name)->isEnabled()) << name;
}

TEST_F(ArchiveSelectFormTest, ChooseSelectsTheArchiveAndClosesWithOk) {
  struct TCase {
    const char* Name;
    std::function<void(TArchiveSelectForm&)> Choose;
  } const cases[] = {
      {"action", [](TArchiveSelectForm& f) { Action(f, "ChooseAction")->trigger(); }},
      {"double click",
       [](TArchiveSelectForm& f) {
         QTreeWidget* view = ListOf(f);
         // Emits the view's signal directly, which avoids working out the row's position for
         // simulated mouse clicks.
         emit view->itemDoubleClicked(view->topLevelItem(2), 1);
       }},
      {"Enter", [](TArchiveSelectForm& f) { QTest::keyClick(&f, Qt::Key_Return); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reopening with -1 clears the choice left by the previous case; otherwise the check for item
    // 2 would pass even if this route did nothing.
    auto form = Open(-1);
    // Without showing the form first, the later check that it is no longer visible would hold
    // trivially.
    form->show();
    SelectRow(*form, 2);
    c.Choose(*form);
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(fList.Selected(), fList.GetItem(2)) << "a fetcher folder can be chosen";
  }
}

TEST_F(ArchiveSelectFormTest, EscapeClosesWithCancelAndChangesNothing) {
  auto form = Open(0);
  form->show();
  // The view moves to row 1 while the list's own selection stays at 0. Moving between rows must
  // not alter the list; only choosing does.
  SelectRow(*form, 1);
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_EQ(form->result(), QDialog::Rejected);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(fList.SelectedIndex(), 0);
}

TEST_F(ArchiveSelectFormTest, NewCreatesThePickedFolderAddsItAndSaves) {
  auto form = Open(0);
  // Neither "new" nor "deeper" exists yet, so the missing parent has to be created too. The pick
  // has no trailing slash, but the archive's path is expected to gain one.
  fPicks = {fFolder + "/new/deeper"};
  Action(*form, "NewAction")->trigger();
  ASSERT_EQ(fPickerCalls.size(), 1u);
  EXPECT_EQ(fPickerCalls[0].first, Text(18));
  // New opens the picker with no start folder, whereas Edit starts it at the archive's current
  // folder.
  EXPECT_EQ(fPickerCalls[0].second, QString());
  EXPECT_TRUE(std::filesystem::is_directory(F("new/deeper")));
  ASSERT_EQ(fList.Count(), 4);
  EXPECT_EQ(fList.GetItem(3)->Path().toStdString(), F("new/deeper/"));
  EXPECT_EQ(fList.GetItem(3)->Title(), "");
  EXPECT_EQ(form->FocusIndex(), 3);
  EXPECT_EQ(SelectedRows(*form), std::vector<int>{3});
  EXPECT_EQ(Rows(*form).back(), "004|" + F("new/deeper/"));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"Main|" + F("main/"), "Title|" + F("second/"), "Title|" + F("new/deeper/")}));
  EXPECT_TRUE(fMessages.empty());

  // Cancelling the picker changes nothing.
  fPicks = {QString()};
  Action(*form, "NewAction")->trigger();
  EXPECT_EQ(fList.Count(), 4);
}

TEST_F(ArchiveSelectFormTest, EditGivesTheArchiveThePickedFolderAndClearsItsTitle) {
  auto form = Open(-1);
  SelectRow(*form, 0);
  fPicks = {fFolder + "/moved/"};
  Action(*form, "EditAction")->trigger();
  ASSERT_EQ(fPickerCalls.size(), 1u);
  EXPECT_EQ(fPickerCalls[0].second.toStdString(), F("main/"));
  EXPECT_TRUE(std::filesystem::is_directory(F("moved")));
  EXPECT_EQ(fList.GetItem(0)->Path().toStdString(), F("moved/"));
  EXPECT_EQ(fList.GetItem(0)->Title(), "");
  EXPECT_EQ(form->FocusIndex(), 0);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"Title|" + F("moved/"), "Title|" + F("second/")}));

  // Picking the archive's own folder again is no duplicate.
  fPicks = {fFolder + "/moved"};
  Action(*form, "EditAction")->trigger();
  // The duplicate check has to leave out the archive being edited. The pick lacks the slash that
  // the stored path has, so the two must also compare equal without it.
  EXPECT_TRUE(fMessages.empty());
  EXPECT_EQ(fList.GetItem(0)->Path().toStdString(), F("moved/"));
}

// A second entry for a folder already listed (the trailing "/" does not matter) is refused with
// a message naming the folder; the list, the registry and the disk stay as they were.
TEST_F(ArchiveSelectFormTest, ASecondEntryForAListedFolderIsRefused) {
  struct TCase {
    const char* Name;
    int Row;  // -1: New
    const char* Pick;
  } const cases[] = {
      {"new, station archive", -1, "/second"},
      {"new, fetcher folder", -1, "/mail/"},
      {"edit onto another archive", 0, "/second/"},
      {"edit onto the fetcher folder", 1, "/mail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fMessages.clear();
    // Taken before the form opens, so the comparison at the end covers opening the window as well
    // as the refused action.
    const std::string before = test::ReadBytes(fUser.RegistryFile());
    auto form = Open(-1);
    fPicks = {fFolder + c.Pick};
    if (c.Row < 0) {
      Action(*form, "NewAction")->trigger();
    } else {
      SelectRow(*form, c.Row);
      Action(*form, "EditAction")->trigger();
    }
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_EQ(fMessages[0].Type, mtInformation);
    EXPECT_EQ(fMessages[0].Buttons, MsgDlgBtn(mbOK));
    EXPECT_TRUE(fMessages[0].Msg.contains(fFolder + c.Pick)) << fMessages[0].Msg.toStdString();
    // The cases share one fList, so a change that slipped through in one would also disturb those
    // after it.
    EXPECT_EQ(fList.Count(), 3);
    EXPECT_EQ(fList.GetItem(0)->Title(), "Main");
    EXPECT_EQ(test::ReadBytes(fUser.RegistryFile()), before);
    EXPECT_FALSE(std::filesystem::exists(F("mail"))) << "nothing is created";
  }
}

// A fetcher folder cannot be edited (it would come back beside the fetcher's entry at the next
// reload), but Delete takes it out of the list until the list is loaded again; the fetcher's
// accounts and the station's archives stay as they are.
TEST_F(ArchiveSelectFormTest, TheFetcherFoldersCannotBeEditedButDeleteDropsThemUntilTheNextReload) {
  auto form = Open(2);
  EXPECT_TRUE(Action(*form, "ChooseAction")->isEnabled());
  EXPECT_FALSE(Action(*form, "EditAction")->isEnabled());
  EXPECT_TRUE(Action(*form, "DeleteAction")->isEnabled());
  // A disabled QAction ignores trigger(), so the handler is called directly to reach its own
  // check.
  form->EditActionExecute();  // the handler refuses it too
  EXPECT_TRUE(fPickerCalls.empty());
  EXPECT_TRUE(fMessages.empty());
  EXPECT_TRUE(fList.GetItem(2)->IsFetcherFolder());
  const std::vector<std::string> stored = Stored();

  fAnswer = mrYes;
  Action(*form, "DeleteAction")->trigger();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Msg, Text(17).replace("%s", fFolder + "/mail/"));
  EXPECT_EQ(fMessages[0].Captions, (QStringList{Text(23), Text(22)}));
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"001|" + F("main/"), "002|" + F("second/")}));
  EXPECT_EQ(fList.Count(), 2);
  // Item 2 was both selected and last. With two items left, index 2 no longer exists and the
  // selection falls back to 1.
  EXPECT_EQ(fList.Selected(), fList.GetItem(1)) << "the selection moved to the new last archive";
  EXPECT_EQ(form->FocusIndex(), 1);
  EXPECT_EQ(Stored(), stored);
  TFetchSettingsList accounts;
  accounts.LoadFromRegistry();
  EXPECT_EQ(accounts.GetCount(), 1);

  // Only the list is reloaded. Row 1, used below, is the same station archive before and after.
  fList.LoadFromRegistry();
  ASSERT_EQ(fList.Count(), 3);
  EXPECT_TRUE(fList.GetItem(2)->IsFetcherFolder());
  EXPECT_EQ(fList.GetItem(2)->Path().toStdString(), F("mail/"));
  SelectRow(*form, 1);
  EXPECT_TRUE(Action(*form, "EditAction")->isEnabled());
}

TEST_F(ArchiveSelectFormTest, DeleteAsksAndOnlyTheDeleteButtonRemovesTheArchive) {
  auto form = Open(-1);
  SelectRow(*form, 0);
  fAnswer = mrNo;
  Action(*form, "DeleteAction")->trigger();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Title, Text(20));
  EXPECT_EQ(fMessages[0].Msg, Text(17).replace("%s", fFolder + "/main/"));
  EXPECT_EQ(fMessages[0].Type, mtConfirmation);
  EXPECT_EQ(fMessages[0].Captions, (QStringList{Text(23), Text(22)}));
  EXPECT_EQ(fMessages[0].Buttons, mbYes | mbNo);
  EXPECT_EQ(fList.Count(), 3);

  fAnswer = mrYes;
  Action(*form, "DeleteAction")->trigger();
  EXPECT_EQ(fList.Count(), 2);
  // Row 0 was removed, so the former row 1 now sits at index 0 and takes the focus, and the row
  // numbers start again from "001".
  EXPECT_EQ(form->FocusIndex(), 0) << "the focus stays at its position";
  EXPECT_EQ(SelectedRows(*form), std::vector<int>{0});
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"001|" + F("second/"), "002|" + F("mail/")}));
  EXPECT_EQ(Stored(), (std::vector<std::string>{"Title|" + F("second/")}));
  EXPECT_TRUE(std::filesystem::is_directory(F("main"))) << "the folder itself stays";

  // Deleting the last station row before the fetcher's leaves the focus on the fetcher row.
  Action(*form, "DeleteAction")->trigger();
  EXPECT_EQ(Stored(), std::vector<std::string>{});
  EXPECT_EQ(form->FocusIndex(), 0);
  EXPECT_FALSE(Action(*form, "EditAction")->isEnabled());
}

// Uses a private list of two entries to follow the focus down to nothing: deleting row 1 moves it
// to 0, and deleting row 0 leaves -1, where no archive can be chosen.
TEST_F(ArchiveSelectFormTest, DeletingTheLastRowMovesTheFocusToTheNewLastRow) {
  ThvArchiveDefList only;
  only.AddItem("", fFolder + "/a/");
  only.AddItem("", fFolder + "/b/");
  TArchiveSelectForm form(only);
  form.SetMessageProc([](auto&&...) { return int(mrYes); });
  SelectRow(form, 1);
  form.DeleteActionExecute();
  EXPECT_EQ(form.FocusIndex(), 0);
  EXPECT_EQ(SelectedRows(form), std::vector<int>{0});
  form.DeleteActionExecute();
  EXPECT_EQ(form.FocusIndex(), -1);
  EXPECT_FALSE(Action(form, "ChooseAction")->isEnabled());
}

// A save the store refuses is reported; the window goes on.
TEST_F(ArchiveSelectFormTest, ARefusedSaveIsReported) {
  auto form = Open(-1);
  // Replaced only after fList was loaded in SetUp, so the save made by New is what runs into the
  // unsupported store.
  test::WriteBytes(fUser.RegistryFile(), "VelstrandRegistry 99\nend\n");  // a newer store: never overwritten
  fPicks = {fFolder + "/third/"};
  Action(*form, "NewAction")->trigger();
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_EQ(fMessages[0].Type, mtError);
  EXPECT_FALSE(fMessages[0].Msg.isEmpty());
  // An exact byte comparison shows that the refused save left the store as it was.
  EXPECT_EQ(test::ReadBytes(fUser.RegistryFile()), "VelstrandRegistry 99\nend\n");
}
