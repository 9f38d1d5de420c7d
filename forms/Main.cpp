/*
 * Builds the program's main window and routes its commands: an action table becomes the toolbar,
 * menus and shortcuts, and every table action's trigger goes through RunHandler to the member
 * function stored for it. Project state (file name, modified flag, default project) is delegated
 * to a TProjectDocument, and runs to a TRunController whose signals feed the status bar, the
 * progress bar and the log model. The order of building matters: actions come before the toolbar
 * and menus that use them, and the lists come before the document and run controller, which take
 * the profile list made there. Whether a run is in progress is read from the Abort action's
 * enabled state. The window layout is read from the UI settings section at start-up and written
 * back on close.
 */
#include "Main.h"

#include "About.h"
#include "GridDelegate.h"
#include "HelpPage.h"
#include "Icons.h"
#include "KeyboardAfterDialogs.h"
#include "LogIndentDelegate.h"
#include "LogListModel.h"
#include "ProfileList.h"
#include "ProjectDocument.h"
#include "Prompts.h"
#include "RunController.h"
#include "ShortcutGuard.h"
#include "StatusBar.h"
#include "Syncsettings.h"
#include "WidgetPrompts.h"
#include "engine/ProjectFile.h"
#include "platform/Settings.h"
#include "wire/FarLocation.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

