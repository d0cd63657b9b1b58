// The widget adapter of the localization engine on a small real window (offscreen), and the
// language load of the programs with the registry.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdlib>

#include "WidgetTestApp.h"
#include "foundation/Locl.h"
#include "foundation/RegFunc.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"

using namespace vl;

namespace {

// A window with one of each kind of component the adapter knows.
struct TTestWindow {
  // Held by value, while the pointers below refer to widgets that end up in its Qt object tree and
  // are deleted with it. They must not be used after the struct is gone.
  QMainWindow Window;
  QPushButton* OkButton;
  QPushButton* OkButton2;
  QLabel* InfoLabel;
  QTreeWidget* ListView;
  QComboBox* Combo;
  QPlainTextEdit* Memo;
  QAction* OpenAction;
  QTabWidget* Tabs;
  QWidget* PassTabSheet;
  QLabel* Panel0;
  QLabel* Panel1;
  QMenu* FileMenu;
  QGroupBox* SettingsGroup;
  QLineEdit* PathEdit;
  QTableView* TableView;
  // Two rows and three columns, so the header has a column 1 to rename. setModel takes no
  // ownership, which is why the model is a member here; declared after Window, it is destroyed
  // before it.
  QStandardItemModel Model{2, 3};

  // Most texts start as "design", so a test can tell a localized text from an untouched one. The
  // object names are what the tags of a language file are matched against.
  TTestWindow() {
    Window.setObjectName("TestForm");
    Window.setWindowTitle("design");
    auto* central = new QWidget(&Window);
    auto* layout = new QVBoxLayout(central);
    Window.setCentralWidget(central);
    OkButton = new QPushButton("design", central);
    // The numeric suffix lets two buttons answer to the one tag OkButton, as two components of a
    // form cannot share a name.
    OkButton->setObjectName("OkButton_1");
    OkButton2 = new QPushButton("design", central);
    OkButton2->setObjectName("OkButton_2");
    InfoLabel = new QLabel("design", central);
    InfoLabel->setObjectName("InfoLabel");
    ListView = new QTreeWidget(central);
    ListView->setObjectName("ListView");
    ListView->setHeaderLabels({"c0", "c1", "c2"});
    Combo = new QComboBox(central);
    Combo->setObjectName("ProtocolComboBox");
    Combo->addItems({"i0", "i1", "i2"});
    Memo = new QPlainTextEdit("m0\nm1\nm2\nm3", central);
    Memo->setObjectName("Memo");
    Tabs = new QTabWidget(central);
    // Created without a parent: addTab below hands the page to the tab widget. It is the second
    // page, so its caption is the text of tab 1, not a property of the page itself.
    PassTabSheet = new QWidget;
    PassTabSheet->setObjectName("PassTabSheet");
    Tabs->addTab(new QWidget, "first");
    Tabs->addTab(PassTabSheet, "design");
    SettingsGroup = new QGroupBox("design", central);
    SettingsGroup->setObjectName("SettingsGroup");
    PathEdit = new QLineEdit(SettingsGroup);  // nested deeper: still owned by the window
    PathEdit->setObjectName("PathEdit");
    TableView = new QTableView(central);
    TableView->setObjectName("TableView");
    TableView->setModel(&Model);
    for (QWidget* w : std::initializer_list<QWidget*>{OkButton, OkButton2, InfoLabel, ListView, Combo, Memo, Tabs,
                                                      SettingsGroup, TableView})
      layout->addWidget(w);
    OpenAction = new QAction("design", &Window);
    OpenAction->setObjectName("OpenAction");
    FileMenu = Window.menuBar()->addMenu("design");
    FileMenu->setObjectName("FileMenu");
    FileMenu->addAction(OpenAction);
    // The panels have no object names; a language file reaches them by their position in the
    // status bar, as Item0 and Item1.
    Panel0 = new QLabel("p0");
    Panel1 = new QLabel("p1");
    Window.statusBar()->setObjectName("StatusBar");
    Window.statusBar()->addWidget(Panel0);
    Window.statusBar()->addWidget(Panel1);
    Window.show();
  }
};

// ItemN addresses an entry by its zero-based index, and an index left out keeps its text. List
// texts put their lines in one attribute separated by &#10;, because an XML parser turns a literal
// line break in an attribute into a space. RS7 fills entry 7 of the text table.
const char* kResource = R"(<?xml version="1.0" encoding="UTF-8"?>
<Lang Code="English" Description="English">
   <ResourceStrings>
      <RS7 Value="seven" />
   </ResourceStrings>
   <TestForm Caption="Test window">
      <OkButton Caption="Apply" Hint="Save the settings" />
      <InfoLabel Caption="Info" />
      <ListView>
         <Columns>
            <Item0 Caption="Name" />
            <Item2 Caption="Date" Hint="When it came" />
         </Columns>
      </ListView>
      <ProtocolComboBox>
         <Items Text="Gmail OAuth 2.0&#10;IMAP4&#10;POP3" />
      </ProtocolComboBox>
      <Memo>
         <Lines Text="first&#10;second&#10;third&#10;fourth" />
      </Memo>
      <OpenAction Caption="Open" Hint="Open a file" />
      <PassTabSheet Caption="Password" Hint="Mailbox password" />
      <StatusBar>
         <Panels>
            <Item0 Text="Ready" />
            <Item1 Text="Records: 0" />
         </Panels>
      </StatusBar>
      <FileMenu Caption="File" />
      <SettingsGroup Caption="Settings" />
      <PathEdit TextHint="Choose a folder" Hint="Archive folder" />
      <TableView>
         <Columns>
            <Item1 Caption="Second" />
         </Columns>
      </TableView>
   </TestForm>
</Lang>
)";

}  // namespace

