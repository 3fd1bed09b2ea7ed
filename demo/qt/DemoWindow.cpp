/*
 * The Qt window that stands in for the demo form. It builds the form's widgets at fixed positions,
 * creates a TDemoForm over the hidden control widget's TVistafold, and routes each widget event,
 * timer tick and tree signal through Run into the form's handlers. The form drives the view back
 * through this class's methods: tree nodes, labels, edits, buttons, lamps, progress, settings and
 * dialogs. A TreeNode* is the QTreeWidgetItem pointer reinterpreted, and each item holds the
 * form's record pointer and two image indexes in data roles. GalleryTree adds drop-to-upload and
 * drag-to-download, and both go through the same form handlers.
 */
#include "demo/qt/DemoWindow.h"

#include "demo/Tessel_TLB.h"
#include "demo/qt/TreeImages.h"
#include "demo/qt/VistafoldWidget.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QTime>
#include <QTreeWidget>
#include <QUrl>

#include <QDateTime>
#include <QDir>

#include <algorithm>
#include <cstdio>

namespace vistafold::demo {
namespace {

// kItemRole keeps the form's TGalleryItem pointer as a void*. The window stores the pointer and
// never frees it.
constexpr int kItemRole = Qt::UserRole;
// These two roles hold indexes into ImageList. ShowNodeIcon reads kSelectedImageRole for the
// current item and kImageRole for every other item.
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;

// The colour of an unlit lamp, and the colour each LampWidget starts with.
const QColor kButtonFace = QColor(240, 240, 240);

// Maps the form's lamp colours to RGB values. ButtonFace, and any value the switch does not list,
// falls through to kButtonFace.
QColor ColourOf(LampColour colour)
{
    switch (colour) {
    case LampColour::Red: return QColor(255, 0, 0);
    case LampColour::Lime: return QColor(0, 255, 0);
    case LampColour::Yellow: return QColor(255, 255, 0);
    case LampColour::ButtonFace: break;
    }
    return kButtonFace;
}

// Converts the form's std::string to a QString, reading the bytes as UTF-8 as
// QString::fromStdString does.
QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

// Appends item before its descendants, depth first. Each node keeps its pre-order place, so a
// parent always comes before its children in out.
void CollectBranch(QTreeWidgetItem* item, std::vector<TreeNode*>& out)
{
    out.push_back(reinterpret_cast<TreeNode*>(item));
    for (int i = 0; i < item->childCount(); ++i)
        CollectBranch(item->child(i), out);
}

// Expands item and all of its descendants, recursively.
void ExpandAll(QTreeWidgetItem* item)
{
    item->setExpanded(true);
    for (int i = 0; i < item->childCount(); ++i)
        ExpandAll(item->child(i));
}

// The right panel's groups keep the form's size; the tree takes what the window has more.
constexpr int kRightPanelWidth = 415;
// The height of the strip along the top that holds Read Gallery, the port box, the progress bar
// and Cancel. The two panels start below it.
constexpr int kToolBarHeight = 33;
constexpr int kStatusBarHeight = 36;  // two lines: the connected phone, then its levels and free memory

// Null data, data without URLs, or URLs that are not local files all give an empty list. Only
// local file paths are kept.
std::vector<std::string> LocalFiles(const QMimeData* data)
{
    std::vector<std::string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

// The gallery tree: files from the desktop drop onto a folder's node, and a file's node
// drags out onto the desktop.
class GalleryTree : public QTreeWidget {
public:
    using QTreeWidget::QTreeWidget;
    // Whether a node takes dropped files; what to do with them.
    std::function<bool(QTreeWidgetItem*)> AcceptsFiles;
    // Receives the target node and the dropped paths. It runs from the event loop after the drop
    // has finished, not inside dropEvent.
    std::function<void(QTreeWidgetItem*, const std::vector<std::string>&)> OnFilesDropped;
    // The file a dragged node becomes; empty when it cannot.
    std::function<std::string(QTreeWidgetItem*)> FileForDrag;

protected:
    // Takes a drag only when it carries at least one local file and comes from outside this tree.
    // A node dragged out of the tree therefore cannot be dropped back onto it.
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        if (!LocalFiles(event->mimeData()).empty() && event->source() != this)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // Checked at each position: the drag is accepted only over a node that AcceptsFiles allows.
    // Anywhere else it is ignored, so the cursor shows that no drop is possible there.
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        if (target && AcceptsFiles && AcceptsFiles(target) && event->source() != this)
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // Checks the target and files again, because the drop position can differ from the last move.
    // After accepting, it hands the upload on to a zero-delay timer.
    void dropEvent(QDropEvent* event) override
    {
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        const std::vector<std::string> paths = LocalFiles(event->mimeData());
        if (!target || paths.empty() || !AcceptsFiles || !AcceptsFiles(target)) {
            event->ignore();
            return;
        }
        event->acceptProposedAction();
        // After the drop has ended: the source must not wait for the whole upload.
        QTimer::singleShot(0, this, [this, target, paths] {
            // The captured target is only compared as a pointer against each top-level branch.
            // OnFilesDropped runs only if the node is still in the tree when the timer fires, for
            // example if no ClearTree has happened in between.
            for (int i = 0; i < topLevelItemCount(); ++i)
                if (Contains(topLevelItem(i), target) && OnFilesDropped)
                    OnFilesDropped(target, paths);
        });
    }
    // The offered actions are ignored. FileForDrag downloads the file before the drag begins, so
    // the drag blocks until the copy is on disk; an empty path cancels the drag.
    void startDrag(Qt::DropActions) override
    {
        QTreeWidgetItem* item = currentItem();
        if (!item || !FileForDrag)
            return;
        const std::string path = FileForDrag(item);
        if (path.empty())
            return;
        // The QDrag takes the mime data. exec blocks until the drop ends, and the file is offered
        // only to be copied.
        auto* mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        drag->exec(Qt::CopyAction);
    }

private:
    // The node may have gone while the drop was handed on.
    static bool Contains(QTreeWidgetItem* branch, QTreeWidgetItem* item)
    {
        // Searches branch depth first for the same pointer. It compares addresses and never
        // dereferences item, so a node that is already deleted can be passed in.
        if (branch == item)
            return true;
        for (int i = 0; i < branch->childCount(); ++i)
            if (Contains(branch->child(i), item))
                return true;
        return false;
    }
};

// The port box: lists the serial devices anew whenever its list opens.
class PortBox : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Runs before the list opens, so the handler can fill the list again through SetPortChoices
    // and the list shows the devices present at that moment.
    std::function<void()> BeforePopup;

protected:
    // The hook runs before the base class opens the popup, so the list that opens is the new one.
    void showPopup() override
    {
        if (BeforePopup)
            BeforePopup();
        QComboBox::showPopup();
    }
};

// A lamp starts unlit in the button-face colour. Its fixed 15×15 size matches the circle that
// paintEvent draws.
LampWidget::LampWidget(QWidget* parent) : QWidget(parent), colour_(kButtonFace)
{
    setFixedSize(15, 15);
}

// Repaints only on a real change, so repeated calls with the same colour cost no redraw.
void LampWidget::SetColour(const QColor& colour)
{
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

// The 0.5 offset puts the 1-pixel black outline on pixel centres, so the 14-pixel circle stays
// inside the 15×15 widget.
void LampWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(0.5, 0.5, 14, 14));
}

// The order matters. The form needs axPhone's control, so the widgets come first; the handlers
// dereference form_, so they are bound after it exists. FormCreate then runs with the handlers in
// place, and the 500 ms timer starts last.
DemoWindow::DemoWindow(QWidget* parent) : QWidget(parent), ImageList(MakeTreeImages())
{
    BuildWidgets();
    form_ = std::make_unique<TDemoForm>(*this, axPhone->Control());
    BindHandlers();
    form_->FormCreate();
    Timer1.setInterval(500);
    Timer1.start();
}

// Both timers stop first, so no tick reaches the form while it is being taken down.
DemoWindow::~DemoWindow()
{
    Timer1.stop();
    change_delay_.stop();
    tvFileList->clear();  // before the records the nodes point to go
    form_->FormDestroy();
    // Pops each override cursor this window pushed, so the application is not left showing the
    // wait cursor.
    while (wait_cursors_ > 0)
        SetWaitCursor(false);
    // Releasing the control signs the phone off, and that wait runs events: let it run
    // while the window is still whole, and let no handler reach the control from then on.
    VistafoldWidget* control = axPhone;
    axPhone = nullptr;
    delete control;
}

// Valid only while axPhone is set. The destructor clears axPhone before it deletes the control
// widget.
TVistafold& DemoWindow::Control()
{
    return axPhone->Control();
}

QTreeWidget& DemoWindow::Tree()
{
    return *tvFileList;
}

// Positions and sizes copy the form's own. Only LayOut moves the toolbar, panels, tree, status
// bar, progress bar and Cancel when the window is resized.
void DemoWindow::BuildWidgets()
{
    setObjectName("DemoForm");
    setWindowTitle("Tessel Vistafold ActiveX Control");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                   | Qt::WindowCloseButtonHint);
    setMinimumSize(699, 474);
    resize(699, 474);
    QFont form_font("MS Sans Serif");
    form_font.setPointSize(8);
    setFont(form_font);
    setCursor(Qt::WaitCursor);  // only where no child covers the form

