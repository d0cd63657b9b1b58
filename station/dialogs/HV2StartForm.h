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
// TArchiveListStartPage is the page's view of the station's archive list (GlobalArchiveDefList()
// in the station): its editing steps are the archive manager's (TArchiveDefEditor), with the
// refusal texts of the page. F1 opens the help page of the window (context 8200).
//
// Object names (section "StartForm"): ArchiveListView (one column "Directory"), ToolBar,
// actArchNew, actArchEdit, actArchDel, NextBtn, CancelBtn, DontShowStartWindowCheckBox,
// HeadingLabel, Step1Label ... Step6Label; the window's properties DuplicateText and
// CreateFailedText hold the two refusal messages of New and Edit ("%s" stands for the folder).

#include <QDialog>
#include <QString>
#include <QStringList>
#include <optional>

#include "station/dialogs/ArchiveDefEditing.h"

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
  // Whether Edit and Delete may work on the row (the archive manager keeps Edit off the fetcher's
  // folders).
  virtual bool CanEdit(int aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  virtual bool CanDelete(int aIndex) const { return aIndex >= 0 && aIndex < Count(); }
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

// The station's archive list as the start page sees it, edited the archive manager's way. The
// refusal texts are the page's (its properties DuplicateText and CreateFailedText) when the
// owner given to a step has them.
class TArchiveListStartPage : public TStartPageArchives {
 public:
  // aList must outlive the object.
  explicit TArchiveListStartPage(ThvArchiveDefList& aList);
  int Count() const override;
  QString Path(int aIndex) const override;
  int SelectedIndex() const override;
  void Select(int aIndex) override;
  bool CanEdit(int aIndex) const override { return fEditor.CanEdit(aIndex); }
  bool CanDelete(int aIndex) const override { return fEditor.CanDelete(aIndex); }
  std::optional<int> NewArchive(QWidget* aOwner) override;
  std::optional<int> EditArchive(QWidget* aOwner, int aIndex) override;
  std::optional<int> DeleteArchive(QWidget* aOwner, int aIndex) override;
  // The picker and the messages of the steps (tests answer them).
  TArchiveDefEditor& Editor() { return fEditor; }

 private:
  void TakeTexts(QWidget* aOwner);
  ThvArchiveDefList& fList;
  TArchiveDefEditor fEditor;
};

class TStartForm : public QDialog {
  Q_OBJECT
  Q_PROPERTY(QString DuplicateText MEMBER fDuplicateText)
  Q_PROPERTY(QString CreateFailedText MEMBER fCreateFailedText)
 public:
  static constexpr int cHelpContext = 8200;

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
  QString fDuplicateText;
  QString fCreateFailedText;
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

// The start page while the main window shows it (a language applied meanwhile reaches it too);
// null otherwise.
TStartForm* StartForm();
void SetStartForm(TStartForm* aForm);

}  // namespace vl
