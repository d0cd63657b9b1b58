/*
 * Lets the language engine walk and rewrite a live Qt window through the ILoclObject interface.
 * Localize wraps the window in a node, which lists its named descendants as further nodes, maps
 * names such as Caption, Hint and Text onto the fitting Qt setter, and hands out sub-objects for
 * lines, items, header columns and status panels. The adapters watch their widgets through
 * QPointer without owning them and read the current state on each call, so an index is good only
 * while the widget's contents stay the same.
 */
#include "LoclQt.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <optional>

namespace vl {

namespace {

// The length is passed explicitly because a string view need not end in a null character.
QString Q(std::u16string_view s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// Property name comparison without regard to ASCII case.
bool Is(std::u16string_view aName, const char* aAscii) {
  // Widens char by char, which is correct only for ASCII literals.
  const std::u16string ascii(aAscii, aAscii + std::char_traits<char>::length(aAscii));
  return SameXmlName(aName, ascii);
}

// The tab widget and index when aWidget is a page of a QTabWidget.
QTabWidget* TabOf(QWidget* aWidget, int& aIndex) {
  // QTabWidget keeps its pages in an internal QStackedWidget, so a page's parent is that stack and
  // its grandparent the tab widget. A page of a free-standing QStackedWidget fails the second cast
  // and is treated as an ordinary widget.
  QWidget* stack = aWidget->parentWidget();
  if (!qobject_cast<QStackedWidget*>(stack)) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (!tabs) return nullptr;
  aIndex = tabs->indexOf(aWidget);
  return aIndex >= 0 ? tabs : nullptr;
}

// Writes a QString Qt property found by name without regard to case. The component name is
// never written: a language file must not rename what later lookups find by name.
bool SetQtStringProperty(QObject* aObject, std::u16string_view aName, const QString& aValue) {
  const QMetaObject* meta = aObject->metaObject();
  const QString name = Q(aName);
  if (name.compare(QLatin1String("objectName"), Qt::CaseInsensitive) == 0) return false;
  for (int i = 0; i < meta->propertyCount(); ++i) {
    QMetaProperty p = meta->property(i);
    // The first property whose name matches decides the outcome: if it is not a QString or is
    // read-only, the search ends with false.
    if (QString::fromLatin1(p.name()).compare(name, Qt::CaseInsensitive) != 0) continue;
    if (p.metaType().id() != QMetaType::QString || !p.isWritable()) return false;
    return p.write(aObject, aValue);
  }
  return false;
}

// Lines of a text edit.
class TTextEditLines : public ILoclObject {
 public:
  explicit TTextEditLines(QWidget* aEdit) : fEdit(aEdit) {}
  TKind Kind() const override { return TKind::Strings; }
  bool SetStrProp(std::u16string_view, const std::u16string&) override { return false; }
  std::u16string GetText() const override { return Text().toStdU16String(); }
  int LineCount() const override {
    const QString t = Text();
    // Splitting an empty string yields one empty element, so without this test an empty edit would
    // report one line.
    if (t.isEmpty()) return 0;
    return static_cast<int>(t.split('\n').size());
  }
  // Replaces one line by rebuilding the whole text, since the edits are written here only as a
  // whole. It goes back as plain text, so character formatting in a QTextEdit is lost. A newline
  // inside aText adds a line and shifts the indexes after it.
  void SetLine(int aIndex, const std::u16string& aText) override {
    QStringList lines = Text().split('\n');
    if (aIndex < 0 || aIndex >= lines.size()) return;
    lines[aIndex] = Q(aText);
    const QString joined = lines.join('\n');
    if (auto* p = qobject_cast<QPlainTextEdit*>(fEdit))
      p->setPlainText(joined);
    else if (auto* t = qobject_cast<QTextEdit*>(fEdit))
      t->setPlainText(joined);
  }

 private:
  QString Text() const {
    if (auto* p = qobject_cast<QPlainTextEdit*>(fEdit)) return p->toPlainText();
    if (auto* t = qobject_cast<QTextEdit*>(fEdit)) return t->toPlainText();
    return {};
  }
  // Becomes null when the widget is destroyed; the casts in Text() then fail and the text reads as
  // empty.
  QPointer<QWidget> fEdit;
};

// Item texts of a combo box or list widget.
class TItemTexts : public ILoclObject {
 public:
  explicit TItemTexts(QWidget* aWidget) : fWidget(aWidget) {}
  TKind Kind() const override { return TKind::Strings; }
  bool SetStrProp(std::u16string_view, const std::u16string&) override { return false; }
  std::u16string GetText() const override {
    QStringList texts;
    for (int i = 0; i < LineCount(); ++i) {
      if (auto* c = qobject_cast<QComboBox*>(fWidget)) texts << c->itemText(i);
      else if (auto* l = qobject_cast<QListWidget*>(fWidget)) texts << l->item(i)->text();
    }
    // Items are joined with CR LF, unlike the text edits above, whose lines are separated by a
    // bare LF.
    return texts.join("\r\n").toStdU16String();
  }
  int LineCount() const override {
    if (auto* c = qobject_cast<QComboBox*>(fWidget)) return c->count();
    if (auto* l = qobject_cast<QListWidget*>(fWidget)) return l->count();
    return 0;
  }
  void SetLine(int aIndex, const std::u16string& aText) override {
    if (auto* c = qobject_cast<QComboBox*>(fWidget))
      c->setItemText(aIndex, Q(aText));
    else if (auto* l = qobject_cast<QListWidget*>(fWidget))
      l->item(aIndex)->setText(Q(aText));
  }

 private:
  QPointer<QWidget> fWidget;
};

// One header column of an item view.
class THeaderColumn : public ILoclObject {
 public:
  THeaderColumn(QAbstractItemView* aView, int aColumn) : fView(aView), fColumn(aColumn) {}
  // Only the caption can be read back; a hint can be written through SetStrProp but reads as
  // nullopt.
  std::optional<std::u16string> GetStrProp(std::u16string_view aName) const override {
    if (!fView || !Is(aName, "Caption")) return std::nullopt;
    if (auto* tree = qobject_cast<QTreeWidget*>(fView)) return tree->headerItem()->text(fColumn).toStdU16String();
    QAbstractItemModel* model = fView->model();
    if (!model) return std::nullopt;
    // For a QTableWidget column without a header item the model supplies the section number, so
    // column 0 reads as "1".
    return model->headerData(fColumn, Qt::Horizontal).toString().toStdU16String();
  }
  bool SetStrProp(std::u16string_view aName, const std::u16string& aValue) override {
    int role;
    if (Is(aName, "Caption"))
      role = Qt::DisplayRole;
    else if (Is(aName, "Hint"))
      role = Qt::ToolTipRole;
    else
      return false;
    if (auto* tree = qobject_cast<QTreeWidget*>(fView)) {
      tree->headerItem()->setData(fColumn, role, Q(aValue));
      return true;
    }
    if (auto* table = qobject_cast<QTableWidget*>(fView)) {
      QTableWidgetItem* item = table->horizontalHeaderItem(fColumn);
      // A QTableWidget has no header item for a column until one is set; the table takes ownership
      // of the new one.
      if (!item) {
        item = new QTableWidgetItem;
        table->setHorizontalHeaderItem(fColumn, item);
      }
      item->setData(role, Q(aValue));
      return true;
    }
    QAbstractItemModel* model = fView->model();
    // Success depends on the model: the base QAbstractItemModel refuses header writes and returns
    // false.
    return model && model->setHeaderData(fColumn, Qt::Horizontal, Q(aValue), role);
  }

 private:
  QPointer<QAbstractItemView> fView;
  int fColumn;
};

// Presents the columns of a view as a collection. Each call to Item makes a fresh THeaderColumn
// that stores just the view and the column number, so it follows the position and not a particular
// column if columns are moved or removed in the model.
class THeaderColumns : public ILoclObject {
 public:
  explicit THeaderColumns(QAbstractItemView* aView) : fView(aView) {}
  TKind Kind() const override { return TKind::Collection; }
  bool SetStrProp(std::u16string_view, const std::u16string&) override { return false; }
  int ItemCount() const override {
    if (!fView) return 0;
    if (auto* tree = qobject_cast<QTreeWidget*>(fView)) return tree->columnCount();
    return fView->model() ? fView->model()->columnCount() : 0;
  }
  TLoclObjectPtr Item(int aIndex) override { return std::make_shared<THeaderColumn>(fView, aIndex); }

 private:
  QPointer<QAbstractItemView> fView;
};

// The label widgets of a status bar, left to right.
class TStatusPanels : public ILoclObject {
 public:
  explicit TStatusPanels(QStatusBar* aBar) : fBar(aBar) {}
  TKind Kind() const override { return TKind::Collection; }
  bool SetStrProp(std::u16string_view, const std::u16string&) override { return false; }
  int ItemCount() const override { return static_cast<int>(Panels().size()); }
  // value() gives a null pointer for an index out of range, which MakeLoclNode turns into a null
  // node.
  TLoclObjectPtr Item(int aIndex) override { return MakeLoclNode(Panels().value(aIndex)); }

 private:
  QList<QLabel*> Panels() const {
    if (!fBar) return {};
    // Only direct children count; a label nested inside another widget of the bar is no panel and
    // does not shift the numbering.
    QList<QLabel*> labels = fBar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    // Ordering by x makes the index follow the screen and not the order of creation. Labels with
    // equal x, as before the first layout, keep their child order because the sort is stable.
    std::stable_sort(labels.begin(), labels.end(), [](QLabel* a, QLabel* b) { return a->x() < b->x(); });
    return labels;
  }
  QPointer<QStatusBar> fBar;
};

// A widget, action or other QObject: a component when it has an objectName.
class TQtNode : public ILoclObject {
 public:
  explicit TQtNode(QObject* aObject) : fObject(aObject) {}

  std::u16string Name() const override { return fObject ? fObject->objectName().toStdU16String() : std::u16string(); }

  std::vector<TLoclObjectPtr> OwnedComponents() override {
    std::vector<TLoclObjectPtr> owned;
    if (fObject) CollectOwned(fObject, owned);
    return owned;
  }

  // Maps a property name to a Qt setter by the object's class, and returns false when the name has
  // no target here. The named branches come first and each returns on its own, so only names
  // outside them reach the generic property write at the end.
  bool SetStrProp(std::u16string_view aName, const std::u16string& aValue) override {
    QObject* o = fObject;
    if (!o) return false;
    const QString v = Q(aValue);
    auto* w = qobject_cast<QWidget*>(o);
    auto* action = qobject_cast<QAction*>(o);
    int tabIndex = -1;
    QTabWidget* tabs = w ? TabOf(w, tabIndex) : nullptr;

    if (Is(aName, "Caption") || Is(aName, "Title")) {
      // The tab test comes before the class tests because a page can itself be a group box or
      // label, and its caption belongs on the tab. Title skips this and goes to the widget's own
      // title.
      if (tabs && Is(aName, "Caption")) return tabs->setTabText(tabIndex, v), true;
      if (action) return action->setText(v), true;
      if (auto* menu = qobject_cast<QMenu*>(o)) return menu->setTitle(v), true;
      if (auto* group = qobject_cast<QGroupBox*>(o)) return group->setTitle(v), true;
      // Buttons and labels take Caption only; Title on them falls through and is refused unless
      // the widget is a window.
      if (Is(aName, "Caption")) {
        if (auto* button = qobject_cast<QAbstractButton*>(o)) return button->setText(v), true;
        if (auto* label = qobject_cast<QLabel*>(o)) return label->setText(v), true;
      }
      if (w && (w->isWindow() || qobject_cast<QDockWidget*>(w))) return w->setWindowTitle(v), true;
      return false;
    }
    if (Is(aName, "Hint")) {
      // There is no return here on purpose of reach: a tab page gets the hint on its tab and,
      // further down, on the page widget too.
      if (tabs) tabs->setTabToolTip(tabIndex, v);
      if (action) {
        action->setToolTip(v);
        // The status tip is set as well, so the hint also shows in a status bar when the action is
        // hovered.
        action->setStatusTip(v);
        return true;
      }
      if (w) return w->setToolTip(v), true;
      return false;
    }
    if (Is(aName, "Text")) {
      if (auto* edit = qobject_cast<QLineEdit*>(o)) return edit->setText(v), true;
      if (auto* label = qobject_cast<QLabel*>(o)) return label->setText(v), true;
      if (auto* button = qobject_cast<QAbstractButton*>(o)) return button->setText(v), true;
      if (action) return action->setText(v), true;
      if (auto* plain = qobject_cast<QPlainTextEdit*>(o)) return plain->setPlainText(v), true;
      if (auto* rich = qobject_cast<QTextEdit*>(o)) return rich->setPlainText(v), true;
      return false;
    }
    if (Is(aName, "TextHint")) {
      if (auto* edit = qobject_cast<QLineEdit*>(o)) return edit->setPlaceholderText(v), true;
      return false;
    }
    if (Is(aName, "SimpleText")) {
      // Without a timeout the message stays until it is cleared or another one replaces it.
      if (auto* bar = qobject_cast<QStatusBar*>(o)) return bar->showMessage(v), true;
      return false;
    }
    // Reaches remaining string properties by their Qt name, for instance whatsThis or a property
    // declared by a custom widget.
    return SetQtStringProperty(o, aName, v);
  }

  // Reads texts back for fewer names than SetStrProp writes: Title, TextHint, SimpleText and
  // generic Qt properties give nullopt. For Caption the order of tests mirrors the writer, so a
  // tab page reads the text of its tab.
  std::optional<std::u16string> GetStrProp(std::u16string_view aName) const override {
    QObject* o = fObject;
    if (!o) return std::nullopt;
    auto* w = qobject_cast<QWidget*>(o);
    auto* action = qobject_cast<QAction*>(o);
    int tabIndex = -1;
    QTabWidget* tabs = w ? TabOf(w, tabIndex) : nullptr;
    auto out = [](const QString& aText) { return std::optional<std::u16string>(aText.toStdU16String()); };
    if (Is(aName, "Caption")) {
      if (tabs) return out(tabs->tabText(tabIndex));
      if (action) return out(action->text());
      if (auto* menu = qobject_cast<QMenu*>(o)) return out(menu->title());
      if (auto* group = qobject_cast<QGroupBox*>(o)) return out(group->title());
      if (auto* button = qobject_cast<QAbstractButton*>(o)) return out(button->text());
      if (auto* label = qobject_cast<QLabel*>(o)) return out(label->text());
      if (w && w->isWindow()) return out(w->windowTitle());
      return std::nullopt;
    }
    if (Is(aName, "Hint")) {
      if (tabs) return out(tabs->tabToolTip(tabIndex));
      // QAction::toolTip() falls back to the action's text when no tip was set. An action "Open"
      // without a tip would report "Open" as its hint, so a tip equal to the text reads as empty.
      if (action) return out(action->toolTip() == action->text() ? QString() : action->toolTip());
      if (w) return out(w->toolTip());
      return std::nullopt;
    }
    if (Is(aName, "Text")) {
      if (auto* edit = qobject_cast<QLineEdit*>(o)) return out(edit->text());
      return std::nullopt;  // labels, buttons and edits are covered by Caption and Lines
    }
    return std::nullopt;
  }

  std::vector<std::u16string> ObjPropNames() const override {
    QObject* o = fObject;
    if (!o) return {};
    if (qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o)) return {u"Lines"};
    // This test must precede the item view test: QListWidget is also a QAbstractItemView and would
    // otherwise be offered as Columns and lose its item texts.
    if (qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o)) return {u"Items"};
    if (qobject_cast<QAbstractItemView*>(o)) return {u"Columns"};
    if (qobject_cast<QStatusBar*>(o)) return {u"Panels"};
    return {};
  }