    // The tool bar and the panels set the arrow cursor, so the form's wait cursor shows only in
    // the gaps between them.
    auto* tool_bar = tool_bar_ = new QFrame(this);
    tool_bar->setGeometry(0, 0, 699, kToolBarHeight);
    tool_bar->setCursor(Qt::ArrowCursor);
    btnReadGallery = new QPushButton("Read Gallery", tool_bar);
    btnReadGallery->setObjectName("btnReadGallery");
    btnReadGallery->setGeometry(4, 4, 100, 25);
    (new QLabel("Port:", tool_bar))->setGeometry(116, 4, 32, 25);
    cbPort = new PortBox(tool_bar);
    cbPort->setObjectName("cbPort");
    // Editable with NoInsert: what the user types stays as the edit text, but pressing Enter does
    // not add it to the list. Only SetPortChoices fills the list.
    cbPort->setEditable(true);
    cbPort->setInsertPolicy(QComboBox::NoInsert);
    cbPort->setEnabled(false);
    cbPort->setToolTip("The cable's serial device (a path or a COM name); empty: the COM Port number");
    cbPort->setGeometry(148, 6, 200, 21);
    pbProgress = new QProgressBar(tool_bar);
    pbProgress->setObjectName("pbProgress");
    pbProgress->hide();
    btnCancel = new QPushButton("Cancel", tool_bar);
    btnCancel->setObjectName("btnCancel");
    btnCancel->hide();

