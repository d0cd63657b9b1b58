/*
 * Builds and runs the archive window: a toolbar with the archive box, the study list, a bottom
 * panel with the signal and the information pages, menus and a tray icon. The constructor makes
 * pictures and actions first because the controls and menus refer to them; FormCreate then
 * localizes the window, reads the settings and creates the queue, timer and folder monitors. The
 * archive box and the global archive list are kept in step, and UpdatePathList follows a change of
 * archive. Show runs the window modally in an event loop of its own, which closeEvent ends after
 * the layout is stored.
 */
#include "station/ArchiveFrm.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPolygonF>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

#include <stdexcept>

#include "foundation/ConstList.h"
#include "foundation/Debug.h"
#include "foundation/IniFile.h"
#include "foundation/RegFunc.h"
#include "foundation/TimerThread.h"
#include "foundation/platform/DesktopServices.h"
#include "foundation/platform/DirMon.h"
#include "foundation/platform/QtUiQueue.h"
#include "foundation/platform/SpecialFolders.h"
#include "foundation/widgets/AboutFrm.h"
#include "foundation/widgets/FormState.h"
#include "foundation/widgets/LoclLang.h"
#include "foundation/widgets/LoclQt.h"
#include "foundation/widgets/MessageDlg.h"
#include "station/archive/ArchiveDefList.h"
#include "station/archive/UpdateInvList.h"
#include "station/dialogs/ArchiveSelectFrm.h"
#include "station/dialogs/HV2StartForm.h"
#include "station/dialogs/StationHelp.h"
#include "station/list/StudyListModel.h"
#include "station/viewer/Palette.h"
#include "station/viewer/SigView.h"

// The program's pictures are a resource of this static library: registered before first use.
static void InitStationResources() { Q_INIT_RESOURCE(Station); }

