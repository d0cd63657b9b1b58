#pragma once
// Saves and restores the layout of a window, of a panel and of the columns of a list view in a
// section of an INI file (foundation/IniFile.h; values in foundation/FormState.h). Each call
// opens the file, reads or writes, and closes it; a missing file or value leaves the current
// layout. Save routines raise EIniFileError when the file cannot be written.
//
// Window rectangles are the client area in desktop coordinates (QWidget::geometry); a window
// that is maximized or minimized saves its restored (normal) rectangle. A restored window is
// brought onto a visible screen; sizes of 0 or less are ignored.
//
// Panels are reached through a small adapter chosen by where the panel sits:
// - in a QSplitter: its extent along the splitter (height in a vertical splitter, width in a
//   horizontal one) is the splitter's size entry; the neighbours give or take the difference;
//   the other dimension and the position belong to the splitter and are not applied;
// - under a layout: a restored width or height becomes the panel's fixed width or height (as an
//   aligned panel keeps its height while the window resizes); the position belongs to the
//   layout and is not applied;
// - otherwise (a free child or a top-level widget): its geometry.
// Saving always writes the panel's current values for the flags given.

#include <QString>
#include <memory>

#include "foundation/FormState.h"

class QHeaderView;
class QTableView;
class QTreeView;
class QWidget;

namespace vl {

void SaveFormState(QWidget* aForm, const QString& aIniFileName, const QString& aSection);
void LoadFormState(QWidget* aForm, const QString& aIniFileName, const QString& aSection);

// aFlags: TPanelStateFlag mask (1 width, 2 height, 4 left, 8 top).
void SavePanelState(QWidget* aPanel, const QString& aIniFileName, const QString& aSection, int aFlags);
void LoadPanelState(QWidget* aPanel, const QString& aIniFileName, const QString& aSection, int aFlags);

// Column widths of a list view's header (Column0, Column1, ...). A header with more columns than
// saved values keeps the widths of the unsaved columns.
void SaveListViewColumns(const QHeaderView* aHeader, const QString& aIniFileName, const QString& aSection);
void LoadListViewColumns(QHeaderView* aHeader, const QString& aIniFileName, const QString& aSection);
void SaveListViewColumns(const QTreeView* aView, const QString& aIniFileName, const QString& aSection);
void LoadListViewColumns(QTreeView* aView, const QString& aIniFileName, const QString& aSection);
void SaveListViewColumns(const QTableView* aView, const QString& aIniFileName, const QString& aSection);
void LoadListViewColumns(QTableView* aView, const QString& aIniFileName, const QString& aSection);

// The panel adapter (see above), exposed for callers that keep a panel's values elsewhere.
class TPanelStateAdapter {
 public:
  virtual ~TPanelStateAdapter() = default;
  // The panel's current size and position.
  virtual TStateRect Current() const = 0;
  // Applies the values whose flag is in aFlags (sizes already checked to be above 0).
  virtual void Apply(const TStateRect& aValues, int aFlags) = 0;
};
std::unique_ptr<TPanelStateAdapter> MakePanelStateAdapter(QWidget* aPanel);

// The available areas of the screens, the primary first (input of FitRectToScreens).
std::vector<TStateRect> VisibleScreenAreas();

}  // namespace vl