    auto* left_panel = left_panel_ = new QFrame(this);
    left_panel->setCursor(Qt::ArrowCursor);
    // Drag and drop for the tree is switched on below. Its rules come from the callbacks set in
    // BindHandlers, and right-clicks go to ShowTreeMenu.
    tvFileList = new GalleryTree(left_panel);
    tvFileList->setObjectName("tvFileList");
    tvFileList->setHeaderHidden(true);
    tvFileList->setIndentation(19);
    tvFileList->setIconSize(QSize(16, 16));
    // With sorting off, nodes stay in the order they were added, which SortTreeByText relies on.
    tvFileList->setSortingEnabled(false);
    tvFileList->setContextMenuPolicy(Qt::CustomContextMenu);
    tvFileList->setDragEnabled(true);
    tvFileList->setAcceptDrops(true);
    tvFileList->setDropIndicatorShown(true);
    tvFileList->setDragDropMode(QAbstractItemView::DragDrop);
    // The hidden widget that hosts the control. The form is given its TVistafold, not the widget
    // itself.
    axPhone = new VistafoldWidget(left_panel);
    axPhone->setObjectName("axPhone");
    axPhone->setGeometry(152, 12, 32, 32);
    axPhone->hide();
    sbStatus = new QLabel(left_panel);
    sbStatus->setObjectName("sbStatus");
    sbStatus->setFrameStyle(QFrame::Panel | QFrame::Sunken);

    auto* right_panel = right_panel_ = new QFrame(this);
    right_panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    right_panel->setCursor(Qt::ArrowCursor);

    auto* state_group = new QGroupBox("State:", right_panel);
    state_group->setGeometry(8, 4, 399, 96);
    // Places a lamp and its caption on the row at y inside the State group and returns the lamp.
    // SetLamp later reaches it through the Lamp order.
    const auto lamp = [state_group](const char* name, const char* caption, int y) {
        auto* shape = new LampWidget(state_group);
        shape->setObjectName(name);
        shape->move(16, y);
        auto* label = new QLabel(caption, state_group);
        label->setGeometry(38, y, 60, 15);
        return shape;
    };
    shOpen = lamp("shOpen", "Open", 22);
    shBusy = lamp("shBusy", "Busy", 44);
    shClosed = lamp("shClosed", "Closed", 66);
    // Only the Closed lamp starts lit. Open and Busy stay in the button-face colour until the form
    // sets them.
    shClosed->SetColour(ColourOf(LampColour::Red));
    auto* mode_label = new QLabel("Connection Mode:", state_group);
    mode_label->setGeometry(110, 22, 100, 21);
    cbConnMode = new QComboBox(state_group);
    cbConnMode->setObjectName("cbConnMode");
    cbConnMode->setEditable(true);
    cbConnMode->addItems({"FBUS", "IrDA"});
    // The initial text selects IrDA. Any later edit of the text reaches cbConnModeChange through
    // editTextChanged.
    cbConnMode->setEditText("IrDA");
    cbConnMode->setGeometry(212, 22, 80, 21);
    auto* port_label = new QLabel("COM Port:", state_group);
    port_label->setGeometry(110, 54, 100, 21);
    seCOMPort = new QSpinBox(state_group);
    seCOMPort->setObjectName("seCOMPort");
    // The spin box offers ports 1 to 16 and stays disabled until SetComPortEnabled turns it on.
    seCOMPort->setRange(1, 16);
    seCOMPort->setValue(1);
    seCOMPort->setEnabled(false);
    seCOMPort->setToolTip("COM n opens the device named in $VISTAFOLD_COMn, else /dev/ttyS(n-1)");
    seCOMPort->setGeometry(212, 54, 80, 21);
    btnConnect = new QPushButton("Connect", state_group);
    btnConnect->setObjectName("btnConnect");
    btnConnect->setGeometry(306, 20, 84, 25);
    btnDisconnect = new QPushButton("Disconnect", state_group);
    btnDisconnect->setObjectName("btnDisconnect");
    btnDisconnect->setGeometry(306, 52, 84, 25);

    auto* info_group = new QGroupBox("Object information:", right_panel);
    info_group->setGeometry(8, 104, 399, 160);
    QFont bold = form_font;
    bold.setBold(true);
    // Adds a bold caption and an empty value label named after the row. The value label is
    // returned, and SetLabel and LabelText index these labels by InfoLabel.
    const auto info_row = [&](const char* caption, const char* name, int y) {
        auto* title = new QLabel(caption, info_group);
        title->setFont(bold);
        title->setGeometry(12, y, 90, 17);
        auto* value = new QLabel(info_group);
        value->setObjectName(name);
        value->setGeometry(104, y, 285, 17);
        return value;
    };
    lbType = info_row("Type:", "lbType", 20);
    lbName = info_row("Name:", "lbName", 40);
    lbSize = info_row("Size:", "lbSize", 60);
    lbDate = info_row("Date:", "lbDate", 80);
    lbCode = info_row("Code:", "lbCode", 100);
    lbFreeMemory = info_row("Free memory:", "lbFreeMemory", 120);
    // Narrowed to 180 pixels, so it ends at x 284, clear of the Delete button at x 290 that shares
    // its rows.
    lbFreeMemory->setGeometry(104, 120, 180, 17);
    btnDelete = new QPushButton("Delete object", info_group);
    btnDelete->setObjectName("btnDelete");
    btnDelete->setGeometry(290, 126, 100, 25);