namespace vl {
namespace {

// Nothing is cached here, so a text already put on a control stays as it was after a language
// switch. SetLangCode therefore sets the title and the search box's placeholder again.
QString Text(int aNumber) { return QString::fromStdU16String(ConstText(aNumber)); }

// Captions of the study list's columns in the built-in (Russian) texts; the resources rename them.
const char* const cInvListColumns[] = {
    "Дата получения", "Дата создания", "Медицинское учреждение", "Врач", "Пациент", "Длительность", "Тип исследования",
    "Причина записи", "Регистратор", "Статус", "Сообщение", "Приоритет", "Отметка"};

// The boxes of the information page, one per header field, with their captions in the
// built-in (Russian) texts: object names <Name>Label and <Name>Edit (<Name>Memo for the comment);
// two half boxes share a row.
struct TInfoBox {
  const char* rName;
  const char* rCaption;
  bool rHalf = false;
  bool rMemo = false;
};
struct TInfoPanel {
  const char* rName;
  const char* rCaption;
  // Places without an initializer get a null rName, and CreateInfoPage stops at the first of them.
  // The patient panel uses eleven of the twelve places, so adding more than one box there needs a
  // larger array.
  TInfoBox rBoxes[12];
};
const TInfoPanel cInfoPanels[] = {
    {"DoctorInfoPanel",
     "Врач",
     {{"Organization", "Учреждение"},
      {"Doctor", "Ф.И.О."},
      {"OrgAddress", "Адрес"},
      {"OrgPhone", "Телефон"},
      {"OrgEmail", "E-mail"},
      {"OrgWeb", "Сайт"}}},
    {"PatientInfoPanel",
     "Пациент",
     {{"PatName", "Ф.И.О."},
      {"BirthDate", "Дата рожд.", true},
      {"Gender", "Пол", true},
      {"Height", "Рост, см", true},
      {"Weight", "Вес, кг", true},
      {"IdCode", "Идент. номер"},
      {"PatAddress", "Адрес"},
      {"PatPhone", "Телефон"},
      {"PatEmail", "E-mail"},
      {"Note", "Примечание"},
      {"Comment", "Комментарий", false, true}}},
};

QIcon StationIcon() {
  // Has to come before the path is used: the resources of a static library aren't sure to be
  // registered by themselves, and the icon would then be empty. Repeating the call does no harm.
  InitStationResources();
  return QIcon(QStringLiteral(":/station/velstrand.svg"));
}

QIcon StdIcon(QStyle::StandardPixmap aPixmap) { return QApplication::style()->standardIcon(aPixmap); }

TGlyph IconGlyph(QStyle::StandardPixmap aPixmap) {
  const QIcon icon = StdIcon(aPixmap);
  // The icon is captured by value, so the glyph can be painted long after this function has
  // returned.
  return {QSize(16, 16), [icon](QPainter& aPainter) { icon.paint(&aPainter, QRect(0, 0, 16, 16)); }};
}

// A small solid triangle in a 16 x 16 picture pointing left or right, drawn narrow enough that
// a 12-pixel strip shows it whole.
TGlyph StripArrow(bool aLeft) {
  return {QSize(16, 16), [aLeft](QPainter& aPainter) {
            const QPolygonF left{QPointF(5, 8), QPointF(10, 3), QPointF(10, 13)};
            const QPolygonF right{QPointF(11, 8), QPointF(6, 3), QPointF(6, 13)};
            aPainter.setPen(Qt::NoPen);
            aPainter.setBrush(QColor(0x40, 0x40, 0x40));
            aPainter.drawPolygon(aLeft ? left : right);
          }};
}

QIcon IconOf(const TImageList& aImages, int aIndex) {
  // 32 pixels at a ratio of 2 make a picture of 16 x 16 logical units, the size the glyphs draw
  // in, so they stay sharp on dense screens. The transparent fill is needed because a new pixmap's
  // content is undefined; an index without a glyph thus gives a blank icon.
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  if (const TGlyph* glyph = aImages.Get(aIndex); glyph && !glyph->IsEmpty()) {
    QPainter p(&pixmap);
    glyph->Paint(p);
  }
  return QIcon(pixmap);
}

// The main window's pictures by index: 0 open, 1 path, 2 delete, 3 import, 4 update, 5 sound on,
// 6 sound off, 7 patients, 8 the strip while the information pages are hidden (pointing left:
// show them), 9 the strip while they are shown (pointing right: hide them).
void FillWindowImages(TImageList& aImages) {
  // The order of this list is the numbering: the eight standard pictures take indexes 0 to 7 and
  // the two arrows added after the loop take 8 and 9.
  for (QStyle::StandardPixmap pixmap : {QStyle::SP_DialogOpenButton, QStyle::SP_DirIcon, QStyle::SP_TrashIcon,
                                        QStyle::SP_ArrowDown, QStyle::SP_BrowserReload, QStyle::SP_MediaVolume,
                                        QStyle::SP_MediaVolumeMuted, QStyle::SP_FileDialogContentsView})
    aImages.Add(IconGlyph(pixmap));
  aImages.Add(StripArrow(true));
  aImages.Add(StripArrow(false));
}

// These follow the order in which FillWindowImages adds the pictures. A picture put in before the
// end moves the later ones, and these numbers have to move with them.
constexpr int cSoundOnImage = 5, cSoundOffImage = 6, cPagesHiddenImage = 8, cPagesShownImage = 9;

}  // namespace

TArchiveForm::TArchiveForm(QWidget* aParent) : QMainWindow(aParent) {
  setObjectName(QStringLiteral("ArchiveForm"));
  // Closing must not destroy the window: Show still reads fModalResult after the close, and the
  // window can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  FillWindowImages(fImages);
  CreateActions();
  CreateControls();
  CreateMenus();
  // Kept as a replaceable function; SetLangCode skips the question when it is empty and acts only
  // on mrYes. The button texts are looked up when the question is asked, so they come in the
  // language just loaded.
  fAskRestart = [this](const QString& aTitle, const QString& aMessage) {
    return MessageDlgTitle(aTitle, aMessage, mtInformation, {Text(21), Text(22)}, mbYesNo);
  };
  FormCreate();
}

TArchiveForm::~TArchiveForm() {
  // The folder monitors stop and join their threads, the debounce timer's thread is finished and
  // joined, then the queue closes: a call still queued for this window is dropped.
  fDirMonList.reset();
  EndArrivals();
  if (fChangeDirTimer) fChangeDirTimer->FinishThread();
  fChangeDirTimer.reset();
  // The timer was built on a reference to this queue, so the queue closes only after the timer's
  // thread has been joined.
  if (fUiQueue) fUiQueue->Close();
  StopConclusionTasks();
  FreeOpenRecord();
}

// Usable only once FormCreate has made the queue; before that the pointer is null.
TUiQueue& TArchiveForm::UiQueue() { return *fUiQueue; }

void TArchiveForm::CreateActions() {
  // Fills the member passed by reference and makes the window the action's owner. SP_CustomBase
  // serves as the mark for "no picture". Adding the action to the window as well lets a
  // window-wide shortcut such as F1 work without depending on a menu or toolbar that holds the
  // action.
  auto make = [this](QAction*& aAction, const char* aName, const QString& aCaption,
                     QStyle::StandardPixmap aIcon = QStyle::SP_CustomBase) {
    aAction = new QAction(aCaption, this);
    aAction->setObjectName(QString::fromLatin1(aName));
    if (aIcon != QStyle::SP_CustomBase) aAction->setIcon(StdIcon(aIcon));
    addAction(aAction);
  };
  // Built-in captions are the Russian design texts; the language resources give the others.
  make(OpenAction, "OpenAction", "Выбрать запись", QStyle::SP_DialogOpenButton);
  make(PathAction, "PathAction", "Путь", QStyle::SP_DirIcon);
  make(DeleteAction, "DeleteAction", "Удалить", QStyle::SP_TrashIcon);
  make(ImportAction, "ImportAction", "Импорт", QStyle::SP_ArrowDown);
  make(UpdateAction, "UpdateAction", "Обновить", QStyle::SP_BrowserReload);
  make(CloseAction, "CloseAction", "Закрыть");
  make(ShowInfoAction, "ShowInfoAction", "Показать информацию");
  make(PatientsAction, "PatientsAction", "Пациенты", QStyle::SP_FileDialogContentsView);
  make(NotificationSoundAction, "NotificationSoundAction", "Звук уведомления", QStyle::SP_MediaVolume);
  make(ReportAction, "ReportAction", "Отчёт", QStyle::SP_FileDialogDetailedView);
  make(HelpAction, "HelpAction", "Справка", QStyle::SP_DialogHelpButton);
  make(AboutAction, "AboutAction", "О программе", QStyle::SP_MessageBoxInformation);
  make(SizeUpAction, "SizeUpAction", "Уменьшить окно просмотра", QStyle::SP_TitleBarShadeButton);
  make(SizeRestoreAction, "SizeRestoreAction", "Восстановить размер", QStyle::SP_TitleBarNormalButton);
  make(SizeDownAction, "SizeDownAction", "Увеличить окно просмотра", QStyle::SP_TitleBarUnshadeButton);
  make(CheckForUpdatesAction, "CheckForUpdatesAction", "Проверить обновления");
  make(SendEmailAction, "SendEmailAction", "Написать письмо");
  make(WebSiteAction, "WebSiteAction", "Сайт Brightmoor");
  make(OpenPrivacyAction, "OpenPrivacyAction", "Политика конфиденциальности");
  make(PrintAction, "PrintAction", "Печать", QStyle::SP_FileIcon);
  make(MarkReadAction, "MarkReadAction", "Отметить как прочитанное");
  make(MarkUnReadAction, "MarkUnReadAction", "Отметить как непрочитанное");
  make(MarkImportantAction, "MarkImportantAction", "Отметить как важное");
  make(MarkNotImportantAction, "MarkNotImportantAction", "Отметить как неважное");
  make(FetcherAction, "FetcherAction", QString(), QStyle::SP_DriveNetIcon);
  make(SyncDeviceAction, "SyncDeviceAction", "Загрузить записи регистратора", QStyle::SP_DriveHDIcon);
  make(ExportRrAction, "ExportRrAction", "Экспорт RR данных");
  make(ShowHrvAction, "ShowHrvAction", "Анализ ВСР");
  ShowHrvAction->setVisible(false);

  // Enter and Delete act on the list only while it has the focus (the search box and the
  // conclusion box keep their keys).
  OpenAction->setShortcut(Qt::Key_Return);
  OpenAction->setShortcutContext(Qt::WidgetShortcut);
  DeleteAction->setShortcut(QKeySequence::Delete);
  DeleteAction->setShortcutContext(Qt::WidgetShortcut);
  HelpAction->setShortcut(Qt::Key_F1);
  NotificationSoundAction->setCheckable(true);

  // Goes through closeEvent like the title bar's button, so the layout is stored in either case.
  connect(CloseAction, &QAction::triggered, this, &QWidget::close);
  connect(OpenAction, &QAction::triggered, this, &TArchiveForm::ChooseRecord);
  connect(ShowInfoAction, &QAction::triggered, this, &TArchiveForm::ShowInfoActionExecute);
  connect(HelpAction, &QAction::triggered, this, &TArchiveForm::HelpActionExecute);
  connect(AboutAction, &QAction::triggered, this, &TArchiveForm::AboutActionExecute);
  connect(WebSiteAction, &QAction::triggered, this, &TArchiveForm::WebSiteActionExecute);
  connect(SendEmailAction, &QAction::triggered, this, &TArchiveForm::SendEmailActionExecute);
  connect(OpenPrivacyAction, &QAction::triggered, this, &TArchiveForm::OpenPrivacyActionExecute);
  connect(FetcherAction, &QAction::triggered, this, &TArchiveForm::FetcherActionExecute);
  connect(PathAction, &QAction::triggered, this, &TArchiveForm::PathActionExecute);
  connect(SyncDeviceAction, &QAction::triggered, this, &TArchiveForm::SyncDeviceActionExecute);
  connect(ExportRrAction, &QAction::triggered, this, &TArchiveForm::ExportRrActionExecute);
  connect(ReportAction, &QAction::triggered, this, &TArchiveForm::ReportActionExecute);
  connect(DeleteAction, &QAction::triggered, this, &TArchiveForm::DeleteActionExecute);
  connect(MarkReadAction, &QAction::triggered, this, [this] { MarkRecordsRead(true); });
  connect(MarkUnReadAction, &QAction::triggered, this, [this] { MarkRecordsRead(false); });
  connect(MarkImportantAction, &QAction::triggered, this, [this] { MarkRecordsImportant(true); });
  connect(MarkNotImportantAction, &QAction::triggered, this, [this] { MarkRecordsImportant(false); });
  connect(PatientsAction, &QAction::triggered, this, &TArchiveForm::PatientsActionExecute);
  connect(PrintAction, &QAction::triggered, this, &TArchiveForm::PrintActionExecute);
  connect(ImportAction, &QAction::triggered, this, &TArchiveForm::ImportActionExecute);
  connect(UpdateAction, &QAction::triggered, this, &TArchiveForm::UpdatePathList);
  connect(CheckForUpdatesAction, &QAction::triggered, this, &TArchiveForm::CheckForUpdatesActionExecute);
  // The three size actions read fHeights when they are triggered, not when they are connected, so
  // they use the heights FormResize worked out for the window's latest size.
  connect(SizeUpAction, &QAction::triggered, this, [this] { SetBottomPanelHeight(fHeights.rUp); });
  connect(SizeRestoreAction, &QAction::triggered, this, [this] { SetBottomPanelHeight(fHeights.rDefault); });
  connect(SizeDownAction, &QAction::triggered, this, [this] { SetBottomPanelHeight(fHeights.rDown); });
  connect(NotificationSoundAction, &QAction::triggered, this, &TArchiveForm::NotificationSoundActionExecute);
}

void TArchiveForm::CreateControls() {
  ToolBar1 = addToolBar(QString());
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMovable(false);
  ToolBar1->addAction(FetcherAction);
  PathLabel = new QLabel(QStringLiteral("Архив:"), ToolBar1);
  PathLabel->setObjectName(QStringLiteral("PathLabel"));
  ToolBar1->addWidget(PathLabel);
  ArchiveComvoBox = new QComboBox(ToolBar1);
  ArchiveComvoBox->setObjectName(QStringLiteral("ArchiveComvoBox"));
  ArchiveComvoBox->setMinimumWidth(220);
  // The box keeps its width whatever it lists. Archive paths can be long, and a box sized to its
  // contents would push the other tools out of the bar.
  ArchiveComvoBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ToolBar1->addWidget(ArchiveComvoBox);
  for (QAction* a : {PathAction, UpdateAction, ImportAction, OpenAction, DeleteAction, PrintAction, ReportAction})
    ToolBar1->addAction(a);
  ToolBar1->addSeparator();
  FilterEdit = new QLineEdit(ToolBar1);
  FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
  FilterEdit->setMaximumWidth(200);
  ToolBar1->addWidget(FilterEdit);
  ToolBar1->addSeparator();
  for (QAction* a : {SizeUpAction, SizeRestoreAction, SizeDownAction}) ToolBar1->addAction(a);
  ToolBar1->addSeparator();
  ToolBar1->addAction(NotificationSoundAction);
  // The toolbar creates this button itself when the action is added, so it can be fetched only
  // after that call.
  NotificationSoundToolButton = qobject_cast<QToolButton*>(ToolBar1->widgetForAction(NotificationSoundAction));
  if (NotificationSoundToolButton) NotificationSoundToolButton->setObjectName(QStringLiteral("NotificationSoundToolButton"));
  ToolBar1->addAction(SyncDeviceAction);
  // This signal also fires when code changes the box, not just the user. FillArchiveComboBox
  // raises fFillingArchiveBox to keep its own changes out of the handler.
  connect(ArchiveComvoBox, &QComboBox::currentIndexChanged, this, &TArchiveForm::ArchiveComvoBoxChange);

  DocToolBar = addToolBar(QString());
  DocToolBar->setObjectName(QStringLiteral("DocToolBar"));
  DocToolBar->setMovable(false);
  DocToolBar->addAction(WebSiteAction);
  DocToolBar->addAction(SendEmailAction);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  Splitter = new QSplitter(Qt::Vertical, central);
  Splitter->setObjectName(QStringLiteral("Splitter"));
  Splitter->setChildrenCollapsible(false);
  layout->addWidget(Splitter);
  setCentralWidget(central);

  InvListView = new QTreeView(Splitter);
  InvListView->setObjectName(QStringLiteral("InvListView"));
  InvListView->setRootIsDecorated(false);
  // Lets the view measure one row and use that height for the rest, which keeps long lists quick.
  // It holds only as long as the rows are equally high.
  InvListView->setUniformRowHeights(true);
  InvListView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  InvListView->setSelectionBehavior(QAbstractItemView::SelectRows);
  InvListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  InvListView->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* model = new TStudyListModel(InvListView);
  // The captions are matched to the columns by position and the loop runs to the model's column
  // count. A column added to the model needs its caption at the same place in cInvListColumns,
  // which has 13 now.
  for (int i = 0; i < model->columnCount(); ++i)
    model->setHeaderData(i, Qt::Horizontal, QString::fromUtf8(cInvListColumns[i]));
  fStudyList = model;
  InvListView->setModel(model);
  // A shortcut with the widget context works only while a widget that holds the action has the
  // focus. Without these two calls Enter and Delete would do nothing in the list.
  InvListView->addAction(OpenAction);
  InvListView->addAction(DeleteAction);

  BottomPanel = new QWidget(Splitter);
  BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
  // The size actions may make the panel lower than its pages would like; they are cut then.
  BottomPanel->setMinimumHeight(1);
  auto* bottom = new QHBoxLayout(BottomPanel);
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(0);
  SignalPanel = new QWidget(BottomPanel);
  SignalPanel->setObjectName(QStringLiteral("SignalPanel"));
  SignalPanel->setAutoFillBackground(true);
  SignalPanel->setMinimumHeight(60);
  bottom->addWidget(SignalPanel, 1);
  fHidePanel = new TPanelEx(BottomPanel);
  fHidePanel->setObjectName(QStringLiteral("HidePanel"));
  fHidePanel->setFixedWidth(12);
  fHidePanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
  fHidePanel->setCursor(Qt::PointingHandCursor);
  fHidePanel->SetImageList(&fImages);
  // The pages start out shown, so the strip starts with the arrow that hides them. Its click
  // triggers ShowInfoAction, which leaves one place that switches both the pages and the arrow.
  fHidePanel->SetImageIndex(cPagesShownImage);
  connect(fHidePanel, &TPanelEx::clicked, ShowInfoAction, &QAction::trigger);
  bottom->addWidget(fHidePanel);
  InfoPageControl = new QTabWidget(BottomPanel);
  InfoPageControl->setObjectName(QStringLiteral("InfoPageControl"));
  InfoPageControl->setFixedWidth(cInfoPagesWidth);
  bottom->addWidget(InfoPageControl);

  InfoPageControl->addTab(CreateInfoPage(), QStringLiteral("Информация"));
  auto* conclusion = new QWidget;
  conclusion->setObjectName(QStringLiteral("ConclusionTabSheet"));
  auto* conclusionLayout = new QVBoxLayout(conclusion);
  ConslusionsMemo = new QPlainTextEdit(conclusion);
  ConslusionsMemo->setObjectName(QStringLiteral("ConslusionsMemo"));
  ConslusionsMemo->setReadOnly(true);
  ConclusionMemo = new QPlainTextEdit(conclusion);
  ConclusionMemo->setObjectName(QStringLiteral("ConclusionMemo"));
  LeftLabel = new QLabel(conclusion);
  LeftLabel->setObjectName(QStringLiteral("LeftLabel"));
  SendButton = new QPushButton(QStringLiteral("Отправить"), conclusion);
  SendButton->setObjectName(QStringLiteral("SendButton"));
  SaveConclusionButton = new QPushButton(QStringLiteral("Сохранить"), conclusion);
  SaveConclusionButton->setObjectName(QStringLiteral("SaveConclusionButton"));
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(LeftLabel, 1);
  buttons->addWidget(SaveConclusionButton);
  buttons->addWidget(SendButton);
  conclusionLayout->addWidget(ConslusionsMemo, 2);
  conclusionLayout->addWidget(ConclusionMemo, 1);
  conclusionLayout->addLayout(buttons);
  InfoPageControl->addTab(conclusion, QStringLiteral("Заключение"));
  // Both widgets became children of the splitter when they were created; adding them again fixes
  // their order. The list has to be number 0 and the bottom panel number 1, since the stretch
  // factors, BottomPanelHeight and SetBottomPanelHeight address them by these numbers.
  Splitter->addWidget(InvListView);
  Splitter->addWidget(BottomPanel);
  // A later change of the window's size (a window manager maximizing it, the user) goes to the
  // list: the bottom panel keeps its height.
  Splitter->setStretchFactor(0, 1);
  Splitter->setStretchFactor(1, 0);

  QStatusBar* status = statusBar();
  status->setObjectName(QStringLiteral("StatusBar"));
  auto* panel0 = new QLabel(status);
  panel0->setMinimumWidth(500);
  auto* panel1 = new QLabel(status);
  panel1->setMinimumWidth(50);
  status->addWidget(panel0);
  status->addWidget(panel1);
  ProgressBar = new QProgressBar(status);
  ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
  ProgressBar->setVisible(false);
  // Permanent widgets sit at the right end of the bar and aren't covered by temporary messages.
  status->addPermanentWidget(ProgressBar);

  PopupMenu = new QMenu(this);
  PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
  for (QAction* a : {OpenAction, MarkReadAction, MarkUnReadAction, MarkImportantAction, MarkNotImportantAction,
                     ExportRrAction, ShowHrvAction, DeleteAction})
    PopupMenu->addAction(a);
  connect(InvListView, &QAbstractItemView::doubleClicked, this, &TArchiveForm::ChooseRecord);
  // A scrolling view reports this position in the coordinates of its viewport. Mapping it from the
  // view itself would put the menu too high by the height of the column header.
  connect(InvListView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPos) { PopupMenu->popup(InvListView->viewport()->mapToGlobal(aPos)); });

