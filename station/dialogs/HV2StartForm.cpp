/*
 * Shows the start page for reading studies from a recorder: numbered steps beside a list of
 * archive folders to choose from. The form reaches the archives through fArchives;
 * TArchiveListStartPage offers those operations on an archive list and leaves the editing rules to
 * a TArchiveDefEditor. The view's selection decides which row the actions work on, and an edit
 * that answers a row refills the view around it. Next hands the row to Select and accepts the form
 * if there is at least one archive. A check box keeps in the registry whether the window is wanted
 * next time.
 */
#include "station/dialogs/HV2StartForm.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <utility>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/RegFunc.h"
#include "foundation/widgets/MessageDlg.h"
#include "station/archive/ArchiveDefList.h"
#include "station/dialogs/StationHelp.h"

namespace vl {

namespace {

QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// aOwner becomes the parent and deletes the action with itself. The object name is the key by
// which the action can be found, so it stays apart from the caption, which is read as UTF-8 for
// its Cyrillic letters.
QAction* MakeAction(QWidget* aOwner, const char* aName, const char* aCaption) {
  auto* a = new QAction(QString::fromUtf8(aCaption), aOwner);
  a->setObjectName(aName);
  return a;
}

// The explanation next to the list; the language resource holds the texts of each language.
const char* const cStepTexts[] = {
    "1. Подключите регистратор к компьютеру кабелем USB.",
    "2. Выберите папку архива, в которую будут записаны исследования, или добавьте новую.",
    "3. Нажмите «Далее >».",
    "4. Дождитесь окончания чтения исследований из регистратора.",
    "5. Укажите пациента для исследований, в которых он не указан.",
    "6. Выберите исследование в списке, чтобы просмотреть его.",
};

}  // namespace

TStartForm::TStartForm(TStartPageArchives& aArchives, QWidget* aOwner) : QDialog(aOwner), fArchives(aArchives) {
  setObjectName("StartForm");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8("Чтение исследования"));
  InstallHelpKey(this, cHelpContext);

  HeadingLabel = new QLabel(QString::fromUtf8("Как прочитать исследования из регистратора"), this);
  HeadingLabel->setObjectName("HeadingLabel");
  QFont heading = HeadingLabel->font();
  heading.setBold(true);
  HeadingLabel->setFont(heading);
  auto* steps = new QVBoxLayout;
  steps->addWidget(HeadingLabel);
  // The bound must match the number of texts in cStepTexts. Object names count from 1, so index 0
  // becomes "Step1Label" and index 5 "Step6Label".
  for (int i = 0; i < 6; ++i) {
    auto* l = new QLabel(QString::fromUtf8(cStepTexts[i]), this);
    l->setObjectName(QString("Step%1Label").arg(i + 1));
    l->setWordWrap(true);
    steps->addWidget(l);
  }
  steps->addStretch(1);

  actArchNew = MakeAction(this, "actArchNew", "Новый");
  actArchEdit = MakeAction(this, "actArchEdit", "Изменить");
  actArchDel = MakeAction(this, "actArchDel", "Удалить");
  connect(actArchNew, &QAction::triggered, this, [this] { ArchNewExecute(); });
  connect(actArchEdit, &QAction::triggered, this, [this] { ArchEditExecute(); });
  connect(actArchDel, &QAction::triggered, this, [this] { ArchDelExecute(); });
  ToolBar = new QToolBar(this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  ToolBar->addAction(actArchNew);
  ToolBar->addAction(actArchEdit);
  ToolBar->addAction(actArchDel);

  ArchiveListView = new QTreeWidget(this);
  ArchiveListView->setObjectName("ArchiveListView");
  ArchiveListView->setColumnCount(1);
  ArchiveListView->setHeaderLabels({QString::fromUtf8("Папка")});
  ArchiveListView->setRootIsDecorated(false);
  ArchiveListView->setSelectionMode(QAbstractItemView::SingleSelection);
  ArchiveListView->setMinimumWidth(320);
  connect(ArchiveListView, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });

  DontShowStartWindowCheckBox =
      new QCheckBox(QString::fromUtf8("Не показывать это окно в следующий раз"), this);
  DontShowStartWindowCheckBox->setObjectName("DontShowStartWindowCheckBox");
  // Starts hidden, but its state is still loaded at the end of the constructor, so it is right if
  // the box is made visible later.
  DontShowStartWindowCheckBox->setVisible(false);
  // clicked is used because setChecked() does not emit it: loading the stored value below does not
  // write it back to the registry.
  connect(DontShowStartWindowCheckBox, &QCheckBox::clicked, this, [this] { DontShowStartWindowCheckBoxClick(); });

  NextBtn = new QPushButton(QString::fromUtf8("Далее >"), this);
  NextBtn->setObjectName("NextBtn");
  NextBtn->setDefault(true);
  connect(NextBtn, &QPushButton::clicked, this, [this] { NextBtnClick(); });
  CancelBtn = new QPushButton(QString::fromUtf8("Отмена"), this);
  CancelBtn->setObjectName("CancelBtn");
  // Without auto-default, Cancel does not take over as the default button when it has the keyboard
  // focus, so Enter still presses Next.
  CancelBtn->setAutoDefault(false);
  connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);

  auto* listSide = new QVBoxLayout;
  listSide->addWidget(ToolBar);
  listSide->addWidget(ArchiveListView, 1);
  auto* body = new QHBoxLayout;
  body->addLayout(steps, 1);
  body->addLayout(listSide, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(DontShowStartWindowCheckBox);
  buttons->addStretch(1);
  buttons->addWidget(NextBtn);
  buttons->addWidget(CancelBtn);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);
  setLayout(layout);
  resize(640, 340);

  fSelIndex = fArchives.SelectedIndex();
  FillList(fSelIndex);
  // The registry value says "show" while the box says "do not show", hence the negation: a stored
  // true leaves the box unchecked. The handler negates it again when writing.
  DontShowStartWindowCheckBox->setChecked(
      !GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationKey, cShowKvfReaderStartWindow, true));
}

void TStartForm::FillList(int aFocus) {
  // Signals stay on during the refill: UpdateActions may run several times, but it reads the
  // selection from the view and leaves fSelIndex alone, so aFocus is not lost.
  ArchiveListView->clear();
  for (int i = 0; i < fArchives.Count(); ++i) {
    auto* row = new QTreeWidgetItem(ArchiveListView, QStringList{fArchives.Path(i)});
    row->setData(0, Qt::UserRole, i);
  }
  // A focus outside the list selects no row instead of moving to the nearest one; -1, the answer
  // after the last archive was deleted, ends up here too.
  fSelIndex = aFocus >= 0 && aFocus < fArchives.Count() ? aFocus : -1;
  if (fSelIndex >= 0) {
    QTreeWidgetItem* row = ArchiveListView->topLevelItem(fSelIndex);
    ArchiveListView->setCurrentItem(row);
    row->setSelected(true);
  }
  UpdateActions();
}

// Asks the view each time, so it follows the user's clicks, which fSelIndex does not. A row's
// position equals its archive index because FillList adds one top-level row per archive in list
// order; sorting the view would break that.
int TStartForm::FocusedRow() const {
  const auto selected = ArchiveListView->selectedItems();
  return selected.isEmpty() ? -1 : ArchiveListView->indexOfTopLevelItem(selected.first());
}

void TStartForm::UpdateActions() {
  // Without a selection, -1 goes to CanEdit and CanDelete, which have to answer false for it, as
  // TArchiveDefEditor does.
  const int row = FocusedRow();
  actArchEdit->setEnabled(fArchives.CanEdit(row));
  actArchDel->setEnabled(fArchives.CanDelete(row));
}

void TStartForm::DontShowStartWindowCheckBoxClick() {
  try {
    SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationKey, cShowKvfReaderStartWindow,
                           !DontShowStartWindowCheckBox->isChecked());
  } catch (const ERegistryError& e) {
    DebugMsg(std::string("ShowKvfReaderStartWindow not saved: ") + e.what());
  }
}