    auto* folder_group = new QGroupBox("Create sub-folder:", right_panel);
    folder_group->setGeometry(8, 268, 399, 56);
    (new QLabel("Name:", folder_group))->setGeometry(12, 24, 50, 21);
    edFolderName = new QLineEdit(folder_group);
    edFolderName->setObjectName("edFolderName");
    edFolderName->setGeometry(64, 24, 212, 21);
    btnCreateFolder = new QPushButton("Create folder", folder_group);
    btnCreateFolder->setObjectName("btnCreateFolder");
    btnCreateFolder->setGeometry(290, 22, 100, 25);

    // The doubled backslash is a C++ escape, so the caption shows a single backslash.
    auto* file_group = new QGroupBox("Upload\\Download file:", right_panel);
    file_group->setGeometry(8, 328, 399, 104);
    (new QLabel("Name:", file_group))->setGeometry(12, 24, 50, 21);
    edName = new QLineEdit(file_group);
    edName->setObjectName("edName");
    edName->setGeometry(64, 24, 326, 21);
    (new QLabel("Path:", file_group))->setGeometry(12, 50, 50, 21);
    edPath = new QLineEdit(file_group);
    edPath->setObjectName("edPath");
    edPath->setGeometry(64, 50, 292, 21);
    btnBrowse = new QPushButton("...", file_group);
    btnBrowse->setObjectName("btnBrowse");
    btnBrowse->setToolTip("Choose the file on disk");
    btnBrowse->setGeometry(360, 49, 30, 23);
    btnUpload = new QPushButton("Upload", file_group);
    btnUpload->setObjectName("btnUpload");
    btnUpload->setGeometry(206, 74, 88, 25);
    btnDownload = new QPushButton("Download", file_group);
    btnDownload->setObjectName("btnDownload");
    btnDownload->setGeometry(302, 74, 88, 25);