  TrayIcon = new QSystemTrayIcon(this);
  TrayIcon->setObjectName(QStringLiteral("TrayIcon"));
}

// Turns cInfoPanels into group boxes, each with a grid of four columns: label, box, label, box. A
// half box takes one pair and a full box takes its label's column and the other three. The page is
// returned without a parent, and the tab widget that receives it becomes its owner.
QWidget* TArchiveForm::CreateInfoPage() {
  auto* info = new QWidget;
  info->setObjectName(QStringLiteral("InfoTabSheet"));
  auto* infoLayout = new QVBoxLayout(info);
  infoLayout->setContentsMargins(0, 0, 0, 0);
  // The panels scroll when the bottom panel is lower than they are.
  auto* scroll = new QScrollArea(info);
  scroll->setFrameShape(QFrame::NoFrame);
  // The panels take the width of the view. With the horizontal bar switched off below, anything
  // wider would be out of reach.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  infoLayout->addWidget(scroll);
  auto* panels = new QWidget;
  auto* panelsLayout = new QVBoxLayout(panels);
  panelsLayout->setContentsMargins(4, 4, 4, 4);
  for (const TInfoPanel& panel : cInfoPanels) {
    auto* group = new QGroupBox(QString::fromUtf8(panel.rCaption), panels);
    group->setObjectName(QString::fromLatin1(panel.rName));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    int row = 0;
    int column = 0;  // 0 or 1: the first or the second half of a row of half boxes
    for (const TInfoBox& box : panel.rBoxes) {
      if (!box.rName) break;
      // A full box can't share a row, so a lone half box before it ends its row early and leaves
      // the right half empty.
      if (!box.rHalf && column != 0) {
        ++row;
        column = 0;
      }
      auto* label = new QLabel(QString::fromUtf8(box.rCaption), group);
      label->setObjectName(QString::fromLatin1(box.rName) + QStringLiteral("Label"));
      QWidget* edit = nullptr;
      if (box.rMemo) {
        auto* memo = new QPlainTextEdit(group);
        memo->setReadOnly(true);
        // Room for three lines of text plus 10 pixels for the frame and margins.
        memo->setFixedHeight(memo->fontMetrics().lineSpacing() * 3 + 10);
        memo->setObjectName(QString::fromLatin1(box.rName) + QStringLiteral("Memo"));
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        edit = memo;
      } else {
        auto* line = new QLineEdit(group);
        line->setReadOnly(true);
        line->setObjectName(QString::fromLatin1(box.rName) + QStringLiteral("Edit"));
        edit = line;
      }
      label->setBuddy(edit);
      // In the patient panel PatName fills row 0. BirthDate then takes columns 0 and 1 of row 1
      // and Gender columns 2 and 3, after which column returns to 0. Height and Weight share row 2
      // in the same way, and IdCode starts row 3.
      grid->addWidget(label, row, 2 * column);
      if (box.rHalf) {
        grid->addWidget(edit, row, 2 * column + 1);
        if (++column == 2) {
          ++row;
          column = 0;
        }
      } else {
        grid->addWidget(edit, row, 1, 1, 3);
        ++row;
      }
    }
    panelsLayout->addWidget(group);
  }
  // Takes up the spare height, so the groups stay together at the top when the page is taller than
  // they are.
  panelsLayout->addStretch(1);
  // Called once the panels have their layout, as QScrollArea needs to size its content properly.
  // The scroll area owns the panels from here on.
  scroll->setWidget(panels);
  return info;
}