namespace kalvex {

namespace {

// Section and key names in the settings store: the default project's path lives under General, the
// window layout under UI.
const QString kGeneral = "General";
const QString kDefaultProject = "DefaultProject";
const QString kUi = "UI";

// The window's size before a stored layout is applied; RestoreLayout keeps either dimension when
// the store holds no value for it.
constexpr int kDesignWidth = 944;
constexpr int kDesignHeight = 613;
// Minimum size of each toolbar button, so buttons with short captions such as "Up" are no narrower
// than the others.
constexpr int kToolButtonWidth = 44;
constexpr int kToolButtonHeight = 36;
constexpr int kSplitterWidth = 5;
// With the splitter's children made non-collapsible, the profile list cannot be dragged below this
// height.
constexpr int kSyncListMinimum = 30;
// Icon size shared by the toolbar and the log list.
constexpr int kImageSize = 16;
// Extra room added to the width of the profile-name panel beyond the advance of its text.
constexpr int kPanelTextMargin = 10;

// These counts size the column ranges of LayoutValue and bound the column loops; they match the
// three header labels of the profile list and the four columns of the log model.
constexpr int kSyncListColumnCount = 3;
constexpr int kLogListColumnCount = 4;

// The thirteen layout values of the UI section, each key spelt here alone, with what a first
// start takes (nothing: the window keeps its own).
enum LayoutValue : std::size_t {
    kLeft,
    kTop,
    kWidth,
    kHeight,
    kWindowState,
    kSyncListHeight,
    kSyncListC0,
    // With kSyncListC0 = 6, the log columns start at 6 + 3 = 9 and the count is 9 + 4 = 13, one
    // per entry of kLayoutKeys, in the same order.
    kLogListC0 = kSyncListC0 + kSyncListColumnCount,
    kLayoutValueCount = kLogListC0 + kLogListColumnCount
};
// A settings key and the value taken when the store has none; an empty fallback means the value
// stays absent.
struct LayoutKey {
    const char* key;
    std::optional<int> fallback;
};
// Must follow the LayoutValue order. Every entry from WindowState on has a fallback, so
// RestoreLayout can dereference those values directly; only the four geometry values can be
// absent.
const std::array<LayoutKey, kLayoutValueCount> kLayoutKeys = {{{"Left", {}},
                                                               {"Top", {}},
                                                               {"Width", {}},
                                                               {"Height", {}},
                                                               {"WindowState", 0},
                                                               {"SyncListHeight", 200},
                                                               {"SyncListC0", 80},
                                                               {"SyncListC1", 400},
                                                               {"SyncListC2", 400},
                                                               {"LogListC0", 550},
                                                               {"LogListC1", 140},
                                                               {"LogListC2", 50},
                                                               {"LogListC3", 140}}};
using LayoutValues = std::array<std::optional<int>, kLayoutValueCount>;

// Each value is the stored integer or its key's fallback: with no stored SyncListHeight the result
// holds 200, and with no stored Width it holds nothing.
LayoutValues ReadLayout(const platform::Settings& settings) {
    LayoutValues values;
    for (std::size_t i = 0; i < kLayoutKeys.size(); ++i) {
        const std::optional<int> stored = settings.ReadOptionalInteger(kUi, kLayoutKeys[i].key);
        values[i] = stored ? stored : kLayoutKeys[i].fallback;
    }
    return values;
}

// Writes the values that are there; the others keep what the store holds.
void WriteLayout(platform::Settings& settings, const LayoutValues& values) {
    for (std::size_t i = 0; i < kLayoutKeys.size(); ++i) {
        // An absent value writes nothing, so an existing stored value stays.
        if (values[i]) {
            settings.WriteInteger(kUi, kLayoutKeys[i].key, *values[i]);
        }
    }
}

// Tahoma at 8 points where that family is installed, otherwise the system's general font family at
// 8 points.
QFont WindowFont() {
    const QString family = QFontDatabase::families().contains("Tahoma")
                               ? QString("Tahoma")
                               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    QFont font(family);
    font.setPointSize(8);
    return font;
}

// Holds the painting of a widget back while several changes are made to it.
class UpdatesSuspended {
public:
    // The widget must outlive the guard, which keeps a reference to it.
    explicit UpdatesSuspended(QWidget& widget) : m_widget(widget) {
        m_widget.setUpdatesEnabled(false);
    }
    // Painting comes back on however the enclosing scope is left.
    ~UpdatesSuspended() { m_widget.setUpdatesEnabled(true); }
    // Not copyable, so a single guard turns updates back on.
    UpdatesSuspended(const UpdatesSuspended&) = delete;
    UpdatesSuspended& operator=(const UpdatesSuspended&) = delete;

private:
    QWidget& m_widget;
};

// The header row of a preview, which must not read as if the profile had been synchronized.
QString PreviewHeaderCaption(const QString& profileName) {
    // For a profile named "Backup" this gives "Preview of Backup:".
    return QStringLiteral("Preview of ") + profileName + u':';
}

// A stored place may lie on a monitor that is gone, and a stored size may exceed a screen
// now shown at a larger scale: the window comes onto the screen that holds most of it (the
// primary one when none does), as large as it was where that fits.
QRect OnScreen(const QRect& stored) {
    // A screen is chosen only when it overlaps the rectangle by a positive area; otherwise the
    // primary screen stays.
    const QScreen* best = QGuiApplication::primaryScreen();
    qint64 bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->availableGeometry().intersected(stored);
        // The product is taken in 64 bits; a rectangle with no overlap has zero width and so zero
        // area.
        const qint64 area = qint64{common.width()} * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    // Reached only when there is no primary screen and no screen overlapped; the rectangle is then
    // left as it was.
    if (best == nullptr) {
        return stored;
    }
    const QRect available = best->availableGeometry();
    // Each dimension is shrunk separately, only where it exceeds the screen's available area.
    const QSize size = stored.size().boundedTo(available.size());
    // Since the size now fits, each clamp's upper bound is at least its lower bound. Example:
    // available 0,0 to 1919,1039, stored x 2500 and width 800: x becomes clamp(2500, 0, 1920 -
    // 800) = 1120.
    return {std::clamp(stored.x(), available.left(), available.right() + 1 - size.width()),
            std::clamp(stored.y(), available.top(), available.bottom() + 1 - size.height()),
            size.width(), size.height()};
}

// The integer stored as WindowState: 1 minimized, 2 maximized, 0 otherwise; minimized wins when
// both flags are set. RestoreLayout maps these numbers back.
int WindowStateValue(Qt::WindowStates state) {
    if (state & Qt::WindowMinimized) {
        return 1;
    }
    return state & Qt::WindowMaximized ? 2 : 0;
}

}  // namespace

// One row of the action table: the member that receives the created action, its texts, its key,
// its image, its starting enabled state and the member function run when it triggers.
struct TfrmMain::ActionEntry {
    // A pointer to member, so the creating loop can store each new action in its named field.
    QAction* TfrmMain::*action;
    const char* name;
    const char* caption;
    const char* shortHint;
    const char* longHint;
    QKeyCombination shortcut;  // Qt::Key_unknown: none
    int image;                 // index in imlMain, -1: none
    bool enabledAtStart;
    const char* toolCaption;  // the tool button's own caption, when it has one
    // The member function RunHandler calls for this action.
    Handler handler;
};

// A null prompts or settings object is replaced by the window's own default, so later code can
// dereference both members without checks.
TfrmMain::TfrmMain(std::unique_ptr<TPrompts> prompts, std::unique_ptr<platform::Settings> settings,
                   QWidget* parent)
    : QMainWindow(parent), m_prompts(std::move(prompts)), m_settings(std::move(settings)) {
    if (!m_prompts) {
        m_prompts = std::make_unique<TWidgetPrompts>(*this);
    }
    if (!m_settings) {
        m_settings = std::make_unique<platform::Settings>();
    }
    setObjectName("frmMain");
    setFont(WindowFont());
    resize(kDesignWidth, kDesignHeight);
    setWindowIcon(ProgramIcon());

    // The position of a name in this list is the image index the action table uses: 8 is syncall
    // and 11 is preview.
    const std::array<const char*, 12> mainImages = {"new",     "open",   "save",     "add",
                                                    "delete",  "moveup", "movedown", "properties",
                                                    "syncall", "abort",  "help",     "preview"};
    std::transform(mainImages.begin(), mainImages.end(), imlMain.begin(), ResourceImage);
    // Handed to the log model as image indices 0 to 3: folder, file, deleted folder, deleted file.
    imlIcons = {ResourceImage("folder"), ResourceImage("file"), ResourceImage("folder-deleted"),
                ResourceImage("file-deleted")};

    // Actions first, since the toolbar and menus take the action pointers; CreateLists makes
    // m_profiles, which the document and run controller below need.
    CreateActions();
    CreateToolBar();
    CreateLists();
    CreateMenus();
    CreateStatusBar();
    m_document = new TProjectDocument(*m_profiles, *m_prompts, *m_settings, this);
    connect(m_document, &TProjectDocument::TitlesChanged, this, &TfrmMain::ShowDocument);
    // A replaced project leaves no row selected, so the row commands are turned off as for an
    // empty selection.
    connect(m_document, &TProjectDocument::Replaced, this, [this] { lvSyncListSelectItem(false); });
    m_run = new TRunController(*m_profiles, *m_document, *m_prompts, this);
    connect(m_run, &TRunController::Started, this, &TfrmMain::RunStarted);
    connect(m_run, &TRunController::ProfileBegun, this, &TfrmMain::RunBeginProfile);
    connect(m_run, &TRunController::FolderShown, this, &TfrmMain::RunShowFolder);
    connect(m_run, &TRunController::RowsAdded, this, &TfrmMain::RunAddLogRows);
    connect(m_run, &TRunController::WarningShown, this, &TfrmMain::RunShowWarning);
    connect(m_run, &TRunController::Finished, this, &TfrmMain::RunFinish);
    // Second half of QuitWhenIdle: when a quit was requested while the worker ran, its end is what
    // emits ReadyToQuit.
    connect(m_run, &TRunController::WorkerGone, this, [this] {
        if (m_quitWhenIdle) {
            Q_EMIT ReadyToQuit();
        }
    });

    // A child of the window rather than of the status bar; stbMainResize lays it over the status
    // bar's first panel.
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);
    ProgressBar->setTextVisible(false);
    // The format is fixed text, not a percentage; it appears only while text is visible, which
    // RunStarted turns on for a preview.
    ProgressBar->setFormat("Preview");  // shown during a preview only
    ProgressBar->hide();
    // Keeps the progress bar over its panel whenever the status bar moves or resizes.
    connect(stbMain, &TStatusBar::GeometryChanged, this, &TfrmMain::stbMainResize);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateActions() {
    using K = QKeyCombination;
    const K none(Qt::Key_unknown);
    // The table order is the creation order, and so the order of aclMain and of the window's
    // actions.
    const std::array<ActionEntry, 18> entries = {{
        {&TfrmMain::actEditAdd, "actEditAdd", "&Add...", "Add",
         "Adds a new profile to the current project.", none, 3, true, "Add",
         &TfrmMain::actEditAddExecute},
        {&TfrmMain::actEditDelete, "actEditDelete", "&Delete", "Delete",
         "Deletes the selected profile.", K(Qt::Key_Delete), 4, false, "Delete",
         &TfrmMain::actEditDeleteExecute},
        {&TfrmMain::actFileNew, "actFileNew", "&New", "New", "Creates a new project.",
         K(Qt::CTRL, Qt::Key_N), 0, true, "New", &TfrmMain::actFileNewExecute},
        {&TfrmMain::actFileOpen, "actFileOpen", "&Open...", "Open", "Opens an existing project.",
         K(Qt::CTRL, Qt::Key_O), 1, true, "Open", &TfrmMain::actFileOpenExecute},
        {&TfrmMain::actSyncAll, "actSyncAll", "Synchronize &All", "Sync All",
         "Synchronizes the checked profile(s).", K(Qt::Key_F5), 8, false, "Sync All",
         &TfrmMain::actSyncAllExecute},
        {&TfrmMain::actFileSave, "actFileSave", "&Save", "Save", "Saves the current project.",
         K(Qt::CTRL, Qt::Key_S), 2, true, "Save", &TfrmMain::actFileSaveExecute},
        {&TfrmMain::actFileSaveAs, "actFileSaveAs", "Save &As...", "Save As",
         "Saves the current project with a new name.", none, -1, true, nullptr,
         &TfrmMain::actFileSaveAsExecute},
        {&TfrmMain::actHelpAbout, "actHelpAbout", "&About...", "About",
         "Displays program information.", none, -1, true, nullptr, &TfrmMain::actHelpAboutExecute},
        {&TfrmMain::actFileExit, "actFileExit", "E&xit", "Exit", "Quits the application.", none, -1,
         true, nullptr, &TfrmMain::actFileExitExecute},
        {&TfrmMain::actEditMoveUp, "actEditMoveUp", "Move &Up", "Move Up",
         "Moves up the selected profile.", none, 5, false, "Up", &TfrmMain::actEditMoveUpExecute},
        {&TfrmMain::actEditMoveDown, "actEditMoveDown", "Move &Down", "Move Down",
         "Moves down the selected profile.", none, 6, false, "Down",
         &TfrmMain::actEditMoveDownExecute},
        {&TfrmMain::actEditProperties, "actEditProperties", "P&roperties...", "Properties",
         "Displays the properties of the selected profile.", K(Qt::Key_Enter), 7, false, nullptr,
         &TfrmMain::actEditPropertiesExecute},
        {&TfrmMain::actSyncSelected, "actSyncSelected", "Synchronize &Selected",
         "Synchronize Selected", "Synchronizes only the selected profile.", K(Qt::Key_F4), -1,
         false, nullptr, &TfrmMain::actSyncSelectedExecute},
        {&TfrmMain::actHelpContents, "actHelpContents", "&Help...", "Help",
         "Displays the help contents.", K(Qt::Key_F1), 10, true, nullptr,
         &TfrmMain::actHelpContentsExecute},
        {&TfrmMain::actSyncAbort, "actSyncAbort", "A&bort", "Abort",
         "Aborts the current synchronization.", K(Qt::Key_Escape), 9, false, "Abort",
         &TfrmMain::actSyncAbortExecute},
        {&TfrmMain::actFileSetAsDefault, "actFileSetAsDefault", "&Default Project", "Default",
         "Sets this project as a default project.", none, -1, true, nullptr,
         &TfrmMain::actFileSetAsDefaultExecute},
        {&TfrmMain::actPreviewAll, "actPreviewAll", "&Preview All", "Preview All",
         "Shows what synchronizing the checked profile(s) would do, without changing anything.",
         K(Qt::SHIFT, Qt::Key_F5), 11, false, "Preview", &TfrmMain::actPreviewAllExecute},
        {&TfrmMain::actPreviewSelected, "actPreviewSelected", "Preview S&elected",
         "Preview Selected",
         "Shows what synchronizing only the selected profile would do, without changing anything.",
         K(Qt::SHIFT, Qt::Key_F4), -1, false, nullptr, &TfrmMain::actPreviewSelectedExecute},
    }};

    // Each entry becomes an action owned by the window, with its hints, key, image, tool caption
    // and starting enabled state.
    for (const ActionEntry& entry : entries) {
        auto* action = new QAction(entry.caption, this);
        action->setObjectName(entry.name);
        action->setToolTip(entry.shortHint);
        action->setStatusTip(entry.longHint);
        // Qt::Key_unknown in the table marks an action with no key.
        if (entry.shortcut.key() != Qt::Key_unknown) {
            // The first key is the one menus show; the main keyboard's Return does the same.
            QList<QKeySequence> keys = {QKeySequence(entry.shortcut)};
            if (entry.shortcut.key() == Qt::Key_Enter) {
                keys.append(QKeySequence(Qt::Key_Return));
            }
            action->setShortcuts(keys);
            // A shortcut acts while the window is active, not only when a given widget has focus.
            action->setShortcutContext(Qt::WindowShortcut);
        }
        if (entry.image >= 0) {
            action->setIcon(imlMain[entry.image]);
        }
        if (entry.toolCaption != nullptr) {
            action->setIconText(entry.toolCaption);
        }
        action->setEnabled(entry.enabledAtStart);
        // Every table action triggers through RunHandler, which finds its member function by the
        // action's pointer.
        connect(action, &QAction::triggered, this, [this, action] { RunHandler(action); });
        // Stores the pointer in the field the entry names, for example actFileNew.
        this->*entry.action = action;
        aclMain.append(action);
        m_handlers.insert(action, entry.handler);
    }
    // Checkable, so a trigger toggles its mark before actFileSetAsDefaultExecute reads it.
    actFileSetAsDefault->setCheckable(true);
    // A preview is offered exactly when the run it shows could start.
    connect(actSyncAll, &QAction::enabledChanged, actPreviewAll, &QAction::setEnabled);
    connect(actSyncSelected, &QAction::enabledChanged, actPreviewSelected, &QAction::setEnabled);
    // The window itself holds all actions, so each key works while the window is active, whether
    // or not a menu or toolbar shows the action.
    addActions(aclMain);
    new TShortcutGuard(*this, aclMain);  // owned by the window
    new TKeyboardAfterDialogs(*this);    // owned by the window
}

void TfrmMain::CreateToolBar() {
    tbrMain = addToolBar("tbrMain");
    tbrMain->setObjectName("tbrMain");
    tbrMain->setMovable(false);
    tbrMain->setFloatable(false);
    tbrMain->setContextMenuPolicy(Qt::PreventContextMenu);
    tbrMain->setIconSize(QSize(kImageSize, kImageSize));
    // Every action placed on the toolbar has a tool caption in the table, so the text under each
    // icon is that short caption, for example "Up" for Move Up.
    tbrMain->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);