    // LayOut fits the panels to the current size. The window is then centred on the primary
    // screen; without one it stays where it was placed.
    LayOut();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Sizes never drop below 699×474. At a width of 699, the left panel is 699−415−3 = 281 wide and
// the right panel starts at 284. The tree is 474−33−36 = 405 high, and the progress bar is
// 699−88−8−360 = 243 wide, ending just before Cancel at 611.
void DemoWindow::LayOut()
{
    const int w = std::max(width(), 699), h = std::max(height(), 474);
    tool_bar_->setGeometry(0, 0, w, kToolBarHeight);
    btnCancel->setGeometry(w - 88, 4, 84, 25);
    pbProgress->setGeometry(360, 8, w - 88 - 8 - 360, 17);
    const int left_width = w - kRightPanelWidth - 3;
    left_panel_->setGeometry(0, kToolBarHeight, left_width, h - kToolBarHeight);
    tvFileList->setGeometry(0, 0, left_width, h - kToolBarHeight - kStatusBarHeight);
    sbStatus->setGeometry(0, h - kToolBarHeight - kStatusBarHeight, left_width, kStatusBarHeight);
    right_panel_->setGeometry(w - kRightPanelWidth, kToolBarHeight, kRightPanelWidth, h - kToolBarHeight);
}

void DemoWindow::resizeEvent(QResizeEvent* event)
{
    // The base handler runs first. LayOut then reads the new width() and height().
    QWidget::resizeEvent(event);
    LayOut();
}

// Each form handler is entered through here. Once the destructor has cleared axPhone, calls are
// dropped. A std::exception goes first to OnError, then to an error box; other exception types are
// not caught here.
void DemoWindow::Run(const std::function<void()>& handler)
{
    if (!axPhone)
        return;  // the window is going
    try {
        handler();
    } catch (const std::exception& e) {
        if (OnError)
            OnError(e.what());
        Tell(QMessageBox::Critical, e.what());
    }
}

// Shows text in a modal box titled with the window title, or writes it to stderr while the window
// is closing.
void DemoWindow::Tell(QMessageBox::Icon icon, const std::string& text)
{
    // A box would hold the program, which is on its way out, until someone closes it.
    if (closing_) {
        std::fprintf(stderr, "Showbench: %s\n", text.c_str());
        return;
    }
    QMessageBox box(icon, windowTitle(), Text(text), QMessageBox::Ok, this);
    box.exec();
}

// Every connection wraps its form handler in Run, so a handler's exception becomes a message
// instead of leaving the Qt event loop.
void DemoWindow::BindHandlers()
{
    Timer1.setObjectName("Timer1");
    connect(&Timer1, &QTimer::timeout, this, [this] { Run([this] { form_->Timer1Timer(); }); });
    // Selection changes wait 50 ms in a single-shot timer before the form hears of them.
    change_delay_.setSingleShot(true);
    change_delay_.setInterval(50);
    connect(&change_delay_, &QTimer::timeout, this,
            [this] { Run([this] { form_->tvFileListChange(SelectedNode()); }); });
    connect(cbConnMode, &QComboBox::editTextChanged, this, [this] { Run([this] { form_->cbConnModeChange(); }); });
    connect(btnConnect, &QPushButton::clicked, this, [this] { Run([this] { form_->btnConnectClick(); }); });
    connect(btnDisconnect, &QPushButton::clicked, this, [this] { Run([this] { form_->btnDisconnectClick(); }); });
    connect(btnReadGallery, &QPushButton::clicked, this, [this] { Run([this] { form_->btnReadGalleryClick(); }); });
    connect(btnDownload, &QPushButton::clicked, this, [this] { Run([this] { form_->btnDownloadClick(); }); });
    connect(btnUpload, &QPushButton::clicked, this, [this] { Run([this] { form_->btnUploadClick(); }); });
    connect(btnDelete, &QPushButton::clicked, this, [this] { Run([this] { form_->btnDeleteClick(); }); });
    connect(btnCreateFolder, &QPushButton::clicked, this, [this] { Run([this] { form_->btnCreateFolderClick(); }); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { Run([this] { form_->btnCancelClick(); }); });
    connect(btnBrowse, &QPushButton::clicked, this, [this] { Run([this] { form_->btnBrowseClick(); }); });
    cbPort->BeforePopup = [this] { Run([this] { form_->RefreshPortChoices(); }); };
    // The keys of a file browser: Del on the tree deletes, F5 reads the gallery anew; each
    // only while its button is on.
    auto* delete_key = new QShortcut(QKeySequence::Delete, tvFileList, nullptr, nullptr, Qt::WidgetShortcut);
    // The key works only while the tree has focus, and only when the Delete button is enabled. The
    // key therefore follows the same enabling rules as the button.
    connect(delete_key, &QShortcut::activated, this, [this] {
        if (btnDelete->isEnabled())
            Run([this] { form_->btnDeleteClick(); });
    });
    // F5 works anywhere in the window, but only while Read Gallery is enabled.
    auto* refresh_key = new QShortcut(QKeySequence(Qt::Key_F5), this);
    connect(refresh_key, &QShortcut::activated, this, [this] {
        if (btnReadGallery->isEnabled())
            Run([this] { form_->btnReadGalleryClick(); });
    });
    connect(tvFileList, &QWidget::customContextMenuRequested, this, &DemoWindow::ShowTreeMenu);
    // A node takes dropped files only when its record is a folder and uploading is enabled. A node
    // without a record refuses them.
    tvFileList->AcceptsFiles = [this](QTreeWidgetItem* item) {
        const TGalleryItem* record = NodeItem(Node(item));
        return record && record->IsDir && btnUpload->isEnabled();
    };
    // The drop's node pointer is turned back into a TreeNode for the form. The upload runs inside
    // Run, so its errors are reported in the usual way.
    tvFileList->OnFilesDropped = [this](QTreeWidgetItem* item, const std::vector<std::string>& paths) {
        Run([this, item, paths] { form_->UploadFilesInto(Node(item), paths); });
    };
    // The path returned is a downloaded copy in a temporary folder, or empty when the node cannot
    // be dragged.
    tvFileList->FileForDrag = [this](QTreeWidgetItem* item) { return DownloadForDrag(item); };
    // The node that lost the selection may be on its way out of the tree: every node
    // shows its icon anew instead.
    connect(tvFileList, &QTreeWidget::currentItemChanged, this, [this] {
        for (TreeNode* node : AllNodes())
            ShowNodeIcon(Item(node));
        // Each change restarts the timer. A quick run of changes, such as a held arrow key,
        // therefore reaches tvFileListChange only once, for the node that ends up selected.
        change_delay_.start();
    });
    // The form handles the expansion first. Then the node's image is asked for and shown, so an
    // image that depends on IsExpanded follows the new state.
    connect(tvFileList, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
        Run([this, item] { form_->tvFileListExpanded(Node(item)); });
        AskNodeImage(item);
    });
    // Mirrors expansion: the form handles the collapse, then the node's image is asked for again.
    connect(tvFileList, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
        Run([this, item] { form_->tvFileListCollapsed(Node(item)); });
        AskNodeImage(item);
    });
}

// A right-click outside any node opens no menu. A node without a record is still selected and
// reported to the form, but gets no menu.
void DemoWindow::ShowTreeMenu(const QPoint& at)
{
    QTreeWidgetItem* item = tvFileList->itemAt(at);
    if (!item)
        return;
    // The menu acts on the node it was opened on: the form learns of it at once.
    tvFileList->setCurrentItem(item);
    change_delay_.stop();
    Run([this] { form_->tvFileListChange(SelectedNode()); });
    const TGalleryItem* record = NodeItem(Node(item));
    if (!record)
        return;
    // Each entry copies the enabled state of its button, so the menu never offers an action the
    // form has switched off. The shortcuts shown are the tree's Del key and the window's F5.
    QMenu menu(this);
    menu.setObjectName("treeMenu");
    if (record->IsDir) {
        QAction* upload = menu.addAction("Upload file here...", [this] { Run([this] { form_->UploadIntoSelected(); }); });
        upload->setEnabled(btnUpload->isEnabled());
    } else {
        QAction* download = menu.addAction("Download...", [this] { Run([this] { form_->DownloadSelectedAs(); }); });
        download->setEnabled(btnDownload->isEnabled());
    }
    QAction* remove = menu.addAction("Delete", [this] { Run([this] { form_->btnDeleteClick(); }); });
    remove->setShortcut(QKeySequence::Delete);
    remove->setEnabled(btnDelete->isEnabled());
    menu.addSeparator();
    QAction* refresh = menu.addAction("Read Gallery", [this] { Run([this] { form_->btnReadGalleryClick(); }); });
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    refresh->setEnabled(btnReadGallery->isEnabled());
    menu.exec(tvFileList->viewport()->mapToGlobal(at));
}