void TArchiveForm::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(QStringLiteral("MainMenu"));
  QMenu* file = bar->addMenu(QStringLiteral("Файл"));
  file->setObjectName(QStringLiteral("FileMenuItem"));
  for (QAction* a : {OpenAction, PathAction, UpdateAction, ImportAction, PrintAction, ReportAction, PatientsAction})
    file->addAction(a);
  file->addSeparator();
  file->addAction(CloseAction);
  ServiceMenuItem = bar->addMenu(QStringLiteral("Сервис"));
  ServiceMenuItem->setObjectName(QStringLiteral("ServiceMenuItem"));
  QMenu* language = ServiceMenuItem->addMenu(QStringLiteral("Язык"));
  language->setObjectName(QStringLiteral("LanguageMenuItem"));
  const char* const names[] = {"EnglishMenuItem", "RussianMenuItem", "UkrainianMenuItem"};
  const char* const captions[] = {"English", "Русский", "Українська"};
  auto* group = new QActionGroup(this);
  // Allows a state with no language checked, which SetLangCode produces when the code matches none
  // of the three items. A click on the checked item clears its mark for a moment, and SetLangCode
  // then sets the marks again from the code.
  group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
  for (int i = 0; i < 3; ++i) {
    QAction* item = language->addAction(QString::fromUtf8(captions[i]));
    item->setObjectName(QString::fromLatin1(names[i]));
    item->setCheckable(true);
    group->addAction(item);
    // Copied for the handler, so each item keeps its own code after the loop has moved on.
    const int code = cLangMenuCodes[i];
    connect(item, &QAction::triggered, this, [this, code] { LanguageItemClick(code); });
    LangMenuItems[i] = item;
  }
  ServiceMenuItem->addAction(SyncDeviceAction);
  QMenu* help = bar->addMenu(QStringLiteral("Справка"));
  help->setObjectName(QStringLiteral("HelpMenuItem"));
  help->addAction(HelpAction);
  help->addAction(CheckForUpdatesAction);
  // Kept in a member because SetViewMode hides the separator together with the site and mail
  // actions around it.
  WebSiteSeparator = help->addSeparator();
  help->addAction(WebSiteAction);
  help->addAction(SendEmailAction);
  help->addAction(OpenPrivacyAction);
  help->addSeparator();
  help->addAction(AboutAction);
}