    // widgetForAction gives the button the toolbar made for the action; it is named and given the
    // common minimum size.
    const auto addButton = [this](QAction* action, const char* name) {
        tbrMain->addAction(action);
        QWidget* button = tbrMain->widgetForAction(action);
        button->setObjectName(name);
        button->setMinimumSize(kToolButtonWidth, kToolButtonHeight);
    };
    addButton(actFileNew, "tbFileNew");
    addButton(actFileOpen, "tbFileOpen");
    addButton(actFileSave, "tbFileSave");
    tbrMain->addSeparator()->setObjectName("tbSep1");
    addButton(actEditAdd, "tbEditAdd");
    addButton(actEditDelete, "tbEditDelete");
    addButton(actEditMoveUp, "tbEditMoveUp");
    addButton(actEditMoveDown, "tbEditMoveDown");
    tbrMain->addSeparator()->setObjectName("tbSep2");
    addButton(actSyncAll, "tbSyncAll");
    addButton(actPreviewAll, "tbPreviewAll");
    addButton(actSyncAbort, "tbSyncAbort");
}

void TfrmMain::CreateLists() {
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->setHandleWidth(kSplitterWidth);
    // Neither list can be collapsed to nothing by dragging the handle.
    Splitter1->setChildrenCollapsible(false);

    lvSyncList = new QTreeWidget(Splitter1);
    lvSyncList->setObjectName("lvSyncList");
    lvSyncList->setHeaderLabels({"Name", "Directory A", "Directory B"});
    lvSyncList->setRootIsDecorated(false);
    lvSyncList->setItemsExpandable(false);
    lvSyncList->setUniformRowHeights(true);
    lvSyncList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvSyncList->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvSyncList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvSyncList->setAllColumnsShowFocus(true);
    lvSyncList->header()->setSectionsClickable(false);
    lvSyncList->header()->setSectionsMovable(false);
    lvSyncList->header()->setStretchLastSection(false);
    lvSyncList->setMinimumHeight(kSyncListMinimum);
    lvSyncList->setItemDelegate(new TGridDelegate(lvSyncList));
    // The profile list wraps the widget; the document and run controller reach profiles through
    // it.
    m_profiles = std::make_unique<TProfileList>(*lvSyncList);
    lvSyncList->setContextMenuPolicy(Qt::CustomContextMenu);
    // popEdit is created later in CreateMenus; the lambda reads it only when a menu is requested,
    // after construction has finished.
    connect(lvSyncList, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { popEdit->popup(lvSyncList->viewport()->mapToGlobal(at)); });
    // Every selection change turns the row commands on or off to match whether a profile is
    // selected.
    connect(lvSyncList, &QTreeWidget::itemSelectionChanged, this,
            [this] { lvSyncListSelectItem(m_profiles->Selected() != nullptr); });
    connect(lvSyncList, &QTreeWidget::itemDoubleClicked, this, &TfrmMain::lvSyncListDblClick);
    // A row changed in place (its check box): Save would write it. Rows are filled before
    // they join the list, so loading a project changes none.
    connect(lvSyncList, &QTreeWidget::itemChanged, this, [this] { m_document->SetModified(true); });

    m_logModel = new TLogListModel(this);
    m_logModel->SetImages(imlIcons);
    // The failure colour is derived from the current palette; event() sets the mark again when the
    // palette changes.
    m_logModel->SetFailureMark(ResourceImage("failed"), FailureColor(palette()));
    m_logModel->SetConflictMark(ResourceImage("conflict"));
    lvLog = new QTreeView(Splitter1);
    lvLog->setObjectName("lvLog");
    lvLog->setModel(m_logModel);
    // The delegate draws rows with their indent: captions and action rows differ, as the model's
    // IndentRole reports.
    lvLog->setItemDelegate(new TLogIndentDelegate(lvLog));
    lvLog->setRootIsDecorated(false);
    lvLog->setItemsExpandable(false);
    lvLog->setUniformRowHeights(true);
    // Unlike the profile list, which allows a single row, the log allows several rows to be
    // selected at once.
    lvLog->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvLog->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvLog->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvLog->setAllColumnsShowFocus(true);
    lvLog->setIconSize(QSize(kImageSize, kImageSize));
    lvLog->header()->setSectionsClickable(false);
    lvLog->header()->setSectionsMovable(false);
    lvLog->header()->setStretchLastSection(false);

    Splitter1->addWidget(lvSyncList);
    Splitter1->addWidget(lvLog);
    // Extra height goes to the log; the profile list keeps its size when the window grows.
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);
    setCentralWidget(Splitter1);
    // Tab moves from the log to the profile list, and the log has the focus at start.
    setTabOrder(lvLog, lvSyncList);
    lvLog->setFocus();
}

