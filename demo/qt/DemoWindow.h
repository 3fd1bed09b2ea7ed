#pragma once
#include "demo/DemoForm.h"
#include "demo/DemoView.h"

#include <QList>
#include <QMessageBox>
#include <QIcon>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QTreeWidgetItem;

namespace vistafold::demo {

class TVistafold;
class VistafoldWidget;
class GalleryTree;
class PortBox;

// The round lamps of the connection state.
class LampWidget : public QWidget {
public:
    explicit LampWidget(QWidget* parent);
    void SetColour(const QColor& colour);
    const QColor& Colour() const { return colour_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
};

// The demo's one window: the Qt widgets of the main form, laid out as the form
// describes, with the form's handlers bound to them; beside them the port box, the
// transfer's progress and Cancel, the path's Browse button and the status bar. It opens
// at the form's size and grows, the tree taking the room. What the user chose is kept
// in the user's settings (QSettings, organisation "Tessel", application "Showbench").
// Creating it creates the control; when the control's class is not registered the
// constructor throws EOleException.
class DemoWindow : public QWidget, public DemoView {
public:
    explicit DemoWindow(QWidget* parent = nullptr);
    ~DemoWindow() override;

    TDemoForm& Form() { return *form_; }
    TVistafold& Control();
    VistafoldWidget& ControlWidget() { return *axPhone; }
    QTreeWidget& Tree();
    QTreeWidgetItem* Item(const TreeNode* node) const;
    TreeNode* Node(QTreeWidgetItem* item) const;
    QColor ShownLampColour(Lamp lamp) const;

    // Told every message before its box is shown (the box is modal).
    std::function<void(const std::string&)> OnMessage;
    // Told every failure a control call raised before its box is shown.
    std::function<void(const std::string&)> OnError;
    // Told every question before its box is shown (the box is modal; Yes and No answer it).
    std::function<void(const std::string&)> OnQuestion;
    // Told every file dialog before it is shown (modal; a QFileDialog).
    std::function<void(FileDialog)> OnFileDialog;

    // DemoView
    void ClearTree() override;
    TreeNode* AddTopNode(const std::string& text, TGalleryItem* item, int image) override;
    TreeNode* AddChildNode(TreeNode* parent, const std::string& text, TGalleryItem* item, int image,
                           int selected_image) override;
    void DeleteNode(TreeNode* node) override;
    std::vector<TreeNode*> AllNodes() const override;
    std::vector<TreeNode*> Children(const TreeNode* node) const override;
    TGalleryItem* NodeItem(const TreeNode* node) const override;
    int NodeImage(const TreeNode* node) const override;
    void SetNodeImage(TreeNode* node, int image) override;
    void SetNodeSelectedImage(TreeNode* node, int image) override;
    bool IsExpanded(const TreeNode* node) const override;
    void ExpandBranch(TreeNode* node) override;
    TreeNode* SelectedNode() const override;
    void BeginTreeUpdate() override;
    void EndTreeUpdate() override;
    void SortTreeByText() override;
    void SetLabel(InfoLabel label, const std::string& text) override;
    std::string LabelText(InfoLabel label) const override;
    std::string EditText(Edit edit) const override;
    std::string ConnectionModeText() const override;
    int ComPort() const override;
    void SetComPortEnabled(bool enabled) override;
    void SetButtonEnabled(Button button, bool enabled) override;
    void SetLamp(Lamp lamp, LampColour colour) override;
    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& question) override;
    std::string ChooseFile(FileDialog purpose, const std::string& folder, const std::string& name) override;
    void SetEditText(Edit edit, const std::string& text) override;
    void ShowProgress(std::int32_t bytes_done, std::int32_t bytes_total) override;
    void HideProgress() override;
    void SetStatusText(const std::string& text) override;
    std::string PortText() const override;
    void SetPortText(const std::string& text) override;
    void SetPortChoices(const std::vector<std::string>& choices) override;
    void SetConnectionModeText(const std::string& text) override;
    void SetComPort(int number) override;
    std::string StoredSetting(const std::string& name) const override;
    void StoreSetting(const std::string& name, const std::string& value) override;
    void SetWaitCursor(bool waiting) override;
    std::string FormatShortDate(const platform::DateTimeParts& date) const override;
    std::string FormatLongTime(const platform::DateTimeParts& time) const override;
    void SetTimerRunning(bool running) override;
    void ProcessPendingEvents() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void BuildWidgets();
    void BindHandlers();
    // Every area where it goes at the window's present size.
    void LayOut();
    void ShowTreeMenu(const QPoint& at);
    // A file node dragged out of the tree: downloaded into a folder of the window's own,
    // then handed to the drop; empty when it was not written.
    std::string DownloadForDrag(QTreeWidgetItem* item);
    // Runs a handler; a failure the control raised is shown in a box, as a form shows
    // what a handler lets out.
    void Run(const std::function<void()>& handler);
    // A message or a failure in a box; once the window is closing, on the standard error.
    void Tell(QMessageBox::Icon icon, const std::string& text);
    // A Qt tree item has one icon: it shows the node's selected image while the node is
    // current, else its image.
    void ShowNodeIcon(QTreeWidgetItem* item);
    // Lets the form choose the node's image (an open or closed folder), then shows it.
    void AskNodeImage(QTreeWidgetItem* item);

    QFrame* tool_bar_ = nullptr;
    QFrame* left_panel_ = nullptr;
    QFrame* right_panel_ = nullptr;
    QList<QIcon> ImageList;
    QTimer Timer1;
    QTimer change_delay_;  // the tree reports a new selection after 50 ms of calm
    QPushButton* btnReadGallery = nullptr;
    GalleryTree* tvFileList = nullptr;
    VistafoldWidget* axPhone = nullptr;
    LampWidget* shOpen = nullptr;
    LampWidget* shBusy = nullptr;
    LampWidget* shClosed = nullptr;
    QComboBox* cbConnMode = nullptr;
    QSpinBox* seCOMPort = nullptr;
    QPushButton* btnConnect = nullptr;
    QPushButton* btnDisconnect = nullptr;
    QLabel* lbType = nullptr;
    QLabel* lbName = nullptr;
    QLabel* lbSize = nullptr;
    QLabel* lbDate = nullptr;
    QLabel* lbCode = nullptr;
    QLabel* lbFreeMemory = nullptr;
    QPushButton* btnDelete = nullptr;
    QLineEdit* edFolderName = nullptr;
    QPushButton* btnCreateFolder = nullptr;
    QLineEdit* edName = nullptr;
    QLineEdit* edPath = nullptr;
    QPushButton* btnUpload = nullptr;
    QPushButton* btnDownload = nullptr;
    PortBox* cbPort = nullptr;
    QPushButton* btnBrowse = nullptr;
    QProgressBar* pbProgress = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* sbStatus = nullptr;
    std::unique_ptr<QTemporaryDir> drag_folder_;  // what was dragged out, until the window goes
    std::unique_ptr<TDemoForm> form_;
    bool shown_ = false;  // FormShow runs at the first show only
    bool closing_ = false;
    int wait_cursors_ = 0;  // hourglasses pushed onto Qt's override-cursor stack
};

} // namespace vistafold::demo