void TArchiveForm::FormCreate() {
  LocalizeWithGlobal(this);
  // The maker's contacts of this installation (the About window, the splash, the links).
  SetAboutLinks(ReadAboutLinks());
  // The search box starts in its placeholder state (grey text).
  QPalette grey = FilterEdit->palette();
  // Only the text colour changes: it is borrowed from the disabled state, so the grey fits the
  // desktop's own colours.
  grey.setColor(QPalette::Text, grey.color(QPalette::Disabled, QPalette::Text));
  FilterEdit->setPalette(grey);
  FilterEdit->setPlaceholderText(Text(39));
  setWindowIcon(StationIcon());
  TrayIcon->setIcon(windowIcon());
  if (QSystemTrayIcon::isSystemTrayAvailable()) TrayIcon->setVisible(true);
  // Runs after LocalizeWithGlobal and fills the box from the global list without touching the
  // selection, so the archive chosen there appears as the current item.
  FillArchiveComboBox();
  fNotificationSound = GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSound", true);
  UpdateNotificationSoundButton();
  fAppDataPath = GetRoamingUserAppDataPath(true);
  fIniFileName = fAppDataPath + QStringLiteral("config.ini");
  // Made before the timer, whose constructor takes a reference to it. The destructor takes things
  // down the other way round: monitors, timer, then queue.
  fUiQueue = std::make_unique<QtUiQueue>();
  fDirMonList = std::make_unique<TDirMonList>();
  fChangeDirTimer = std::make_unique<TTimerThread>(*fUiQueue);
  fChangeDirTimer->SetInterval(cChangeDirInterval);
  fChangeDirTimer->SetOnTimer([this](TTimerThread*) { ChangeDirTimerTimer(); });
  ConnectArrivals();
  fSortedColumn = -1;
  fHvProgramDataPath = GetProgramDataPath();
  SaveConclusionButton->setEnabled(false);
  CreateStudyList();
  CreateConclusionPage();
  // Needs fIniFileName, which is set further up, and the finished controls whose state it
  // restores.
  RestoreState();
  CreateSignalEditor();
  fFetcherPath = FetcherPathIn(GetProgramFolder());
  // The button appears only where the program file is present. This is decided once, so a program
  // installed later shows up after the next start.
  FetcherAction->setVisible(QFileInfo(fFetcherPath).isFile());
}