TEST(LoclQt, AppliesAResourceToARealWindow) {
  vltest::EnsureQApplication();
  TConstList list;
  auto locl = LoadLanguageFromText(kResource, list);
  // Strict mode has to be on before Localize, since that is when unmatched names are recorded.
  locl->SetStrict(true);
  TTestWindow w;
  Localize(*locl, &w.Window);
  EXPECT_TRUE(locl->StrictErrors().empty()) << (locl->StrictErrors().empty() ? "" : locl->StrictErrors()[0]);

  // The resource strings are in the list without Localize having to touch a widget for them.
  EXPECT_EQ(list.Items(7), u"seven");
  EXPECT_EQ(w.Window.windowTitle(), "Test window");
  EXPECT_EQ(w.OkButton->text(), "Apply");
  EXPECT_EQ(w.OkButton2->text(), "Apply");
  EXPECT_EQ(w.OkButton->toolTip(), "Save the settings");
  EXPECT_EQ(w.InfoLabel->text(), "Info");
  EXPECT_EQ(w.ListView->headerItem()->text(0), "Name");
  // The resource has no Item1 for this list, so the middle column keeps its design header.
  EXPECT_EQ(w.ListView->headerItem()->text(1), "c1");
  EXPECT_EQ(w.ListView->headerItem()->text(2), "Date");
  EXPECT_EQ(w.ListView->headerItem()->toolTip(2), "When it came");
  EXPECT_EQ(w.Combo->itemText(0), "Gmail OAuth 2.0");
  EXPECT_EQ(w.Combo->itemText(2), "POP3");
  EXPECT_EQ(w.Combo->count(), 3);
  EXPECT_EQ(w.Memo->toPlainText(), "first\nsecond\nthird\nfourth");
  EXPECT_EQ(w.OpenAction->text(), "Open");
  // An action's Hint goes to its status tip, while a widget's Hint goes to its tool tip.
  EXPECT_EQ(w.OpenAction->statusTip(), "Open a file");
  // A tab page has no caption of its own in Qt, so the text and the hint land on the tab widget at
  // the page's index.
  EXPECT_EQ(w.Tabs->tabText(1), "Password");
  EXPECT_EQ(w.Tabs->tabToolTip(1), "Mailbox password");
  EXPECT_EQ(w.Tabs->tabText(0), "first");
  EXPECT_EQ(w.Panel0->text(), "Ready");
  EXPECT_EQ(w.Panel1->text(), "Records: 0");
  EXPECT_EQ(w.FileMenu->title(), "File");
  EXPECT_EQ(w.SettingsGroup->title(), "Settings");
  EXPECT_EQ(w.PathEdit->placeholderText(), "Choose a folder");
  EXPECT_EQ(w.PathEdit->toolTip(), "Archive folder");
  EXPECT_EQ(w.Model.headerData(1, Qt::Horizontal).toString(), "Second");
  // The engine dies at the end of this test, so the global pointer is cleared first; otherwise
  // later lookups could reach a destroyed object.
  SetGlobalLocl(nullptr);
}

