#pragma once
// Showbench's main window on Windows: the form's controls as the Windows API and the
// common controls make them, laid out as demo/win/FormLayout gives them, with the form's
// handlers bound to their notifications.
#include "demo/DemoForm.h"
#include "demo/DemoView.h"
#include "demo/win/FormLayout.h"

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vistafold::demo {
class TVistafold;
}

namespace vistafold::demo::win {

class VistafoldWindow;

class DemoWindow final : public DemoView {
public:
    // Where the program keeps the user's choices, under HKEY_CURRENT_USER.
    static constexpr const wchar_t* kSettingsKey = L"Software\\Tessel\\Showbench";

    // Makes the window, hidden, with every control, and the control embedded in it.
    // Throws EOleException when the control cannot be created (REGDB_E_CLASSNOTREG for a
    // class that is not registered), std::runtime_error when a window cannot be made.
    // The thread must have entered OLE (OleInitialize) and loaded the common controls.
    // The user's choices are kept under `settings_key` of HKEY_CURRENT_USER.
    explicit DemoWindow(std::wstring settings_key = kSettingsKey);
    ~DemoWindow() override;  // destroys the window if it is still there
    DemoWindow(const DemoWindow&) = delete;
    DemoWindow& operator=(const DemoWindow&) = delete;

    HWND Handle() const { return window_; }
    HWND Child(FormControl id) const { return ::GetDlgItem(window_, id); }
    // Shows the window; the first time, the form learns that it is shown.
    void Show(int how);
    // Sets the connection to the cable on `com_number`, as a user would choose it.
    void ChooseCable(int com_number);

    TDemoForm& Form() { return *form_; }
    TVistafold& Control();
    VistafoldWindow& ControlPlace() { return *axPhone; }
    LampColour ShownLampColour(Lamp lamp) const;

    // Told every message, and every failure a control call raised, before its box shows
    // (the box is modal).
    std::function<void(const std::string&)> OnMessage;
    std::function<void(const std::string&)> OnError;
    // Told once the window is destroyed: a program ends its message loop here.
    std::function<void()> OnDestroyed;
    // Told every question before its box shows (modal; Yes and No answer it).
    std::function<void(const std::string&)> OnQuestion;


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

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
    void MakeControls();
    void OnCommand(int id, int notification);
    LRESULT OnNotify(const NMHDR& header);
    void OnTimer(UINT_PTR timer);
    void OnClose();
    // Every child where it goes at the client area's present size.
    void LayOut();
    // Files dropped from the desktop: onto a folder's node they go to the phone.
    void OnDropFiles(HDROP drop);
    void OnTreeKey(WORD key);
    void ShowTreeMenu();
    // What goes while the window is still whole: the timers, the tree and the records,
    // and the control, whose release signs the phone off and runs messages meanwhile.
    void TearDown();
    void Paint();
    bool SetCursorFor(HWND over, int hit);

    // Runs a handler; a failure the control raised is shown in a box, as a form shows what
    // a handler lets out. A window closed meanwhile is destroyed once no handler runs.
    void Run(const std::function<void()>& handler);
    // A message or a failure in a box; once the window is closing, on the standard error.
    void Tell(UINT icon, const std::string& text);
    // The form sees a node opened or closed, and chooses its picture.
    void NodeExpandedOrCollapsed(HTREEITEM item, bool expanded);
    void AskNodeImage(HTREEITEM item);

    HWND window_ = nullptr;
    HWND tree_ = nullptr;
    HIMAGELIST ImageList = nullptr;
    HFONT font_ = nullptr;
    HFONT bold_font_ = nullptr;
    std::unique_ptr<VistafoldWindow> axPhone;
    std::unique_ptr<TDemoForm> form_;
    std::map<Lamp, LampColour> lamps_;
    // Each child with where it lies at the form's own size, for LayOut.
    struct PlacedChild {
        HWND window;
        FormControl id;
        RECT bounds;
    };
    std::vector<PlacedChild> placed_;
    std::wstring settings_key_;
    bool shown_ = false;     // FormShow runs at the first show only
    bool closing_ = false;   // the user closed the window: no handler starts any more
    bool torn_down_ = false;
    int handlers_running_ = 0;
    bool destroy_when_idle_ = false;
    int tree_updates_ = 0;   // nested batch updates of the tree
    int wait_cursors_ = 0;
};

} // namespace vistafold::demo::win