void TArchiveForm::RestoreState() {
  const QString ini = fIniFileName;
  LoadFormState(this, ini, QStringLiteral("ArchiveForm"));
  // The bottom panel's height follows once the window is shown (RestoreBottomPanel).
  LoadListViewColumns(InvListView, ini, QStringLiteral("InvList"));
  if (IsUpdatedArgument(QCoreApplication::arguments()))
    MessageDlgTitle(Text(40), Text(49), mtInformation, {Text(35)}, MsgDlgBtn(mbOK));
  // A layout file that can't be read must not keep the window from opening. The failure is logged
  // and fShowHrView keeps the value it had, which is also the default when the entry is absent.
  try {
    const TIniFile file(ini.toStdString());
    fShowHrView = file.ReadBool(u"SignalEditor", u"ShowHrView", fShowHrView);
  } catch (const std::exception& e) {
    DebugMsg(std::string("SignalEditor layout not read: ") + e.what());
  }
}

// Loads the language first and only then renews everything that shows text: the window, an open
// start page, the help file, the table, the archive box, the title and the placeholder. Callers
// other than the menu can pass false for aNeedRestart to switch without the question.
void TArchiveForm::SetLangCode(int aLangCode, bool aNeedRestart) {
  const int index = LangMenuIndex(aLangCode);
  for (int i = 0; i < 3; ++i) LangMenuItems[i]->setChecked(i == index);
  LoadLanguage(TVlProgram::Station, aLangCode, cStationRegKey);
  LocalizeWithGlobal(this);
  if (TStartForm* page = StartForm()) LocalizeWithGlobal(page);
  SetHelpFile(ResolveHelpFile(GetProgramFolder(), Text(100), vl::HelpFile()));
  FillTable();
  // The box is filled again because its first item is a localized text, not a path.
  FillArchiveComboBox();
  // A caption number of 0 means the view mode has no title of its own, and the present one stays.
  if (const int caption = ViewModeVisibility(fViewMode).rCaptionText) setWindowTitle(Text(caption));
  FilterEdit->setPlaceholderText(Text(39));
  if (aNeedRestart && fAskRestart && fAskRestart(Text(20), Text(50)) == mrYes) {
    // Set before close(), so the request is already there when closeEvent runs and when Show
    // returns to its caller.
    fRestartRequested = true;
    close();
  }
}

void TArchiveForm::LanguageItemClick(int aLangCode) { SetLangCode(aLangCode, true); }