QAction* TfrmMain::AddProxyAction(QMenu& menu, QAction& target, const QString& caption) {
    QAction* proxy = menu.addAction(target.icon(), caption);
    proxy->setStatusTip(target.statusTip());
    // Shown beside the caption only: the key stays the target's, live in the window alone.
    proxy->setShortcut(target.shortcut());
    // The proxy's key is bound to the menu widget only, so the window does not get a second
    // binding for the same key.
    proxy->setShortcutContext(Qt::WidgetShortcut);
    proxy->setEnabled(target.isEnabled());
    // The proxy stays enabled exactly when its target is.
    connect(&target, &QAction::enabledChanged, proxy, &QAction::setEnabled);
    // Triggering goes through Execute, so a proxy does nothing while its target is disabled; the
    // target is a window child and outlives the menu.
    connect(proxy, &QAction::triggered, this, [this, &target] { Execute(&target); });
    return proxy;
}

void TfrmMain::CreateMenus() {
    QMenuBar* mnuMain = menuBar();
    mnuMain->setObjectName("mnuMain");

    QMenu* mnuFile = mnuMain->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    mnuFile->addActions({actFileNew, actFileOpen, actFileSave, actFileSaveAs});
    mnuFile->addSeparator()->setObjectName("mnuFileSep1");
    mnuFile->addAction(actFileSetAsDefault);
    mnuFile->addSeparator()->setObjectName("mnuFileSep2");
    mnuFile->addAction(actFileExit);

    QMenu* mnuEdit = mnuMain->addMenu("&Edit");
    mnuEdit->setObjectName("mnuEdit");
    mnuEdit->addActions({actEditAdd, actEditDelete});
    mnuEdit->addSeparator()->setObjectName("mnuEditSep1");
    mnuEdit->addActions({actEditMoveUp, actEditMoveDown});
    mnuEdit->addSeparator()->setObjectName("mnuEditSep2");
    mnuEdit->addAction(actEditProperties);

    QMenu* mnuSync = mnuMain->addMenu("&Synchronization");
    mnuSync->setObjectName("mnuSync");
    mnuSync->addActions({actSyncAll, actPreviewAll, actSyncSelected, actPreviewSelected});
    mnuSync->addSeparator()->setObjectName("mnuSyncSep1");
    mnuSync->addAction(actSyncAbort);

    QMenu* mnuHelp = mnuMain->addMenu("&Help");
    mnuHelp->setObjectName("mnuHelp");
    mnuHelp->addAction(actHelpContents);
    mnuHelp->addSeparator()->setObjectName("mnuHelpSep1");
    mnuHelp->addAction(actHelpAbout);

    // The profile list's context menu: Sync and Preview Selected appear here as proxies with their
    // own captions, the edit actions as themselves.
    popEdit = new QMenu(this);
    popEdit->setObjectName("popEdit");
    AddProxyAction(*popEdit, *actSyncSelected, "Synchronize This Item")
        ->setObjectName("popSyncSelected");
    AddProxyAction(*popEdit, *actPreviewSelected, "Preview This Item")
        ->setObjectName("popPreviewSelected");
    popEdit->addSeparator()->setObjectName("popEditSep1");
    // Disabled until a profile is selected; lvSyncListSelectItem switches it.
    popEditExplore = popEdit->addMenu("&Explore");
    popEditExplore->setObjectName("popEditExplore");
    popEditExplore->menuAction()->setStatusTip("Opens the file manager.");
    popEditExplore->setEnabled(false);
    QAction* dirA = popEditExplore->addAction("Directory &A");
    dirA->setObjectName("popEditExploreDirA");
    dirA->setStatusTip("Opens directory A with the file manager.");
    connect(dirA, &QAction::triggered, this, &TfrmMain::popEditExploreDirAClick);
    QAction* dirB = popEditExplore->addAction("Directory &B");
    dirB->setObjectName("popEditExploreDirB");
    dirB->setStatusTip("Opens directory B with the file manager.");
    connect(dirB, &QAction::triggered, this, &TfrmMain::popEditExploreDirBClick);
    popEdit->addSeparator()->setObjectName("popEditSep2");
    popEdit->addActions({actEditAdd, actEditDelete});
    popEdit->addSeparator()->setObjectName("popEditSep3");
    popEdit->addActions({actEditMoveUp, actEditMoveDown});
    popEdit->addSeparator()->setObjectName("popEditSep4");
    popEdit->addAction(actEditProperties);
    // Properties is the menu's default item, matching what a double click on a row does.
    popEdit->setDefaultAction(actEditProperties);
    // The pop-up is a window of its own: its hints would stop there.
    popEdit->installEventFilter(this);
    popEditExplore->installEventFilter(this);
}

