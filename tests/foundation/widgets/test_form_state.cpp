// Window, panel and list-view layouts saved to and restored from an INI file, on real widgets
// (offscreen platform).

#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/widgets/FormState.h"
#include "WidgetTestApp.h"

namespace fs = std::filesystem;

namespace {

// Checks the saving and loading of window, panel and column layouts in both directions: a save is
// compared with the INI file line by line, and a load with the geometry the widget ends up with.
// Each test has its own temporary directory, and the file in it does not exist until a save or
// WriteIni creates it. Files are written by hand where a test needs missing, zero or oversized
// values. Window states and layouts settle through the event loop, so tests that depend on them
// wait before they compare.
class FormStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vltest::EnsureQApplication();
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string,
    // and the directory name is read from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "vl_formstate_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    fDir = tmpl;
    fIni = QString::fromStdString((fDir / "config.ini").string());
  }
  void TearDown() override { fs::remove_all(fDir); }

  // Keeps blank lines, so the empty line between two sections shows up in comparisons. A missing
  // file gives an empty list.
  std::vector<std::string> IniLines() const {
    std::ifstream in(fIni.toStdString());
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  // Replaces the whole file. The temporary stream is closed at the end of the statement, so the
  // text is on disk before the next load.
  void WriteIni(const std::string& aText) const { std::ofstream(fIni.toStdString()) << aText; }

  fs::path fDir;
  QString fIni;
};

// The area left for windows, without panels or task bars; restored windows are expected to stay
// inside it.
QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }

TEST_F(FormStateTest, NormalWindowRoundTrip) {
  QWidget w;
  w.setGeometry(30, 40, 320, 200);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  vl::SaveFormState(&w, fIni, "ArchiveForm");
  EXPECT_EQ(IniLines(), (std::vector<std::string>{"[ArchiveForm]", "Width=320", "Height=200", "Left=30", "Top=40",
                                                   "State=0"}));
  QWidget other;
  other.setGeometry(0, 0, 100, 100);
  // The section was saved as "ArchiveForm"; asking for it in lower case shows that the lookup
  // ignores case.
  vl::LoadFormState(&other, fIni, "archiveform");
  EXPECT_EQ(other.geometry(), QRect(30, 40, 320, 200));
  EXPECT_EQ(other.windowState(), Qt::WindowNoState);
  // Loading a normal state leaves the window hidden for its owner to show; only the minimized
  // state below shows it.
  EXPECT_FALSE(other.isVisible());
}