void TArchiveForm::SetPaletteCode(int aPaletteCode) {
  // The signal display's palette: 0 is the light one. The editor takes its colours again and
  // redraws everything (its grid picture is kept between paints).
  fPaletteCode = aPaletteCode;
  LightPalette = aPaletteCode == 0;
  // The display is created at the end of FormCreate, so a palette set earlier finds none; the code
  // and LightPalette are recorded all the same.
  if (fSignalEditor) fSignalEditor->FullUpdateView();
  SignalPanel->update();
}

void TArchiveForm::SetViewMode(TViewMode aMode) {
  fViewMode = aMode;
  const TViewModeVisibility v = ViewModeVisibility(aMode);
  ServiceMenuItem->menuAction()->setVisible(v.rServiceMenu);
  PrintAction->setVisible(v.rPrint);
  ImportAction->setVisible(v.rImport);
  OpenAction->setVisible(v.rOpen);
  for (QAction* a : {AboutAction, SendEmailAction, WebSiteAction, CheckForUpdatesAction, WebSiteSeparator})
    a->setVisible(v.rInfoActions);
  if (v.rCaptionText) setWindowTitle(Text(v.rCaptionText));
  // Import and Choose are enabled by the mode too.
  InvListViewChange();
}

// Answers whether the window may go on to be shown; false comes only from a start page that was
// rejected. Modes other than vmHV skip that page altogether.
bool TArchiveForm::Init() {
  if (fViewMode != vmHV) return true;
  ThvArchiveDefList& list = GlobalArchiveDefList();
  // An empty list brings up the start page whatever the setting says. With archives present the
  // setting decides, and a missing value counts as true, so the page is shown until it is switched
  // off.
  if (list.Count() > 0 && !GetBoolParamFromRegistry(HKEY_CURRENT_USER, cStationRegKey, cShowKvfReaderStartWindow, true))
    return true;
  int result = QDialog::Rejected;
  {
    TArchiveListStartPage archives(list);
    TStartForm page(archives);
    // Registered while the page is open so that SetLangCode can translate it too. The pointer
    // refers to a local object and has to be cleared before the block ends.
    SetStartForm(&page);
    LocalizeWithGlobal(&page);
    result = page.exec();
    SetStartForm(nullptr);
  }
  // The page may have added, changed or chosen archives.
  FillArchiveComboBox();
  // Before the first showing this is left to showEvent, which calls UpdatePathList itself;
  // otherwise the archive would be gone through twice.
  if (fShown) UpdatePathList();
  return result != QDialog::Rejected;
}

// Not to be confused with QWidget::show, which it calls: this one returns only when the window has
// been closed. The result is 0 when Init refuses, otherwise the value given to SetModalResult, or
// mrCancel after a plain close.
int TArchiveForm::Show() {
  if (!Init()) return 0;
  fModalResult = mrNone;
  QEventLoop loop;
  // Points at a local loop, so it is valid only until exec returns and is cleared right after.
  // Elsewhere a non-null value means that the window is running modally.
  fModalLoop = &loop;
  // The modality of a window takes effect when it is shown.
  if (isVisible()) hide();
  setWindowModality(Qt::ApplicationModal);
  show();
  raise();
  activateWindow();
  loop.exec(QEventLoop::DialogExec);
  fModalLoop = nullptr;
  setWindowModality(Qt::NonModal);
  return fModalResult;
}

void TArchiveForm::SetModalResult(int aResult) {
  // Stored before close(), because closeEvent turns a result that is still mrNone into mrCancel.
  // Outside a modal run the value is only kept, and the next Show resets it.
  fModalResult = aResult;
  if (fModalLoop && aResult != mrNone) close();
}

void TArchiveForm::WMArchivesChanged() {
  // Replaces the entries in memory with the stored ones, so the box and the studies have to be
  // refreshed afterwards, in that order.
  GlobalArchiveDefList().LoadFromRegistry();
  FillArchiveComboBox();
  UpdatePathList();
}

// Item 0 of the box is a fixed text and list entry i is item i + 1. A selected index of 2 makes
// item 3 current; -1, for no selection, gives item 0, as does an index beyond the box.
void TArchiveForm::FillArchiveComboBox() {
  ThvArchiveDefList& list = GlobalArchiveDefList();
  // Clearing and refilling the box emits change signals. Without the flag, ArchiveComvoBoxChange
  // would receive index -1 from clear() and drop the list's selection before it is read below.
  fFillingArchiveBox = true;
  ArchiveComvoBox->clear();
  ArchiveComvoBox->addItem(Text(26));
  for (int i = 0; i < list.Count(); ++i) ArchiveComvoBox->addItem(list.GetItem(i)->Path());
  const int selected = list.SelectedIndex() + 1;
  ArchiveComvoBox->setCurrentIndex(selected >= 0 && selected < ArchiveComvoBox->count() ? selected : 0);
  ArchiveComvoBox->setToolTip(ArchiveComvoBox->currentText());
  fFillingArchiveBox = false;
}

void TArchiveForm::ArchiveComvoBoxChange(int aIndex) {
  if (fFillingArchiveBox) return;
  ThvArchiveDefList& list = GlobalArchiveDefList();
  // The reverse of the shift in FillArchiveComboBox: item 3 stands for entry 2, while item 0 gives
  // -1 and so selects nothing.
  const int index = aIndex - 1;
  list.SetSelected(index >= 0 && index < list.Count() ? list.GetItem(index) : nullptr);
  ArchiveComvoBox->setToolTip(ArchiveComvoBox->currentText());
  UpdatePathList();
}

// The dialog works on the global list itself, so the box and the studies are refreshed whichever
// way it was closed; its result isn't looked at.
void TArchiveForm::PathActionExecute() {
  {
    TArchiveSelectForm form(GlobalArchiveDefList());
    LocalizeWithGlobal(&form);
    form.exec();
  }
  FillArchiveComboBox();
  UpdatePathList();
}