void TfrmMain::CreateStatusBar() {
    stbMain = new TStatusBar(this);
    setStatusBar(stbMain);
}

// The result tells the caller whether the action ran.
bool TfrmMain::Execute(QAction* action) {
    // Through trigger(), as menus, buttons and shortcuts go: Qt ignores it on a disabled action.
    if (!action->isEnabled()) {
        return false;
    }
    action->trigger();
    return true;
}

// Every table action was given its handler in CreateActions under its own pointer.
void TfrmMain::RunHandler(QAction* action) {
    (this->*m_handlers.value(action))();
}

// RunStarted enables Abort and RunFinish disables it, so its state marks a run in progress.
bool TfrmMain::RunInProgress() const {
    return actSyncAbort->isEnabled();
}

// ---- Project commands

void TfrmMain::actFileNewExecute() {
    // Anything but GoOn, such as a cancelled prompt or a failed save, leaves the current project
    // as it is.
    if (m_document->AskToSave() != TProjectDocument::Decision::GoOn) {
        return;
    }
    m_document->New();
}

void TfrmMain::actFileOpenExecute() {
    if (m_document->AskToSave() != TProjectDocument::Decision::GoOn) {
        return;
    }
    // No path when the open prompt is cancelled; the current project then stays.
    if (const std::optional<QString> path = m_prompts->OpenProjectFileName()) {
        m_document->LoadProject(*path);
    }
}

void TfrmMain::actFileSaveExecute() {
    m_document->SaveCurrentProject();
}

void TfrmMain::actFileSaveAsExecute() {
    m_document->SaveProjectAs();
}