// Returns the path of a downloaded copy, or empty for folders, for nodes without a record, when
// downloading is switched off, or when the download fails. Run catches the failure, so path stays
// empty and no drag starts.
std::string DemoWindow::DownloadForDrag(QTreeWidgetItem* item)
{
    const TGalleryItem* record = NodeItem(Node(item));
    if (!record || record->IsDir || !btnDownload->isEnabled())
        return "";
    // The temporary folder is made on first use, and made again if the last attempt failed.
    // QTemporaryDir removes it and its contents when it is destroyed.
    if (!drag_folder_ || !drag_folder_->isValid())
        drag_folder_ = std::make_unique<QTemporaryDir>();
    // Each drag in a folder of its own, so that a name dragged twice is written anew.
    const QString folder = drag_folder_->filePath(QString::number(QDateTime::currentMSecsSinceEpoch()));
    if (!QDir().mkpath(folder))
        return "";
    std::string path;
    Run([&] { path = form_->DownloadInto(Node(item), folder.toStdString()); });
    return path;
}

// FormShow runs only on the first show. A window that is hidden and shown again does not run it a
// second time.
void DemoWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!shown_) {
        shown_ = true;
        Run([this] { form_->FormShow(); });
    }
}

void DemoWindow::closeEvent(QCloseEvent* event)
{
    // Set before FormClose runs, so any message it raises goes to stderr, Confirm answers no, and
    // ChooseFile returns empty.
    closing_ = true;
    Run([this] { form_->FormClose(); });
    QWidget::closeEvent(event);
}

// A TreeNode is never a separate object, only the item's address under another type. Item and Node
// convert back and forth, and null stays null.
QTreeWidgetItem* DemoWindow::Item(const TreeNode* node) const
{
    return reinterpret_cast<QTreeWidgetItem*>(const_cast<TreeNode*>(node));
}

TreeNode* DemoWindow::Node(QTreeWidgetItem* item) const
{
    return reinterpret_cast<TreeNode*>(item);
}

// Reads the colour a lamp shows now. Any Lamp value the switch does not list reads the Closed
// lamp.
QColor DemoWindow::ShownLampColour(Lamp lamp) const
{
    switch (lamp) {
    case Lamp::Open: return shOpen->Colour();
    case Lamp::Busy: return shBusy->Colour();
    case Lamp::Closed: break;
    }
    return shClosed->Colour();
}

// An index outside ImageList, such as -1, shows no icon at all rather than failing.
void DemoWindow::ShowNodeIcon(QTreeWidgetItem* item)
{
    const int role = tvFileList->currentItem() == item ? kSelectedImageRole : kImageRole;
    const int image = item->data(0, role).toInt();
    item->setIcon(0, image >= 0 && image < ImageList.size() ? ImageList[image] : QIcon());
}

// The form may change the node's image roles in tvFileListGetImageIndex, so the icon is drawn only
// after it returns.
void DemoWindow::AskNodeImage(QTreeWidgetItem* item)
{
    Run([this, item] { form_->tvFileListGetImageIndex(Node(item)); });
    ShowNodeIcon(item);
}

// The pending delayed change is stopped, so it cannot fire for a node that clear() is about to
// delete. Current is cleared before the items are deleted.
void DemoWindow::ClearTree()
{
    change_delay_.stop();
    tvFileList->setCurrentItem(nullptr);
    tvFileList->clear();
}

// A top node shows the same image whether or not it is selected. The record pointer is stored, not
// owned.
TreeNode* DemoWindow::AddTopNode(const std::string& text, TGalleryItem* item, int image)
{
    auto* node = new QTreeWidgetItem(tvFileList, QStringList{Text(text)});
    node->setData(0, kItemRole, QVariant::fromValue(static_cast<void*>(item)));
    node->setData(0, kImageRole, image);
    node->setData(0, kSelectedImageRole, image);
    ShowNodeIcon(node);
    return Node(node);
}

TreeNode* DemoWindow::AddChildNode(TreeNode* parent, const std::string& text, TGalleryItem* item, int image,
                                   int selected_image)
{
    QTreeWidgetItem* parent_item = Item(parent);
    auto* node = new QTreeWidgetItem(parent_item, QStringList{Text(text)});
    node->setData(0, kItemRole, QVariant::fromValue(static_cast<void*>(item)));
    node->setData(0, kImageRole, image);
    node->setData(0, kSelectedImageRole, selected_image);
    ShowNodeIcon(node);
    return Node(node);
}