TEST_F(FormStateTest, MaximizedWindowSavesRestoredRectAndLoadsWithoutMoving) {
  QWidget w;
  w.setGeometry(30, 40, 320, 200);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.setWindowState(Qt::WindowMaximized);
  // The new geometry arrives through events. Saving earlier would prove nothing, because the
  // current and the restored rectangle would still be the same.
  QTRY_VERIFY(w.geometry() != QRect(30, 40, 320, 200));
  vl::SaveFormState(&w, fIni, "ArchiveForm");
  EXPECT_EQ(IniLines(), (std::vector<std::string>{"[ArchiveForm]", "Width=320", "Height=200", "Left=30", "Top=40",
                                                   "State=2"}));

  QWidget other;
  other.setGeometry(50, 60, 300, 250);  // design-time rectangle
  // With State=2 only the state is taken. The saved 30, 40, 320, 200 is not applied, so the
  // rectangle set above remains the one to go back to when the window is no longer maximized.
  vl::LoadFormState(&other, fIni, "ArchiveForm");
  EXPECT_TRUE(other.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(other.geometry(), QRect(50, 60, 300, 250));  // not moved before it is shown
  other.show();
  QTRY_VERIFY(other.isMaximized());
  other.setWindowState(Qt::WindowNoState);
  QTRY_COMPARE(other.geometry(), QRect(50, 60, 300, 250));
}

TEST_F(FormStateTest, MinimizedWindowSavesStateOneAndLoadsShownMinimized) {
  QWidget w;
  w.setGeometry(30, 40, 320, 200);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.setWindowState(Qt::WindowMinimized);
  QTRY_VERIFY(w.isMinimized());
  vl::SaveFormState(&w, fIni, "F");
  EXPECT_EQ(IniLines(), (std::vector<std::string>{"[F]", "Width=320", "Height=200", "Left=30", "Top=40", "State=1"}));

  QWidget other;
  vl::LoadFormState(&other, fIni, "F");
  EXPECT_TRUE(other.isVisible());
  EXPECT_TRUE(other.isMinimized());
  // The saved size goes to the rectangle used after restoring, since the window itself is
  // minimized.
  EXPECT_EQ(other.normalGeometry().size(), QSize(320, 200));
}

TEST_F(FormStateTest, RestoredWindowLandsOnAVisibleScreenAndBadSizesAreIgnored) {
  const QRect s = Screen();
  // Position and size are corrected separately. On a screen from 0 with width 800, right() is 799,
  // so Left=5799 is pulled back to 799 + 1 - 300 = 500. Sizes of 0 or -1 keep the widget's 111 by
  // 99 while Left and Top still apply, an oversized window shrinks to the screen, and an empty
  // file changes nothing.
  struct Case {
    std::string ini;
    QRect expected;
  } cases[] = {
      {"[F]\nWidth=300\nHeight=200\nLeft=" + std::to_string(s.right() + 5000) + "\nTop=10\n",
       QRect(s.right() + 1 - 300, 10, 300, 200)},
      {"[F]\nWidth=300\nHeight=200\nLeft=10\nTop=-5000\n", QRect(10, s.top(), 300, 200)},
      {"[F]\nWidth=0\nHeight=-1\nLeft=7\nTop=8\n", QRect(7, 8, 111, 99)},
      {"[F]\nWidth=100000\nHeight=100000\nLeft=0\nTop=0\n", s},
      {"", QRect(1, 2, 111, 99)},
  };
  for (const auto& c : cases) {
    WriteIni(c.ini);
    // A new widget for each case, with a starting rectangle that shows which values the load left
    // alone.
    QWidget w;
    w.setGeometry(1, 2, 111, 99);
    vl::LoadFormState(&w, fIni, "F");
    EXPECT_EQ(w.geometry(), c.expected) << c.ini;
  }
}

TEST_F(FormStateTest, FreePanelMaskThreeSavedFifteenLoaded) {
  QWidget parent;
  parent.resize(600, 500);
  // No layout manages this panel, so all four of its values can be restored.
  auto* panel = new QWidget(&parent);
  panel->setGeometry(10, 20, 200, 150);
  // The mask decides which keys are written: only width and height here, so the section has no
  // Left or Top.
  vl::SavePanelState(panel, fIni, "BottomPanel", vl::psfWidth | vl::psfHeight);
  EXPECT_EQ(IniLines(), (std::vector<std::string>{"[BottomPanel]", "Width=200", "Height=150"}));

  panel->setGeometry(70, 80, 50, 60);
  // All four values are asked for, but the section has only two; the missing Left and Top leave
  // the panel at 70, 80.
  vl::LoadPanelState(panel, fIni, "BottomPanel", 15);
  EXPECT_EQ(panel->geometry(), QRect(70, 80, 200, 150));

  vl::SavePanelState(panel, fIni, "P2", 15);
  EXPECT_EQ(IniLines(), (std::vector<std::string>{"[BottomPanel]", "Width=200", "Height=150", "", "[P2]",
                                                   "Width=200", "Height=150", "Left=70", "Top=80"}));
  panel->setGeometry(0, 0, 10, 10);
  // P2 holds all four values, yet only the masked ones are taken: left becomes 70 and height 150,
  // while top 0 and width 10 stay.
  vl::LoadPanelState(panel, fIni, "P2", vl::psfLeft | vl::psfHeight);
  EXPECT_EQ(panel->geometry(), QRect(70, 0, 10, 150));
}

TEST_F(FormStateTest, PanelUnderLayoutKeepsRestoredHeight) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* top = new QWidget;
  auto* bottom = new QWidget;
  bottom->setObjectName("BottomPanel");
  layout->addWidget(top);
  layout->addWidget(bottom);
  window.resize(400, 600);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Width and Top are in the file but not in the mask below. Left is in both, yet the layout still
  // decides the position.
  WriteIni("[BottomPanel]\nWidth=10\nHeight=180\nLeft=300\nTop=300\n");
  vl::LoadPanelState(bottom, fIni, "BottomPanel", vl::psfHeight | vl::psfLeft);
  QTRY_COMPARE(bottom->height(), 180);
  window.resize(400, 700);  // a window resize leaves the restored height alone
  QTRY_COMPARE(window.height(), 700);
  // Lets the layout finish its work for the new window size; checking earlier could see the old
  // height and pass for the wrong reason.
  QCoreApplication::processEvents();
  EXPECT_EQ(bottom->height(), 180);
  EXPECT_EQ(bottom->width(), top->width());  // width not in the mask, position owned by the layout
  EXPECT_LT(bottom->x(), 300);

  vl::SavePanelState(bottom, fIni, "Saved", vl::psfHeight);
  EXPECT_EQ(IniLines().back(), "Height=180");
}