void TfrmMain::actFileSetAsDefaultExecute() {
    // The action is checkable: its mark has just been toggled.
    m_document->SetDefault(actFileSetAsDefault->isChecked());
}

// Closing goes through closeEvent, which may refuse.
void TfrmMain::actFileExitExecute() {
    close();
}

// Runs on each TitlesChanged: title, Default Project mark and command states follow the document.
void TfrmMain::ShowDocument() {
    setWindowTitle(m_document->Caption());
    actFileSetAsDefault->setChecked(m_document->IsDefault());
    UpdateCommands();
}

QString TfrmMain::ApplicationTitle() const {
    return m_document->ApplicationTitle();
}

QString TfrmMain::CurrentProjectFileName() const {
    return m_document->ProjectFileName();
}

bool TfrmMain::IsModified() const {
    return m_document->Modified();
}

void TfrmMain::SetModified(bool modified) {
    m_document->SetModified(modified);
}

// With no profiles both sync actions go off, and the previews follow them. Otherwise Sync All
// comes on unless a run holds it off; Sync Selected is left to the selection logic. Default
// Project needs a project file name.
void TfrmMain::UpdateCommands() {
    if (m_profiles->Count() == 0) {
        actSyncAll->setEnabled(false);
        actSyncSelected->setEnabled(false);
    } else if (!RunInProgress()) {
        actSyncAll->setEnabled(true);
    }
    actFileSetAsDefault->setEnabled(!m_document->ProjectFileName().isEmpty());
}

// During a run Sync Selected stays off; RunFinish sets it again from the selection.
void TfrmMain::lvSyncListSelectItem(bool selected) {
    actEditMoveUp->setEnabled(selected);
    actEditMoveDown->setEnabled(selected);
    actEditProperties->setEnabled(selected);
    actEditDelete->setEnabled(selected);
    if (!RunInProgress()) {
        actSyncSelected->setEnabled(selected);
    }
    popEditExplore->setEnabled(selected);
}

// ---- Profile editing

void TfrmMain::actEditAddExecute() {
    // The new row goes above the selected one, or at the end when nothing is selected.
    const int selected = m_profiles->SelectedIndex();
    const int index = selected >= 0 ? selected : m_profiles->Count();
    // A new profile starts checked, with empty texts.
    QTreeWidgetItem* const row = m_profiles->Insert(index, {true, {}, {}, {}});
    m_profiles->SelectOnly(*row);
    // Left without OK, the row goes and nothing is selected, so no row command acts on a row
    // the user did not pick.
    if (!EditSelectedRow()) {
        m_profiles->Remove(*row);
    }
    // Adding the first profile is what enables Sync All.
    UpdateCommands();
}

void TfrmMain::actEditDeleteExecute() {
    QTreeWidgetItem* const row = m_profiles->Selected();
    if (row == nullptr) {
        return;
    }
    m_profiles->Remove(*row);
    // Deleting the last profile turns the sync actions off through UpdateCommands.
    m_document->SetModified(true);
    UpdateCommands();
}

void TfrmMain::actEditMoveUpExecute() {
    MoveSelectedRow(-1);
}

void TfrmMain::actEditMoveDownExecute() {
    MoveSelectedRow(1);
}

// Moves by inserting a copy and removing the original. Example with rows 0 to 3: index 2 and
// offset -1 give target 1; the copy goes in at 1, the original moves to 3 and is removed. Index 1
// and offset 1 give target 2; the copy goes in at 3, and after the original at 1 goes the copy
// sits at 2.
void TfrmMain::MoveSelectedRow(int offset) {
    QTreeWidgetItem* const row = m_profiles->Selected();
    if (row == nullptr) {
        return;
    }
    const int index = m_profiles->IndexOf(*row);
    const int target = index + offset;
    // The top row moved up, or the bottom row moved down, is left where it is.
    if (target < 0 || target >= m_profiles->Count()) {
        return;
    }
    {
        // Painting is held back during insert, remove and select, so the list is drawn once with
        // the row in its new place.
        const UpdatesSuspended suspended(*lvSyncList);
        // The copy goes above the row above, or below the row below, before the row goes.
        QTreeWidgetItem* const moved =
            m_profiles->Insert(offset < 0 ? target : target + 1, *m_profiles->At(index));
        m_profiles->Remove(*row);
        m_profiles->SelectOnly(*moved);
    }
    m_document->SetModified(true);
}

void TfrmMain::actEditPropertiesExecute() {
    EditSelectedRow();
}

// False when nothing is selected or the dialog is left without OK; true after OK, which
// actEditAddExecute uses to keep its new row.
bool TfrmMain::EditSelectedRow() {
    const QTreeWidgetItem* const row = m_profiles->Selected();
    if (row == nullptr) {
        return false;
    }
    // A modal dialog on the stack, filled from the selected row's texts.
    TfrmSyncSettings frmSyncSettings(this, &m_prompts->SyncSettingsPrompts());
    frmSyncSettings.SetTexts(TProfileList::Texts(*row));
    if (frmSyncSettings.exec() != QDialog::Accepted) {
        return false;
    }
    // The row selected now; while the dialog was modal the window took no input.
    if (QTreeWidgetItem* const selected = m_profiles->Selected()) {
        TProfileList::SetTexts(*selected, frmSyncSettings.Texts());
        m_document->SetModified(true);
    }
    return true;
}

// Through Execute, so a double click does nothing while Properties is disabled.
void TfrmMain::lvSyncListDblClick() {
    Execute(actEditProperties);
}

void TfrmMain::popEditExploreDirAClick() {
    ExploreDirectory(&ProfileTexts::DirA);
}

void TfrmMain::popEditExploreDirBClick() {
    ExploreDirectory(&ProfileTexts::DirB);
}