// The parent is read before the item is deleted, because afterwards it can no longer be reached.
// The parent's image is then asked for again, since the child it lost may change it.
void DemoWindow::DeleteNode(TreeNode* node)
{
    QTreeWidgetItem* item = Item(node);
    QTreeWidgetItem* parent = item->parent();
    delete item;
    if (parent)
        AskNodeImage(parent);
}

// Gives every node in pre-order: each top-level branch in turn, with parents before their
// children.
std::vector<TreeNode*> DemoWindow::AllNodes() const
{
    std::vector<TreeNode*> nodes;
    for (int i = 0; i < tvFileList->topLevelItemCount(); ++i)
        CollectBranch(tvFileList->topLevelItem(i), nodes);
    return nodes;
}

// Lists only direct children, in tree order.
std::vector<TreeNode*> DemoWindow::Children(const TreeNode* node) const
{
    std::vector<TreeNode*> children;
    const QTreeWidgetItem* item = Item(node);
    for (int i = 0; i < item->childCount(); ++i)
        children.push_back(reinterpret_cast<TreeNode*>(item->child(i)));
    return children;
}

// A null node gives a null record. An item that never had kItemRole set also gives null, because
// an empty QVariant yields a null void*.
TGalleryItem* DemoWindow::NodeItem(const TreeNode* node) const
{
    if (!node)
        return nullptr;
    return static_cast<TGalleryItem*>(Item(node)->data(0, kItemRole).value<void*>());
}

int DemoWindow::NodeImage(const TreeNode* node) const
{
    return Item(node)->data(0, kImageRole).toInt();
}

// The data change alone does not redraw the icon, so ShowNodeIcon runs after each image setter.
void DemoWindow::SetNodeImage(TreeNode* node, int image)
{
    Item(node)->setData(0, kImageRole, image);
    ShowNodeIcon(Item(node));
}

void DemoWindow::SetNodeSelectedImage(TreeNode* node, int image)
{
    Item(node)->setData(0, kSelectedImageRole, image);
    ShowNodeIcon(Item(node));
}

bool DemoWindow::IsExpanded(const TreeNode* node) const
{
    return Item(node)->isExpanded();
}

void DemoWindow::ExpandBranch(TreeNode* node)
{
    ExpandAll(Item(node));
}

// Returns null when no item is current.
TreeNode* DemoWindow::SelectedNode() const
{
    return Node(tvFileList->currentItem());
}

// Pairs with EndTreeUpdate: painting is held off while the form adds many nodes, then done once.
void DemoWindow::BeginTreeUpdate()
{
    tvFileList->setUpdatesEnabled(false);
}

void DemoWindow::EndTreeUpdate()
{
    tvFileList->setUpdatesEnabled(true);
}

void DemoWindow::SortTreeByText()
{
    // The tree already keeps its nodes in the order they were added: nothing moves.
}

// The enum's value indexes the array. The order Type, Name, Size, Date, Code, Free memory must
// match InfoLabel's values 0 to 5.
void DemoWindow::SetLabel(InfoLabel label, const std::string& text)
{
    QLabel* labels[] = {lbType, lbName, lbSize, lbDate, lbCode, lbFreeMemory};
    labels[static_cast<int>(label)]->setText(Text(text));
}

std::string DemoWindow::LabelText(InfoLabel label) const
{
    const QLabel* labels[] = {lbType, lbName, lbSize, lbDate, lbCode, lbFreeMemory};
    return labels[static_cast<int>(label)]->text().toStdString();
}

// Edits are indexed by the Edit value in the order folder name, file name, path. SetEditText uses
// the same order.
std::string DemoWindow::EditText(Edit edit) const
{
    const QLineEdit* edits[] = {edFolderName, edName, edPath};
    return edits[static_cast<int>(edit)]->text().toStdString();
}

std::string DemoWindow::ConnectionModeText() const
{
    return cbConnMode->currentText().toStdString();
}

int DemoWindow::ComPort() const
{
    return seCOMPort->value();
}

// The COM number and the port box are enabled and disabled together.
void DemoWindow::SetComPortEnabled(bool enabled)
{
    seCOMPort->setEnabled(enabled);
    cbPort->setEnabled(enabled);
}

// The array's order is the Button order, from Read Gallery to Download.
void DemoWindow::SetButtonEnabled(Button button, bool enabled)
{
    QPushButton* buttons[] = {btnReadGallery, btnConnect, btnDisconnect, btnDelete,
                              btnCreateFolder, btnUpload, btnDownload};
    buttons[static_cast<int>(button)]->setEnabled(enabled);
}

void DemoWindow::SetLamp(Lamp lamp, LampColour colour)
{
    LampWidget* lamps[] = {shOpen, shBusy, shClosed};
    lamps[static_cast<int>(lamp)]->SetColour(ColourOf(colour));
}

// OnMessage sees the text before the box appears, or before the text goes to stderr while closing.
void DemoWindow::ShowMessage(const std::string& text)
{
    if (OnMessage)
        OnMessage(text);
    Tell(QMessageBox::Information, text);
}