// The same faulty resource is applied twice. The first run is not strict and must still apply
// whatever it can; the second must report every mismatch. As the lists are compared whole, the
// test also shows that the first run recorded nothing.
TEST(LoclQt, UnknownNamesAndWrongKindsAreReportedInStrictModeOnly) {
  vltest::EnsureQApplication();
  TConstList list;
  auto locl = LoadLanguageFromText(
      "<Lang><TestForm Colour=\"red\"><InfoLabel TextHint=\"x\" /><Memo><Items Text=\"a\" /></Memo>"
      "<Combo Caption=\"no such\" /><ProtocolComboBox><Items Text=\"only one\" /></ProtocolComboBox>"
      "<PathEdit ObjectName=\"Renamed\" placeholderText=\"by Qt name\" /></TestForm></Lang>",
      list);
  TTestWindow w;
  Localize(*locl, &w.Window);
  // One line for a list of three replaces entry 0 and leaves the others as they were.
  EXPECT_EQ(w.Combo->itemText(0), "only one");
  EXPECT_EQ(w.Combo->itemText(1), "i1");
  // The object name is a string property in Qt, but the adapter refuses it: names are the keys of
  // the lookup, and a renamed component would no longer match its tag.
  EXPECT_EQ(w.PathEdit->objectName(), "PathEdit");
  EXPECT_EQ(w.PathEdit->placeholderText(), "by Qt name");
  locl->SetStrict(true);
  Localize(*locl, &w.Window);
  // The order is that of the tags in the resource. Properties are joined with a dot and nested
  // components with a backslash. The attribute placeholderText is absent because a Qt property
  // name is accepted beside TextHint.
  const std::vector<std::string> expected = {
      "TestForm.Colour: no string property",
      "TestForm\\InfoLabel.TextHint: no string property",
      "TestForm\\Memo\\Items: no such component or object property",
      "TestForm\\Combo: no such component or object property",
      "TestForm\\ProtocolComboBox\\Items.Text: 1 lines for a list of 3",
      "TestForm\\PathEdit.ObjectName: no string property",
  };
  EXPECT_EQ(locl->StrictErrors(), expected);
  SetGlobalLocl(nullptr);
}

TEST(LoclQt, ADialogUnderTheWindowKeepsItsOwnComponents) {
  // A dialog parented to the window is one of its components, but its buttons belong to the
  // dialog: the window's OkButton tag must not retitle the dialog's OkButton.
  vltest::EnsureQApplication();
  TConstList list;
  auto locl = LoadLanguageFromText(
      "<Lang><TestForm><OkButton Caption=\"Apply\" /><ChildDialog Caption=\"Child title\" /></TestForm>"
      "<ChildDialog><OkButton Caption=\"Close\" /></ChildDialog></Lang>",
      list);
  TTestWindow w;
  auto* dialog = new QDialog(&w.Window);
  dialog->setObjectName("ChildDialog");
  auto* dialogOk = new QPushButton("design", dialog);
  // The same base name as the window's own button, so a search through all descendants of the
  // window would hit it by mistake.
  dialogOk->setObjectName("OkButton");
  auto* popupAction = w.FileMenu->addAction("design");  // a menu is a popup window of its own
  popupAction->setObjectName("OkButton_3");
  Localize(*locl, &w.Window);
  EXPECT_EQ(w.OkButton->text(), "Apply");
  EXPECT_EQ(popupAction->text(), "Apply");  // what sits in a menu still belongs to the window
  // The title comes from the ChildDialog tag inside TestForm, since the dialog is a component of
  // the window.
  EXPECT_EQ(dialog->windowTitle(), "Child title");
  EXPECT_EQ(dialogOk->text(), "design");
  // With the dialog as root the top-level ChildDialog tag applies, and that one does reach its
  // button.
  Localize(*locl, dialog);
  EXPECT_EQ(dialogOk->text(), "Close");
  SetGlobalLocl(nullptr);
}