// The pointer to member picks which of the profile's two directories to open.
void TfrmMain::ExploreDirectory(QString ProfileTexts::*folder) {
    const QTreeWidgetItem* const row = m_profiles->Selected();
    if (row == nullptr) {
        return;
    }
    const QString path = TProfileList::Texts(*row).*folder;
    // An empty path names no folder; the current directory is not meant.
    if (path.isEmpty()) {
        return;
    }
    // A folder on another machine opens with the desktop's own sftp support; one that does not
    // parse names no folder.
    if (wire::FarLocation::IsFar(path)) {
        // A far path that does not parse opens nothing.
        if (const std::optional<wire::FarLocation> far = wire::FarLocation::Parse(path, nullptr)) {
            m_prompts->UrlOpener().OpenUrl(QUrl(far->SftpUrl()));
        }
        return;
    }
    // A relative folder is taken from the current directory, as the folder test takes it.
    m_prompts->UrlOpener().OpenUrl(QUrl::fromLocalFile(QDir().absoluteFilePath(path)));
}

// ---- Help

void TfrmMain::actHelpContentsExecute() {
    // An empty result opens nothing.
    const QString page = HelpPagePath(QCoreApplication::applicationDirPath(),
                                      QStringLiteral(KALVEX_INSTALLED_HELP_PAGE));
    if (!page.isEmpty()) {
        m_prompts->UrlOpener().OpenUrl(QUrl::fromLocalFile(page));
    }
}

void TfrmMain::actHelpAboutExecute() {
    // Modal; the window takes no input until the dialog closes.
    TfrmAbout frmAbout(this, &m_prompts->UrlOpener());
    frmAbout.exec();
}

// ---- Runs

void TfrmMain::actSyncAllExecute() {
    // syncAllMode true runs the checked profiles, false only the selected one.
    StartRun(true, RunMode::Synchronize);
}

void TfrmMain::actSyncSelectedExecute() {
    StartRun(false, RunMode::Synchronize);
}

void TfrmMain::actPreviewAllExecute() {
    StartRun(true, RunMode::Preview);
}

void TfrmMain::actPreviewSelectedExecute() {
    StartRun(false, RunMode::Preview);
}

void TfrmMain::actSyncAbortExecute() {
    m_run->Abort();
}

// Only asks the controller; the window changes state in RunStarted when the controller signals
// Started.
void TfrmMain::StartRun(bool syncAllMode, RunMode mode) {
    m_run->StartRun(syncAllMode, mode);
}

// Clears the last run's status text and log, turns Abort on and the sync actions off (the previews
// follow), shows the panels and places the progress bar; repaint draws this before the run's work
// goes on.
void TfrmMain::RunStarted(RunMode mode) {
    stbMain->SetRestingText({});
    m_logModel->Clear();
    actSyncAbort->setEnabled(true);
    actSyncAll->setEnabled(false);
    actSyncSelected->setEnabled(false);
    stbMain->SetSimplePanel(false);
    // A preview says so on the bar that shows how far the run has come, from start to end.
    ProgressBar->setTextVisible(mode == RunMode::Preview);
    ProgressBar->show();
    stbMainResize();
    repaint();
}

bool TfrmMain::WorkerAlive() const {
    return m_run->WorkerAlive();
}

const RunSummary& TfrmMain::LastRunSummary() const {
    return m_run->Summary();
}

// With no worker the quit can go ahead at once; otherwise it waits for WorkerGone after an
// unattended abort.
void TfrmMain::QuitWhenIdle() {
    if (!m_run->WorkerAlive()) {
        Q_EMIT ReadyToQuit();
        return;
    }
    m_quitWhenIdle = true;
    m_run->AbortUnattended();
}

// The bar covers the first panel, starting 2 pixels below the status bar's top edge.
void TfrmMain::stbMainResize() {
    const QRect bar = stbMain->geometry();
    ProgressBar->setGeometry(bar.left(), bar.top() + 2, stbMain->PanelWidth(0), bar.height() - 2);
    ProgressBar->raise();
}

// The bar restarts for each profile, counting its top-level folders.
void TfrmMain::RunBeginProfile(const QString& profileName, int topLevelFolders) {
    ProgressBar->setValue(0);
    // A range of 0 to 0 would turn the bar into a busy indicator; with no folders to count
    // no step is made, so 1 shows the same empty bar.
    ProgressBar->setMaximum(std::max(topLevelFolders, 1));
    // The panel is sized to fit the name and colon plus a margin.
    const QString panelText = profileName + ":";
    stbMain->SetPanelText(1, panelText);
    stbMain->SetPanelWidth(1,
                           stbMain->fontMetrics().horizontalAdvance(panelText) + kPanelTextMargin);
    // A preview's header is worded so it does not read as a finished synchronization.
    m_logModel->AddCaptionRow(m_run->Mode() == RunMode::Preview ? PreviewHeaderCaption(profileName)
                                                                : HeaderRowCaption(profileName));
}

void TfrmMain::RunShowFolder(const QString& currentFolder, bool topLevel) {
    stbMain->SetPanelText(2, currentFolder);
    if (topLevel) {
        // Capped at the maximum, so more top-level folders than announced leave the bar full
        // rather than past its end.
        ProgressBar->setValue(std::min(ProgressBar->value() + 1, ProgressBar->maximum()));
    }
}

void TfrmMain::RunAddLogRows(std::span<const LogRow> rows) {
    m_logModel->AddActionRows(rows);
}

// A warning appears in the log as a caption row, without image and not indented.
void TfrmMain::RunShowWarning(const QString& text) {
    m_logModel->AddCaptionRow(text);
}

void TfrmMain::RunFinish(const RunSummary& runSummary) {
    // "Done." and what the run did stay on the bar until the next run, hints aside.
    const QString summary = QString::fromUtf16(kDoneRowCaption) + u' ' + runSummary.Text();
    // Resting text stays on the status bar when hints end, until RunStarted clears it.
    stbMain->SetRestingText(summary);
    stbMain->SetPanelText(1, {});
    stbMain->SetPanelText(2, {});
    actSyncAbort->setEnabled(false);
    actSyncAll->setEnabled(true);
    // Sync Selected comes back only when a profile is still selected.
    actSyncSelected->setEnabled(m_profiles->Selected() != nullptr);
    stbMain->SetSimplePanel(true);
    ProgressBar->setValue(0);
    ProgressBar->hide();
    m_logModel->AddCaptionRow(QString::fromUtf16(kDoneRowCaption));
    // A long run is often left to itself: the desktop tells how it ended.
    if (!isActiveWindow()) {
        m_prompts->Notify(windowTitle(), summary);
    }
}

