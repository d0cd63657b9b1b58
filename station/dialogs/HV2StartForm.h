#pragma once
// TStartForm: the start page for reading studies, with the list of archive folders. It belongs to
// the older product's view mode and is shown only there (the station never shows it); the main
// window shows it modally at start-up when ShowKvfReaderStartWindow is True or there is no
// archive, and goes on only on Accepted.
//
// The page reads the archive list and edits it through TStartPageArchives: the list's folders and
// selection, and the archive manager's New, Edit and Delete (folder picker, confirmation, the
// list saved after each change), so both windows edit the list the same way.
//
// Next selects the focused row's archive and closes with Accepted while the list holds an
// archive; with an empty list it shows text 25 ("You must add at least one directory") under
// text 20 with one Ok button and stays open. Cancel closes with Rejected. The check box "Do not
// show this window the next time" (hidden) writes ShowKvfReaderStartWindow := not checked.
//
// Object names (section "StartForm"): ArchiveListView (one column "Directory"), ToolBar,
// actArchNew, actArchEdit, actArchDel, NextBtn, CancelBtn, DontShowStartWindowCheckBox,
// HeadingLabel, Step1Label ... Step6Label.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QToolBar;
class QTreeWidget;
class QAction;

namespace vl {

inline constexpr const char16_t* cStationKey = u"SOFTWARE\\Brantel\\Velstrand";
inline constexpr const char16_t* cShowKvfReaderStartWindow = u"ShowKvfReaderStartWindow";

// The archive list as the start page sees it.
class TStartPageArchives {
 public:
  virtual ~TStartPageArchives() = default;
  virtual int Count() const = 0;
  virtual QString Path(int aIndex) const = 0;
  // The selected archive's index; -1: none (all archives).
  virtual int SelectedIndex() const = 0;
  virtual void Select(int aIndex) = 0;
  // The archive manager's editing steps. Each returns the row to focus afterwards, or nothing
  // when the user cancelled and the list is unchanged.
  virtual std::optional<int> NewArchive(QWidget* aOwner) = 0;
  virtual std::optional<int> EditArchive(QWidget* aOwner, int aIndex) = 0;
  virtual std::optional<int> DeleteArchive(QWidget* aOwner, int aIndex) = 0;
};

// A fixed list of folders that cannot be edited: what the page shows in previews of the window.
class TFixedStartPageArchives : public TStartPageArchives {
 public:
  explicit TFixedStartPageArchives(QStringList aPaths = {}, int aSelected = -1)
      : fPaths(std::move(aPaths)), fSelected(aSelected) {}
  int Count() const override { return static_cast<int>(fPaths.size()); }
  QString Path(int aIndex) const override { return fPaths.value(aIndex); }
  int SelectedIndex() const override { return fSelected; }
  void Select(int aIndex) override { fSelected = aIndex; }
  std::optional<int> NewArchive(QWidget*) override { return std::nullopt; }
  std::optional<int> EditArchive(QWidget*, int) override { return std::nullopt; }
  std::optional<int> DeleteArchive(QWidget*, int) override { return std::nullopt; }

 private:
  QStringList fPaths;
  int fSelected;
};

class TStartForm : public QDialog {
  Q_OBJECT
 public:
  // aArchives must outlive the page.
  explicit TStartForm(TStartPageArchives& aArchives, QWidget* aOwner = nullptr);

  // Fills the list from the archives and focuses row aFocus (none when outside the list).
  void FillList(int aFocus);
  int FocusedRow() const;

  void NextBtnClick();
  void DontShowStartWindowCheckBoxClick();
  void ArchNewExecute();
  void ArchEditExecute();
  void ArchDelExecute();

 private:
  void UpdateActions();

  TStartPageArchives& fArchives;
  int fSelIndex = -1;
  QTreeWidget* ArchiveListView = nullptr;
  QToolBar* ToolBar = nullptr;
  QAction* actArchNew = nullptr;
  QAction* actArchEdit = nullptr;
  QAction* actArchDel = nullptr;
  QPushButton* NextBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QCheckBox* DontShowStartWindowCheckBox = nullptr;
  QLabel* HeadingLabel = nullptr;
};

}  // namespace vl