void TArchiveForm::UpdateNotificationSoundButton() {
  // setChecked emits toggled but not triggered, so bringing the button in line doesn't run
  // NotificationSoundActionExecute again.
  NotificationSoundAction->setChecked(fNotificationSound);
  NotificationSoundAction->setIcon(IconOf(fImages, fNotificationSound ? cSoundOnImage : cSoundOffImage));
}

void TArchiveForm::FetcherActionExecute() {
  // Checked again at the click, as the file may have been removed since FormCreate decided to show
  // the button.
  if (!QFileInfo(fFetcherPath).isFile()) return;
  Desktop().StartProgram(fFetcherPath, {}, QFileInfo(fFetcherPath).absolutePath());
}

void TArchiveForm::ShowInfoActionExecute() {
  // Asks whether the pages would show if the window did. Plain isVisible() is false for everything
  // in a hidden window and would turn the switch the wrong way. The variable holds the state
  // before the switch, hence the inverted choice of picture.
  const bool visible = InfoPageControl->isVisibleTo(this);
  InfoPageControl->setVisible(!visible);
  fHidePanel->SetImageIndex(visible ? cPagesHiddenImage : cPagesShownImage);
}

int TArchiveForm::InfoPagesWidth() const { return InfoPageControl->isVisibleTo(this) ? InfoPageControl->width() : 0; }

void TArchiveForm::HelpActionExecute() { ShowHelp(cHelpContext); }

const QString& TArchiveForm::HelpFile() { return vl::HelpFile(); }

void TArchiveForm::AboutActionExecute() {
  TAboutForm about(this);
  LocalizeWithGlobal(&about);
  about.SetAppName(Text(45));
  about.exec();
}

void TArchiveForm::WebSiteActionExecute() { Desktop().OpenUrl(AboutSiteUrl(AboutLinks().BrandSite)); }

void TArchiveForm::SendEmailActionExecute() { Desktop().OpenUrl(AboutMailUrl(AboutLinks().Email)); }

void TArchiveForm::OpenPrivacyActionExecute() {
  // The deployment's own address when one is set, else the language's (text 48).
  Desktop().OpenUrl(AboutSiteUrl(QString::fromStdU16String(
      GetStrParamFromUserOrMachine(cStationRegKey, u"PrivacyPolicyUrl", Text(48).toStdU16String()))));
}

// Entry 1 is the bottom panel; value() gives 0 instead of failing when the splitter has no such
// entry.
int TArchiveForm::BottomPanelHeight() const { return Splitter->sizes().value(1); }

// Shares out the height the two panes have now. With 300 and 200 in use, a request for 150 gives
// 350 and 150. A request above the total leaves the list 1, and the splitter scales the pair to
// fit.
void TArchiveForm::SetBottomPanelHeight(int aHeight) {
  const QList<int> sizes = Splitter->sizes();
  const int total = sizes.value(0) + sizes.value(1);
  // The panes have no sizes until the splitter has been laid out, so the window's height stands in
  // for their sum.
  if (total <= 0) {
    Splitter->setSizes({std::max(height() - aHeight, 1), aHeight});
    return;
  }
  Splitter->setSizes({std::max(total - aHeight, 1), aHeight});
}

void TArchiveForm::FormResize() {
  // Worked out at each resize, so the three size actions stay in proportion to the window.
  fHeights = BottomHeightsFor(height());
}

void TArchiveForm::resizeEvent(QResizeEvent* aEvent) {
  QMainWindow::resizeEvent(aEvent);
  FormResize();
}

void TArchiveForm::showEvent(QShowEvent* aEvent) {
  QMainWindow::showEvent(aEvent);
  // The rest belongs to the first showing only. Later ones, such as another call of Show, keep the
  // panel's height and don't read the archive again.
  if (fShown) return;
  fShown = true;
  // Once the window has its size: a height given to the splitter before that is taken as a
  // share of the window's first, smaller size and comes out much lower.
  QMetaObject::invokeMethod(this, &TArchiveForm::RestoreBottomPanel, Qt::QueuedConnection);
  UpdatePathList();
}

void TArchiveForm::RestoreBottomPanel() {
  // Half the window's height is the starting point; a stored height is applied after it and so
  // takes precedence.
  SetBottomPanelHeight(height() / 2);
  LoadPanelState(BottomPanel, fIniFileName, QStringLiteral("BottomPanel"), 2);
}

void TArchiveForm::closeEvent(QCloseEvent* aEvent) {
  // Runs at every close, modal or not, and before the loop is told to quit, so the layout is
  // stored by the time Show returns.
  FormClose();
  aEvent->accept();
  // A modal use ends here; closed without a choice, its result is Cancel.
  if (fModalLoop) {
    if (fModalResult == mrNone) fModalResult = mrCancel;
    fModalLoop->quit();
  }
}

// Stores the settings in two separate steps, so that a registry failure doesn't cost the user the
// window layout. Neither failure leaves the method: closeEvent still has to accept the event and
// end the modal loop.
void TArchiveForm::FormClose() {
  try {
    SetBoolParamToRegistry(HKEY_CURRENT_USER, cStationRegKey, u"NotificationSound", fNotificationSound);
  } catch (const std::exception& e) {
    DebugMsg(std::string("NotificationSound not stored: ") + e.what());
  }
  try {
    SaveFormState(this, fIniFileName, QStringLiteral("ArchiveForm"));
    SavePanelState(BottomPanel, fIniFileName, QStringLiteral("BottomPanel"), 2);
    SaveListViewColumns(InvListView, fIniFileName, QStringLiteral("InvList"));
    TIniFile file(fIniFileName.toStdString());
    file.WriteBool(u"SignalEditor", u"ShowHrView", ShowHrView());
    file.UpdateFile();
  } catch (const std::exception& e) {
    DebugMsg(std::string("Window layout not stored in ") + fIniFileName.toStdString() + ": " + e.what());
  }
}

}  // namespace vl