// ---- Start-up, layout and closing

void TfrmMain::FormCreate(const QStringList& arguments) {
    // The layout is restored before any project loads.
    RestoreLayout(*m_settings);
    QString defaultProject = m_settings->ReadString(kGeneral, kDefaultProject, {});
    bool syncRequest = false;
    // Starts from a new, empty project; New is enabled at start, so Execute runs it.
    Execute(actFileNew);
    // /SYNC and /SILENT are matched in any letter case; the first other argument is loaded as the
    // project and replaces the default. Reading stops there: with "/sync a.prj b.prj" the run is
    // requested and a.prj loads, while with "a.prj /sync" no run is requested.
    for (const QString& argument : arguments) {
        const QString upper = AsciiUpper(argument);
        if (upper == "/SYNC") {
            syncRequest = true;
            continue;
        }
        if (upper == "/SILENT") {
            continue;
        }
        defaultProject.clear();
        m_document->LoadProject(argument);
        break;
    }
    if (!defaultProject.isEmpty()) {
        m_document->LoadProject(defaultProject);
    }
    // Sync All is enabled only when the loaded project has profiles, so /SYNC with an empty
    // project starts nothing.
    if (syncRequest && actSyncAll->isEnabled()) {
        Execute(actSyncAll);
    }
}

// Uses the state RestoreLayout chose, so it belongs after FormCreate.
void TfrmMain::ShowRestored() {
    if (m_restoredState & Qt::WindowMaximized) {
        showMaximized();
    } else if (m_restoredState & Qt::WindowMinimized) {
        showMinimized();
    } else {
        show();
    }
}

void TfrmMain::RestoreLayout(const platform::Settings& settings) {
    const LayoutValues layout = ReadLayout(settings);
    // The window moves only when some position is stored; a missing coordinate keeps the current
    // one.
    if (layout[kLeft] || layout[kTop]) {
        move(layout[kLeft].value_or(x()), layout[kTop].value_or(y()));
    }
    resize(layout[kWidth].value_or(width()), layout[kHeight].value_or(height()));
    // Any stored geometry is fitted onto a present screen; a first start keeps the window's own
    // place and size.
    if (layout[kLeft] || layout[kTop] || layout[kWidth] || layout[kHeight]) {
        const QRect fitted = OnScreen(QRect(pos(), size()));
        move(fitted.topLeft());
        resize(fitted.size());
    }
    // WindowState always has a value because its fallback is 0; stored values other than 1 and 2
    // give the normal state.
    switch (*layout[kWindowState]) {
        case 1:
            m_restoredState = Qt::WindowMinimized;
            break;
        case 2:
            m_restoredState = Qt::WindowMaximized;
            break;
        default:
            m_restoredState = Qt::WindowNoState;
            break;
    }
    setWindowState(m_restoredState);
    const int syncListHeight = *layout[kSyncListHeight];
    // The profile list gets its stored height and the log the rest: a splitter 500 high with the
    // fallback 200 gives 200 and 300, never a negative share.
    Splitter1->setSizes({syncListHeight, std::max(0, Splitter1->height() - syncListHeight)});
    for (int column = 0; column < kSyncListColumnCount; ++column) {
        // Each column width is present through its fallback, for example 80, 400 and 400 for the
        // profile list.
        lvSyncList->header()->resizeSection(column, *layout[kSyncListC0 + column]);
    }
    for (int column = 0; column < kLogListColumnCount; ++column) {
        lvLog->header()->resizeSection(column, *layout[kLogListC0 + column]);
    }
}

void TfrmMain::StoreLayout(platform::Settings& settings) const {
    LayoutValues layout;
    // Written in every state, unlike the values below.
    layout[kSyncListHeight] = lvSyncList->height();
    layout[kWindowState] = WindowStateValue(windowState());
    // Outside the normal state the stored position, size and columns stay those of that state.
    if (layout[kWindowState] == 0) {
        layout[kLeft] = x();
        layout[kTop] = y();
        layout[kWidth] = width();
        layout[kHeight] = height();
        for (int column = 0; column < kSyncListColumnCount; ++column) {
            layout[kSyncListC0 + column] = lvSyncList->header()->sectionSize(column);
        }
        for (int column = 0; column < kLogListColumnCount; ++column) {
            layout[kLogListC0 + column] = lvLog->header()->sectionSize(column);
        }
    }
    // When maximized, only WindowState (2) and the list height are written, so the next normal
    // start uses the geometry last stored in the normal state.
    WriteLayout(settings, layout);
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    bool refuse = false;
    // A running synchronization refuses the close with a beep, but the save question and the
    // layout writing still happen.
    if (RunInProgress()) {
        refuse = true;
        m_prompts->Beep();
    }
    switch (m_document->AskToSave()) {
        case TProjectDocument::Decision::SaveFailed:
            // The error box has told why; the window stays and the layout is not written.
            event->ignore();
            return;
        case TProjectDocument::Decision::Stay:
            // The user chose to stay: the layout is still written, then the close is refused.
            refuse = true;
            break;
        case TProjectDocument::Decision::GoOn:
            break;
    }
    StoreLayout(*m_settings);
    // Flushes the settings so the layout is on disk before the window may close.
    m_settings->Sync();
    if (refuse) {
        event->ignore();
    } else {
        event->accept();
    }
}

// Status tips from the pop-up menus, which are windows of their own, are shown by the status bar
// and go no further.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::StatusTip) {
        stbMain->ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

bool TfrmMain::event(QEvent* event) {
    // m_logModel is set in CreateLists; before that there is no mark to refresh.
    if (event->type() == QEvent::PaletteChange && m_logModel != nullptr) {
        // A dark palette chosen while the program runs: the failure mark follows it.
        m_logModel->SetFailureMark(ResourceImage("failed"), FailureColor(palette()));
    }
    // The window's own status tips go to the status bar's hint display instead of the default
    // handling.
    if (event->type() == QEvent::StatusTip) {
        stbMain->ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

}  // namespace kalvex