TEST(LoclQt, LoadLanguageStoresTheCodeAndSelectsTheResource) {
  vltest::EnsureQApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ::setenv("VELSTRAND_REGISTRY_DIR", dir.path().toLocal8Bit().constData(), 1);
  // The stored code lives under this key. The variable set above points the registry at the
  // temporary directory, so the test starts with an empty one and leaves the user's settings
  // alone.
  const std::u16string key = u"Software\\Brantel\\VelstrandFetcher";
  ::setenv("LC_ALL", "uk_UA.UTF-8", 1);
  EXPECT_EQ(ReadLangCode(key), 22);  // nothing stored yet: the system language

  // Each row is a language code, a text number and the text that must come back after loading that
  // language.
  struct {
    int Code;
    int Text;
    std::u16string Expected;
  } cases[] = {
      {9, 803, u"VL-fetcher (Light)"},
      {22, 803, u"ВЛ-завантажувач (Light)"},
      {19, 803, u"ВЛ-загрузчик (Light)"},
      {0x07, 3008, u"&Отмена"},      // any other code: Russian
      {9, 805, u"Путь не задан"},   // not in the English resource: the built-in text
      {9, 2840, u""},               // a station text: the fetcher does not have it
  };
  // Each load makes its engine the global one, refills the text table and stores the code. Even 7,
  // which falls back to Russian texts, is stored as given and not replaced by the code of the
  // fallback.
  for (auto& c : cases) {
    auto locl = LoadLanguage(TVlProgram::Fetcher, c.Code, key);
    EXPECT_EQ(GlobalLocl(), locl.get());
    EXPECT_EQ(ConstText(c.Text), c.Expected) << c.Code << " " << c.Text;
    EXPECT_EQ(ReadLangCode(key), c.Code);
  }
  // Another program with another key: loading it resets the table, so texts of the fetcher do not
  // linger beside those of the station.
  auto station = LoadLanguage(TVlProgram::Station, 9, u"SOFTWARE\\Brantel\\Velstrand");
  EXPECT_EQ(ConstText(45), u"VL-station (Light)");
  EXPECT_EQ(ConstText(3005), u"&Yes");
  EXPECT_EQ(ConstText(803), u"");  // the fetcher's texts are gone with the reset
  // Reads the value directly, with 0 as the default, so a 9 proves that it was written under the
  // name LangCode.
  EXPECT_EQ(GetIntParamFromRegistry(HKEY_CURRENT_USER, u"SOFTWARE\\Brantel\\Velstrand", u"LangCode", 0), 9);
  ::unsetenv("LC_ALL");
  ::unsetenv("VELSTRAND_REGISTRY_DIR");
  SetGlobalLocl(nullptr);
}

// Round trip: the texts of one window are saved as a template, and the file is then applied to a
// second window in strict mode. An empty error list means that whatever the writer puts out, the
// reader accepts.
TEST(LoclQt, TemplateOfAWindowAppliesBackStrictly) {
  vltest::EnsureQApplication();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // The trailing slash matters, as the file name is appended directly to this string.
  const std::string home = dir.path().toStdString() + "/";
  TTestWindow source;
  // These three differ from what the constructor sets, so finding them in the target proves that
  // they came through the file.
  source.Memo->setPlainText("one\ntwo\nthree\nfour");
  source.Combo->setItemText(1, "second");
  source.OpenAction->setToolTip("Opens");
  {
    TLocl files(home);
    files.SetSaveTemplate(true);
    files.AddToTemplate(*MakeLoclNode(&source.Window));
    files.SaveTemplate();  // no language file chosen: "Template.xml"
  }
  TXmlObject saved;
  ASSERT_TRUE(saved.LoadFromFile(home + "Template.xml"));
  TConstList list;
  TLocl locl;
  // The engine is put together by hand here: a text list, an empty language document, then the
  // saved file's content assigned into it.
  locl.SetConstList(&list);
  locl.SetLangXml(std::make_unique<TXmlObject>());
  locl.LangXml().Assign(saved);
  locl.SetStrict(true);
  TTestWindow target;
  Localize(locl, &target.Window);
  EXPECT_EQ(locl.StrictErrors(), std::vector<std::string>{});
  // The line breaks have to survive being written to an attribute and read back.
  EXPECT_EQ(target.Memo->toPlainText(), "one\ntwo\nthree\nfour");
  EXPECT_EQ(target.Combo->itemText(1), "second");
  EXPECT_EQ(target.OpenAction->toolTip(), "Opens");
  // Both windows start with this caption, so it checks that the round trip leaves an unchanged
  // text intact.
  EXPECT_EQ(target.Tabs->tabText(1), "design");
}