  TLoclObjectPtr ObjProp(std::u16string_view aName) override {
    QObject* o = fObject;
    if (!o) return nullptr;
    // Names are compared exactly here, unlike in SetStrProp, so they must be spelled as
    // ObjPropNames returns them. The class is tested again, which makes the static_cast valid and
    // gives null for a name that does not suit the object.
    if (aName == u"Lines" && (qobject_cast<QPlainTextEdit*>(o) || qobject_cast<QTextEdit*>(o)))
      return std::make_shared<TTextEditLines>(static_cast<QWidget*>(o));
    if (aName == u"Items" && (qobject_cast<QComboBox*>(o) || qobject_cast<QListWidget*>(o)))
      return std::make_shared<TItemTexts>(static_cast<QWidget*>(o));
    if (aName == u"Columns")
      if (auto* view = qobject_cast<QAbstractItemView*>(o)) return std::make_shared<THeaderColumns>(view);
    if (aName == u"Panels")
      if (auto* bar = qobject_cast<QStatusBar*>(o)) return std::make_shared<TStatusPanels>(bar);
    return nullptr;
  }

 private:
  // Named descendants, depth first. A window placed under this one (a dialog or a form with this
  // window as its parent) is owned, but its components belong to that window and are localized
  // with its own section; menus and other popups are part of this window.
  static void CollectOwned(QObject* aParent, std::vector<TLoclObjectPtr>& aOwned) {
    for (QObject* child : aParent->children()) {
      const QString name = child->objectName();
      // Qt names its internal helper widgets with the prefix "qt_", so they are not listed. The
      // descent below still enters them and unnamed objects: the pages of a tab widget sit under
      // such an internal stack and would be missed otherwise.
      if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_"))) aOwned.push_back(std::make_shared<TQtNode>(child));
      // The separate window itself has already been listed above; only its contents are left out.
      if (!IsSeparateWindow(child)) CollectOwned(child, aOwned);
    }
  }
  static bool IsSeparateWindow(QObject* aObject) {
    auto* w = qobject_cast<QWidget*>(aObject);
    // A child that is not a widget, such as an action, or a widget embedded in its parent is not a
    // window, so the descent continues.
    if (!w || !w->isWindow()) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::SplashScreen;
  }

  QPointer<QObject> fObject;
};

}  // namespace

TLoclObjectPtr MakeLoclNode(QObject* aObject) { return aObject ? std::make_shared<TQtNode>(aObject) : nullptr; }

void Localize(TLocl& aLocl, QWidget* aWindow) {
  if (!aWindow) return;
  // The node lives on the stack and is gone once Localization returns; the nodes for descendants
  // are shared objects created on request.
  TQtNode node(aWindow);
  aLocl.Localization(node);
}

bool LocalizeWithGlobal(QWidget* aWindow) {
  // The local shared_ptr keeps the engine alive for the whole call, even if the global one is
  // replaced meanwhile. The result tells only whether an engine exists: a null window still gives
  // true.
  const std::shared_ptr<TLocl> locl = GlobalLoclPtr();
  if (!locl) return false;
  Localize(*locl, aWindow);
  return true;
}

}  // namespace vl
