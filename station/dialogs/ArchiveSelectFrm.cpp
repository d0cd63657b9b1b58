#include "station/dialogs/ArchiveSelectFrm.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "foundation/ConstList.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/ReportList.h"

namespace vl {
namespace {

constexpr int cItemIndexRole = Qt::UserRole;

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// A message text with "%s" standing for aPath.
QString WithPath(const QString& aText, const QString& aPath) {
  QString t = aText;
  return t.replace(QLatin1String("%s"), aPath);
}

QString DefaultPicker(QWidget* aParent, const QString& aCaption, const QString& aStart) {
  return QFileDialog::getExistingDirectory(aParent, aCaption, aStart, QFileDialog::ShowDirsOnly);
}

}  // namespace

TArchiveSelectForm::TArchiveSelectForm(ThvArchiveDefList& aList, QWidget* aOwner)
    : QDialog(aOwner), fList(aList), fPickFolder(DefaultPicker), fMessage(MessageDlgTitle) {
  setObjectName("ArchiveSelectForm");
  setWindowTitle(QString::fromUtf8("Архивы"));
  setModal(true);
  resize(560, 320);
  fDuplicateText = QString::fromUtf8("Каталог \"%s\" уже есть в списке архивов");
  fCreateFailedText = QString::fromUtf8("Не удалось создать каталог \"%s\"");

  ChooseAction = MakeNamedAction(this, "ChooseAction", QString::fromUtf8("Выбрать"), QStyle::SP_DialogApplyButton);
  NewAction = MakeNamedAction(this, "NewAction", QString::fromUtf8("Новый"), QStyle::SP_FileDialogNewFolder);
  EditAction = MakeNamedAction(this, "EditAction", QString::fromUtf8("Изменить"), QStyle::SP_FileDialogDetailedView);
  DeleteAction = MakeNamedAction(this, "DeleteAction", QString::fromUtf8("Удалить"), QStyle::SP_TrashIcon);
  CloseAction = MakeNamedAction(this, "CloseAction", QString::fromUtf8("Закрыть"), QStyle::SP_DialogCloseButton);
  CloseAction->setShortcut(QKeySequence(Qt::Key_Escape));
  addAction(CloseAction);
  connect(ChooseAction, &QAction::triggered, this, [this] { ChooseActionExecute(); });
  connect(NewAction, &QAction::triggered, this, [this] { NewActionExecute(); });
  connect(EditAction, &QAction::triggered, this, [this] { EditActionExecute(); });
  connect(DeleteAction, &QAction::triggered, this, [this] { DeleteActionExecute(); });
  connect(CloseAction, &QAction::triggered, this, &QDialog::reject);

  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  ToolBar->addActions({ChooseAction, NewAction, EditAction, DeleteAction});
  ToolBar->addSeparator();
  ToolBar->addAction(CloseAction);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName("PopupMenu");
  PopupMenu->addActions({ChooseAction, NewAction, EditAction, DeleteAction});
  PopupMenu->setDefaultAction(ChooseAction);

  ListView = new QTreeWidget(this);
  ListView->setObjectName("ListView");
  ListView->setColumnCount(2);
  ListView->setHeaderLabels({QString::fromUtf8("№"), QString::fromUtf8("Каталог")});
  SetUpReportList(ListView);
  ListView->header()->setStretchLastSection(true);
  ListView->setColumnWidth(0, 60);
  connect(ListView, &QTreeWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
  connect(ListView, &QTreeWidget::itemDoubleClicked, this, [this] { ChooseActionExecute(); });
  connect(ListView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPos) { PopupMenu->popup(ListView->viewport()->mapToGlobal(aPos)); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(ToolBar);
  layout->addWidget(ListView);

  fFocusIndex = fList.SelectedIndex() < fList.Count() ? fList.SelectedIndex() : -1;
  FillList();
}

void TArchiveSelectForm::FillList() {
  const QSignalBlocker block(ListView);
  ListView->clear();
  for (int i = 0; i < fList.Count(); ++i) {
    const ThvArchiveDefObject* item = fList.GetItem(i);
    auto* row = new QTreeWidgetItem(ListView, {QString::asprintf("%.3d", i + 1), item->Path()});
    row->setData(0, cItemIndexRole, i);
    if (item->IsFetcherFolder()) {
      QFont f = row->font(1);
      f.setItalic(true);
      row->setFont(0, f);
      row->setFont(1, f);
    }
  }
  if (fFocusIndex >= fList.Count()) fFocusIndex = fList.Count() - 1;
  if (fFocusIndex >= 0) {
    QTreeWidgetItem* row = ListView->topLevelItem(fFocusIndex);
    ListView->setCurrentItem(row);
    row->setSelected(true);
    ListView->scrollToItem(row);
  }
  UpdateActions();
}

void TArchiveSelectForm::SelectionChanged() {
  const QList<QTreeWidgetItem*> rows = ListView->selectedItems();
  fFocusIndex = rows.isEmpty() ? -1 : rows.first()->data(0, cItemIndexRole).toInt();
  UpdateActions();
}

void TArchiveSelectForm::UpdateActions() {
  ChooseAction->setEnabled(Focused() != nullptr);
  EditAction->setEnabled(EditableFocused() != nullptr);
  DeleteAction->setEnabled(Focused() != nullptr);
}

ThvArchiveDefObject* TArchiveSelectForm::Focused() const {
  return fFocusIndex >= 0 && fFocusIndex < fList.Count() ? fList.GetItem(fFocusIndex) : nullptr;
}

ThvArchiveDefObject* TArchiveSelectForm::EditableFocused() const {
  ThvArchiveDefObject* item = Focused();
  return item && !item->IsFetcherFolder() ? item : nullptr;
}

void TArchiveSelectForm::ChooseActionExecute() {
  if (const ThvArchiveDefObject* item = Focused()) {
    fList.SetSelected(item);
    accept();
  }
}

QString TArchiveSelectForm::PickFolder(const QString& aStart, int aOwnIndex) {
  QString folder = fPickFolder(this, Text(18), aStart);
  if (folder.isEmpty()) return {};
  if (!folder.endsWith(u'/')) folder += u'/';
  const int existing = fList.IndexOfFolder(folder);
  if (existing >= 0 && existing != aOwnIndex) {
    fMessage(QString(), WithPath(fDuplicateText, folder), mtInformation, {}, MsgDlgBtn(mbOK));
    return {};
  }
  if (!QDir().mkpath(folder)) {
    fMessage(QString(), WithPath(fCreateFailedText, folder), mtError, {}, MsgDlgBtn(mbOK));
    return {};
  }
  return folder;
}

void TArchiveSelectForm::NewActionExecute() {
  const QString folder = PickFolder(QString(), -1);
  if (folder.isEmpty()) return;
  fList.AddItem(QString(), folder);
  fFocusIndex = fList.Count() - 1;
  FillList();
  Save();
}

void TArchiveSelectForm::EditActionExecute() {
  ThvArchiveDefObject* item = EditableFocused();
  if (!item) return;
  const QString folder = PickFolder(item->Path(), fFocusIndex);
  if (folder.isEmpty()) return;
  item->SetTitle(QString());
  item->SetPath(folder);
  fFocusIndex = fList.IndexOf(item);
  FillList();
  Save();
}

void TArchiveSelectForm::DeleteActionExecute() {
  // A fetcher folder goes too, until the list is next loaded; saving never writes it anyway.
  const ThvArchiveDefObject* item = Focused();
  if (!item) return;
  const int answer = fMessage(Text(20), WithPath(Text(17), item->Path()), mtConfirmation, {Text(23), Text(22)},
                              mbYes | mbNo);
  if (answer != mrYes) return;
  fList.Delete(fFocusIndex);
  FillList();
  Save();
}

void TArchiveSelectForm::Save() {
  try {
    fList.SaveToRegistry();
  } catch (const std::exception& e) {
    fMessage(QString(), QString::fromStdString(e.what()), mtError, {}, MsgDlgBtn(mbOK));
  }
}

void TArchiveSelectForm::keyPressEvent(QKeyEvent* aEvent) {
  if ((aEvent->key() == Qt::Key_Return || aEvent->key() == Qt::Key_Enter) && ChooseAction->isEnabled()) {
    ChooseActionExecute();
    return;
  }
  QDialog::keyPressEvent(aEvent);
}

}  // namespace vl