void TStartForm::ArchNewExecute() {
  // nullopt means the list is unchanged, so the view and its selection are left as they are. Edit
  // and Delete follow the same rule.
  if (auto focus = fArchives.NewArchive(this)) FillList(*focus);
}

void TStartForm::ArchEditExecute() {
  const int row = FocusedRow();
  if (row < 0) return;
  if (auto focus = fArchives.EditArchive(this, row)) FillList(*focus);
}

void TStartForm::ArchDelExecute() {
  const int row = FocusedRow();
  if (row < 0) return;
  if (auto focus = fArchives.DeleteArchive(this, row)) FillList(*focus);
}

void TStartForm::NextBtnClick() {
  const int row = FocusedRow();
  // Select comes before accept(), so the choice is in place when the caller gets control back.
  // Without a focused row it is skipped and the earlier selection stands; Next still goes on if
  // the list has archives.
  if (row >= 0) fArchives.Select(row);
  if (fArchives.Count() > 0) {
    accept();
    return;
  }
  // Reached with an empty list: the form stays open after the message, so the user can add an
  // archive and press Next again.
  MessageDlgTitle(Text(20), Text(25), mtInformation, {Text(35)}, MsgDlgBtn(mbOK));
}

namespace {
// Holds no ownership and is not cleared when the form is destroyed. Whoever registers a form must
// call SetStartForm(nullptr) before deleting it, or StartForm() hands out a dangling pointer.
TStartForm* gStartForm = nullptr;
}  // namespace

TStartForm* StartForm() { return gStartForm; }

void SetStartForm(TStartForm* aForm) { gStartForm = aForm; }

// ---------------------------------------------------------------------------------------------

TArchiveListStartPage::TArchiveListStartPage(ThvArchiveDefList& aList) : fList(aList), fEditor(aList) {}

int TArchiveListStartPage::Count() const { return fList.Count(); }

QString TArchiveListStartPage::Path(int aIndex) const {
  // An index outside the list gives an empty text, and GetItem is not called for it.
  return aIndex >= 0 && aIndex < fList.Count() ? fList.GetItem(aIndex)->Path() : QString();
}

int TArchiveListStartPage::SelectedIndex() const { return fList.SelectedIndex(); }

void TArchiveListStartPage::Select(int aIndex) {
  // An index outside the list hands SetSelected a null item instead of an archive.
  fList.SetSelected(aIndex >= 0 && aIndex < fList.Count() ? fList.GetItem(aIndex) : nullptr);
}

// Copies the owner's refusal texts into the editor, so that its messages use the wording set on
// the window. Running before each New and Edit, it picks up texts changed since the last call.
// Without an owner the editor keeps the texts it has.
void TArchiveListStartPage::TakeTexts(QWidget* aOwner) {
  if (!aOwner) return;
  for (auto [name, text] : {std::pair{"DuplicateText", &fEditor.fDuplicateText},
                            std::pair{"CreateFailedText", &fEditor.fCreateFailedText}}) {
    // A widget without such a property gives an invalid QVariant, which turns into an empty text;
    // the test below then keeps the editor's present text instead of blanking the message.
    const QString value = aOwner->property(name).toString();
    if (!value.isEmpty()) *text = value;
  }
}

std::optional<int> TArchiveListStartPage::NewArchive(QWidget* aOwner) {
  TakeTexts(aOwner);
  return fEditor.NewArchive(aOwner);
}

std::optional<int> TArchiveListStartPage::EditArchive(QWidget* aOwner, int aIndex) {
  TakeTexts(aOwner);
  return fEditor.EditArchive(aOwner, aIndex);
}

std::optional<int> TArchiveListStartPage::DeleteArchive(QWidget* aOwner, int aIndex) {
  // TakeTexts is not needed here, since deleting shows neither of the two refusal texts.
  return fEditor.DeleteArchive(aOwner, aIndex);
}

}  // namespace vl