// No is the default button, so pressing Enter declines. While closing, the answer is no without
// asking, and OnQuestion is not called.
bool DemoWindow::Confirm(const std::string& question)
{
    if (closing_)
        return false;  // nobody is there to answer
    if (OnQuestion)
        OnQuestion(question);
    QMessageBox box(QMessageBox::Question, windowTitle(), Text(question), QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

// Save opens a dialog for any file name; Open requires an existing file. The first chosen path is
// returned, or empty on cancel or while closing. OnFileDialog is told the purpose just before the
// dialog opens.
std::string DemoWindow::ChooseFile(FileDialog purpose, const std::string& folder, const std::string& name)
{
    if (closing_)
        return "";
    QFileDialog dialog(this);
    dialog.setObjectName("fileDialog");
    const bool saving = purpose == FileDialog::Save;
    dialog.setWindowTitle(saving ? "Download to" : "Upload file");
    dialog.setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // Download asks, with the path it writes
    if (!folder.empty())
        dialog.setDirectory(Text(folder));
    if (!name.empty())
        dialog.selectFile(Text(name));
    if (OnFileDialog)
        OnFileDialog(purpose);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return "";
    return dialog.selectedFiles().front().toStdString();
}

void DemoWindow::SetEditText(Edit edit, const std::string& text)
{
    QLineEdit* edits[] = {edFolderName, edName, edPath};
    edits[static_cast<int>(edit)]->setText(Text(text));
}

// A range of 0..0 makes QProgressBar show a busy bar. For example, 512 of 2048 sets the range to
// 0..2048, the value to 512 and the text to "512 of 2048 bytes". A total of 0 or less shows a busy
// bar with no text, and clamp keeps the value inside the range.
void DemoWindow::ShowProgress(std::int32_t bytes_done, std::int32_t bytes_total)
{
    // A total not known yet shows a busy bar.
    pbProgress->setRange(0, std::max(bytes_total, 0));
    if (bytes_total > 0)
        pbProgress->setValue(std::clamp(bytes_done, 0, bytes_total));
    pbProgress->setFormat(bytes_total > 0 ? QString("%1 of %2 bytes").arg(bytes_done).arg(bytes_total) : QString());
    pbProgress->show();
    btnCancel->show();
    btnCancel->setEnabled(true);
}

// reset clears the value, so the next transfer starts from an empty bar.
void DemoWindow::HideProgress()
{
    pbProgress->hide();
    pbProgress->reset();
    btnCancel->hide();
}

void DemoWindow::SetStatusText(const std::string& text)
{
    sbStatus->setText(Text(text));
}

std::string DemoWindow::PortText() const
{
    return cbPort->currentText().toStdString();
}

void DemoWindow::SetPortText(const std::string& text)
{
    cbPort->setEditText(Text(text));
}

// Replaces only the list entries. The text the user had typed is put back afterwards.
void DemoWindow::SetPortChoices(const std::vector<std::string>& choices)
{
    const QString typed = cbPort->currentText();  // the list changes, what is typed stays
    cbPort->clear();
    for (const std::string& choice : choices)
        cbPort->addItem(Text(choice));
    cbPort->setEditText(typed);
}

void DemoWindow::SetConnectionModeText(const std::string& text)
{
    cbConnMode->setEditText(Text(text));
}

void DemoWindow::SetComPort(int number)
{
    seCOMPort->setValue(number);
}

// Reads from the QSettings store for organisation Tessel and application Showbench. A name that
// was never stored reads as an empty string.
std::string DemoWindow::StoredSetting(const std::string& name) const
{
    const QSettings settings("Tessel", "Showbench");
    return settings.value(Text(name)).toString().toStdString();
}

void DemoWindow::StoreSetting(const std::string& name, const std::string& value)
{
    QSettings settings("Tessel", "Showbench");
    settings.setValue(Text(name), Text(value));
}

// Counted: each true pushes a wait cursor and each false pops one, and a false with nothing pushed
// is ignored. For example, true, true, false still shows the wait cursor.
void DemoWindow::SetWaitCursor(bool waiting)
{
    if (waiting) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ++wait_cursors_;
    } else if (wait_cursors_ > 0) {
        QApplication::restoreOverrideCursor();
        --wait_cursors_;
    }
}

// The system locale's short date format, built from the phone's year, month and day.
std::string DemoWindow::FormatShortDate(const platform::DateTimeParts& date) const
{
    return QLocale::system().toString(QDate(date.year, date.month, date.day), QLocale::ShortFormat).toStdString();
}

std::string DemoWindow::FormatLongTime(const platform::DateTimeParts& time) const
{
    // The locale's long time format without the time zone, which a phone's clock lacks.
    QString format = QLocale::system().timeFormat(QLocale::LongFormat);
    // Removes each whole-word run of t together with the whitespace before it. For example,
    // "h:mm:ss t" becomes "h:mm:ss".
    format.remove(QRegularExpression(QStringLiteral("\\s*\\bt+\\b")));
    return QTime(time.hour, time.minute, time.second).toString(format.trimmed()).toStdString();
}

// Lets the form pause and resume the 500 ms Timer1Timer ticks.
void DemoWindow::SetTimerRunning(bool running)
{
    if (running)
        Timer1.start();
    else
        Timer1.stop();
}

// Runs queued events right away, so handlers routed through Run can execute inside the call that
// asked for this.
void DemoWindow::ProcessPendingEvents()
{
    QCoreApplication::processEvents();
}

} // namespace vistafold::demo
