/*
 * Saves and restores window geometry, panel sizes and column widths in sections of an ini file.
 * Saving measures the widget and writes the values; loading passes the present values along as the
 * starting point and applies only what differs from them. Panels go through an adapter chosen by
 * what controls their geometry (splitter, layout or nothing), so the same measure is used in both
 * directions. Load after the widget has its parent and layout, since the adapter is chosen from
 * these.
 */
#include "foundation/widgets/FormState.h"

#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QScreen>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <QWidget>
#include <algorithm>

#include "foundation/IniFile.h"

namespace vl {
namespace {

std::string IniPath(const QString& aFileName) { return QFile::encodeName(aFileName).toStdString(); }

// A view into the string's own UTF-16 buffer, without a copy: it is valid only while aSection
// lives unchanged.
std::u16string_view Name(const QString& aSection) {
  return {reinterpret_cast<const char16_t*>(aSection.utf16()), static_cast<std::size_t>(aSection.size())};
}

TStateRect ToState(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A panel that is its own master: a top-level widget or a child placed by hand.
class TFreePanel : public TPanelStateAdapter {
 public:
  explicit TFreePanel(QWidget* aPanel) : fPanel(aPanel) {}
  TStateRect Current() const override { return ToState(fPanel->geometry()); }
  void Apply(const TStateRect& v, int aFlags) override {
    QRect r = fPanel->geometry();
    if (aFlags & psfWidth) r.setWidth(v.Width);
    if (aFlags & psfHeight) r.setHeight(v.Height);
    // The move functions shift the rectangle and keep its size; setLeft or setTop would move one
    // edge and undo the size set above.
    if (aFlags & psfLeft) r.moveLeft(v.Left);
    if (aFlags & psfTop) r.moveTop(v.Top);
    fPanel->setGeometry(r);
  }

 private:
  QWidget* fPanel;
};

// A panel placed by a layout keeps a restored size as its fixed size in that dimension.
class TLayoutPanel : public TPanelStateAdapter {
 public:
  explicit TLayoutPanel(QWidget* aPanel) : fPanel(aPanel) {}
  TStateRect Current() const override { return ToState(fPanel->geometry()); }
  // Left and Top are ignored because the layout decides the position. A fixed size is needed since
  // the layout would override a plain resize at its next pass.
  void Apply(const TStateRect& v, int aFlags) override {
    if (aFlags & psfWidth) fPanel->setFixedWidth(v.Width);
    if (aFlags & psfHeight) fPanel->setFixedHeight(v.Height);
  }

 private:
  QWidget* fPanel;
};

// A panel in a splitter: its extent along the splitter is its entry in the splitter's sizes.
class TSplitterPanel : public TPanelStateAdapter {
 public:
  TSplitterPanel(QSplitter* aSplitter, QWidget* aPanel) : fSplitter(aSplitter), fPanel(aPanel) {}

  TStateRect Current() const override {
    TStateRect r = ToState(fPanel->geometry());
    const QList<int> sizes = fSplitter->sizes();
    const int i = fSplitter->indexOf(fPanel);
    int total = 0;
    for (int s : sizes) total += s;
    // The splitter's entry replaces the geometry in the one dimension that Apply sets. While the
    // entries add up to 0, before the first layout, the geometry stands.
    if (total > 0 && i >= 0) (Vertical() ? r.Height : r.Width) = sizes[i];
    return r;
  }

  void Apply(const TStateRect& v, int aFlags) override {
    const int flag = Vertical() ? psfHeight : psfWidth;
    // Across its direction the splitter sizes the panel itself, so the other three flags have no
    // effect here.
    if (!(aFlags & flag)) return;
    const int wanted = Vertical() ? v.Height : v.Width;
    const int i = fSplitter->indexOf(fPanel);
    QList<int> sizes = fSplitter->sizes();
    if (i < 0 || i >= sizes.size()) return;
    int total = 0;
    for (int s : sizes) total += s;
    if (total <= 0) {
      // Not laid out yet: share the splitter's present extent among its widgets first, so the
      // restored size is taken in pixels and not as a proportion of nothing.
      total = (Vertical() ? fSplitter->height() : fSplitter->width()) -
              fSplitter->handleWidth() * std::max(0, static_cast<int>(sizes.size()) - 1);
      total = std::max(total, 0);
      const int n = static_cast<int>(sizes.size());
      // The first widgets take the remainder. Three widgets in 110 pixels with handles 5 wide
      // share 110 - 10 = 100 as 34, 33, 33.
      for (int k = 0; k < n; ++k) sizes[k] = total / n + (k < total % n ? 1 : 0);
    }
    // The sum of the sizes stays the same. With {100, 200, 300} and 350 wanted for the middle,
    // give is -150: the first yields 100, the last 50, leaving {0, 350, 250}. With 120 wanted,
    // give is 80 and the first grows to 180.
    const int target = std::clamp(wanted, 0, total);
    int give = sizes[i] - target;  // > 0: neighbours grow, < 0: neighbours shrink
    sizes[i] = target;
    // The nearest neighbours give or take the difference, the one before first.
    std::vector<int> order;
    for (int k = i - 1; k >= 0; --k) order.push_back(k);
    for (int k = i + 1; k < static_cast<int>(sizes.size()); ++k) order.push_back(k);
    for (int k : order) {
      if (give == 0) break;
      if (give > 0) {
        sizes[k] += give;
        give = 0;
      } else {
        // A neighbour yields no more than it has, so no size turns negative. As target is at most
        // total, the neighbours together can cover the whole difference.
        const int take = std::min(sizes[k], -give);
        sizes[k] -= take;
        give += take;
      }
    }
    fSplitter->setSizes(sizes);
  }

 private:
  bool Vertical() const { return fSplitter->orientation() == Qt::Vertical; }
  QSplitter* fSplitter;
  QWidget* fPanel;
};

// Listed by logical index, so the order stays the same when the user drags columns about. A hidden
// column counts as width 0.
std::vector<int> HeaderWidths(const QHeaderView* aHeader) {
  std::vector<int> w;
  for (int i = 0; i < aHeader->count(); ++i) w.push_back(aHeader->sectionSize(i));
  return w;
}

}  // namespace

// The adapter keeps plain pointers to the panel and its splitter and must not outlive them.
std::unique_ptr<TPanelStateAdapter> MakePanelStateAdapter(QWidget* aPanel) {
  QWidget* parent = aPanel->parentWidget();
  if (auto* splitter = qobject_cast<QSplitter*>(parent); splitter && splitter->indexOf(aPanel) >= 0)
    return std::make_unique<TSplitterPanel>(splitter, aPanel);
  if (parent && !aPanel->isWindow() && parent->layout()) {
    // The panel may sit in the parent's layout or in one nested in it.
    QList<QLayout*> pending{parent->layout()};
    // Widgets in a nested layout still have the outer widget as parent, so the tree of layouts is
    // searched level by level. A panel found in none of them is treated as placed by hand.
    while (!pending.isEmpty()) {
      QLayout* l = pending.takeFirst();
      if (l->indexOf(aPanel) >= 0) return std::make_unique<TLayoutPanel>(aPanel);
      for (int k = 0; k < l->count(); ++k)
        if (QLayout* sub = l->itemAt(k)->layout()) pending.push_back(sub);
    }
  }
  return std::make_unique<TFreePanel>(aPanel);
}

std::vector<TStateRect> VisibleScreenAreas() {
  std::vector<TStateRect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  // The primary screen goes first and is skipped in the loop, so it is listed once. Available
  // geometry leaves out space reserved for task bars and docks.
  if (primary) areas.push_back(ToState(primary->availableGeometry()));
  for (QScreen* s : QGuiApplication::screens())
    if (s != primary) areas.push_back(ToState(s->availableGeometry()));
  return areas;
}

void SaveFormState(QWidget* aForm, const QString& aIniFileName, const QString& aSection) {
  TFormStateValues v;
  const Qt::WindowStates st = aForm->windowState();
  QRect r = aForm->geometry();
  if (st & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
    // In these states the geometry is not the one to return to, so the normal geometry is stored.
    // When there is none yet, the present one is kept.
    const QRect normal = aForm->normalGeometry();
    if (normal.isValid()) r = normal;
  }
  v.Rect = ToState(r);
  // Minimized wins when both flags are set, and a full-screen form is stored as normal.
  v.State = (st & Qt::WindowMinimized) ? fsvMinimized : (st & Qt::WindowMaximized) ? fsvMaximized : fsvNormal;
  TIniFile ini(IniPath(aIniFileName));
  WriteFormStateValues(ini, Name(aSection), v);
  ini.UpdateFile();
}

void LoadFormState(QWidget* aForm, const QString& aIniFileName, const QString& aSection) {
  const TIniFile ini(IniPath(aIniFileName));
  TFormStateValues current;
  current.Rect = ToState(aForm->geometry());
  const TFormStateValues v = ReadFormStateValues(ini, Name(aSection), current);
  if (v.State != fsvMaximized && v.Rect != current.Rect) {
    // The screens may have changed since saving, so the stored rectangle is fitted to those
    // present now.
    const TStateRect r = FitRectToScreens(v.Rect, VisibleScreenAreas());
    aForm->setGeometry(r.Left, r.Top, r.Width, r.Height);
  }
  // Both flags are cleared first, so a form that is maximized now returns to normal when the
  // stored state says so; other flags stay as they are.
  const Qt::WindowStates st = aForm->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
  if (v.State == fsvMinimized) {
    // Only this branch shows the form; in the others the caller does.
    aForm->show();
    aForm->setWindowState(st | Qt::WindowMinimized);
  } else {
    aForm->setWindowState(v.State == fsvMaximized ? st | Qt::WindowMaximized : st);
  }
}

void SavePanelState(QWidget* aPanel, const QString& aIniFileName, const QString& aSection, int aFlags) {
  TIniFile ini(IniPath(aIniFileName));
  WritePanelStateValues(ini, Name(aSection), aFlags, MakePanelStateAdapter(aPanel)->Current());
  ini.UpdateFile();
}

void LoadPanelState(QWidget* aPanel, const QString& aIniFileName, const QString& aSection, int aFlags) {
  const TIniFile ini(IniPath(aIniFileName));
  auto adapter = MakePanelStateAdapter(aPanel);
  const TStateRect current = adapter->Current();
  const TStateRect v = ReadPanelStateValues(ini, Name(aSection), aFlags, current);
  // Only differing values are flagged. A stored width of 240 against 200 now, with the rest equal,
  // sets psfWidth alone, so a panel in a layout does not get its height fixed as well.
  int changed = 0;
  if (v.Width != current.Width) changed |= psfWidth;
  if (v.Height != current.Height) changed |= psfHeight;
  if (v.Left != current.Left) changed |= psfLeft;
  if (v.Top != current.Top) changed |= psfTop;
  if (changed) adapter->Apply(v, changed);
}

void SaveListViewColumns(const QHeaderView* aHeader, const QString& aIniFileName, const QString& aSection) {
  TIniFile ini(IniPath(aIniFileName));
  WriteColumnWidths(ini, Name(aSection), HeaderWidths(aHeader));
  ini.UpdateFile();
}

void LoadListViewColumns(QHeaderView* aHeader, const QString& aIniFileName, const QString& aSection) {
  const TIniFile ini(IniPath(aIniFileName));
  const std::vector<int> current = HeaderWidths(aHeader);
  const std::vector<int> w = ReadColumnWidths(ini, Name(aSection), current);
  // Both lists are indexed by logical column, so w must not be longer than current. Unchanged
  // columns are left alone and cause no resize signals.
  for (std::size_t i = 0; i < w.size(); ++i)
    if (w[i] != current[i]) aHeader->resizeSection(static_cast<int>(i), w[i]);
}

void SaveListViewColumns(const QTreeView* aView, const QString& aIniFileName, const QString& aSection) {
  SaveListViewColumns(aView->header(), aIniFileName, aSection);
}
void LoadListViewColumns(QTreeView* aView, const QString& aIniFileName, const QString& aSection) {
  LoadListViewColumns(aView->header(), aIniFileName, aSection);
}
// For a table only the column widths are kept; the vertical header with the row heights is not
// touched.
void SaveListViewColumns(const QTableView* aView, const QString& aIniFileName, const QString& aSection) {
  SaveListViewColumns(aView->horizontalHeader(), aIniFileName, aSection);
}
void LoadListViewColumns(QTableView* aView, const QString& aIniFileName, const QString& aSection) {
  LoadListViewColumns(aView->horizontalHeader(), aIniFileName, aSection);
}

}  // namespace vl