TEST_F(FormStateTest, PanelInSplitterTakesItsExtentFromTheNeighbour) {
  QSplitter splitter(Qt::Vertical);
  auto* list = new QWidget;
  auto* bottom = new QWidget;
  splitter.addWidget(list);
  splitter.addWidget(bottom);
  splitter.setHandleWidth(4);
  // With the 4 pixel handle, 600 of the 604 are left for the two widgets, so a bottom height of
  // 150 leaves 450 for the list.
  splitter.resize(300, 604);
  splitter.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));

  WriteIni("[BottomPanel]\nHeight=150\nWidth=20\n");
  vl::LoadPanelState(bottom, fIni, "BottomPanel", vl::psfHeight | vl::psfWidth);
  EXPECT_EQ(splitter.sizes(), (QList<int>{450, 150}));
  QTRY_COMPARE(bottom->height(), 150);
  EXPECT_EQ(bottom->width(), 300);  // the splitter owns the width

  // A saved height larger than the splitter is limited to it.
  WriteIni("[BottomPanel]\nHeight=5000\n");
  vl::LoadPanelState(bottom, fIni, "BottomPanel", vl::psfHeight);
  EXPECT_EQ(splitter.sizes().value(0), 0);

  // 400 and 200 add up to the 600 available, so the splitter takes them as they are and the save
  // must write 200.
  splitter.setSizes({400, 200});
  vl::SavePanelState(bottom, fIni, "Saved", vl::psfHeight);
  EXPECT_EQ(IniLines().back(), "Height=200");
}

TEST_F(FormStateTest, SplitterNotYetShownTakesPixelsNotProportions) {
  QSplitter splitter(Qt::Vertical);
  auto* list = new QWidget;
  auto* bottom = new QWidget;
  splitter.addWidget(list);
  splitter.addWidget(bottom);
  splitter.setHandleWidth(4);
  splitter.resize(300, 604);
  WriteIni("[BottomPanel]\nHeight=150\n");
  // Loaded before the splitter has been shown. The sizes handed over must already add up to 600,
  // because a splitter scales sizes that do not fit its length, and the bottom would then not get
  // its 150.
  vl::LoadPanelState(bottom, fIni, "BottomPanel", vl::psfHeight);
  splitter.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&splitter));
  EXPECT_EQ(splitter.sizes(), (QList<int>{450, 150}));
}

TEST_F(FormStateTest, ListViewColumnsMoreColumnsThanSavedValues) {
  QStandardItemModel model(0, 5);
  QTreeView view;
  view.setModel(&model);
  // Otherwise the last column would be stretched to fill the view and its width of 30 could not be
  // compared.
  view.header()->setStretchLastSection(false);
  const int widths[] = {120, 80, 60, 40, 30};
  for (int i = 0; i < 5; ++i) view.header()->resizeSection(i, widths[i]);

  // Column1=0 is not taken as a width, so that column keeps 80; columns 3 and 4 have no saved
  // value and keep 40 and 30.
  WriteIni("[InvList]\nColumn0=200\nColumn1=0\nColumn2=75\n");
  vl::LoadListViewColumns(&view, fIni, "InvList");
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(view.header()->sectionSize(i));
  EXPECT_EQ(got, (std::vector<int>{200, 80, 75, 40, 30}));

  // Writes the widths in use, so the section now has 80 in place of the 0 and gains the two
  // columns it lacked.
  vl::SaveListViewColumns(&view, fIni, "InvList");
  EXPECT_EQ(IniLines(), (std::vector<std::string>{"[InvList]", "Column0=200", "Column1=80", "Column2=75",
                                                   "Column3=40", "Column4=30"}));
}

TEST_F(FormStateTest, MissingFileChangesNothing) {
  QWidget w;
  w.setGeometry(5, 6, 200, 100);
  auto* panel = new QWidget(&w);
  panel->setGeometry(1, 2, 30, 40);
  QStandardItemModel model(0, 2);
  QTreeView view;
  view.setModel(&model);
  // A width set on purpose, so a load that reset the column to its default would be noticed.
  view.header()->resizeSection(0, 77);
  vl::LoadFormState(&w, fIni, "F");
  vl::LoadPanelState(panel, fIni, "P", 15);
  vl::LoadListViewColumns(&view, fIni, "L");
  EXPECT_EQ(w.geometry(), QRect(5, 6, 200, 100));
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(panel->geometry(), QRect(1, 2, 30, 40));
  EXPECT_EQ(view.header()->sectionSize(0), 77);
  // Loading must not create the file either.
  EXPECT_FALSE(fs::exists(fIni.toStdString()));
}

}  // namespace
