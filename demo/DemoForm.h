#pragma once
#include "demo/DemoView.h"
#include "demo/GalleryItem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace vistafold::demo {

class TVistafold;

// The code of the gallery's root folder.
constexpr std::int32_t kRootFolderCode = 65538;

// The demo's main form without its widgets: the gallery tree with one record per node,
// the lamps and the handlers of every button, drawn by whatever DemoView the host has.
// All control calls go through the wrapper `axPhone`; a failure it raises is not caught
// here (the host shows it, and the rest of that handler does not run).
//
// A control call that waits for the phone runs the window's events meanwhile: the tree can
// change or go, the window can close. So no handler keeps a node or a record across such a
// call (it keeps the object's code and looks the node up again afterwards), every button is
// off while one runs, and closing the window cancels it.
class TDemoForm {
public:
    TDemoForm(DemoView& view, TVistafold& axPhone);
    ~TDemoForm();
    TDemoForm(const TDemoForm&) = delete;
    TDemoForm& operator=(const TDemoForm&) = delete;

    // Form methods.
    void EnableGalleryButtons();
    void DisableGalleryButtons();
    // The lamps from the control's State; the buttons are on only while the form runs no
    // operation of its own and the control runs none either, and only then is the status
    // bar redrawn from what the control knows (which asks the phone nothing).
    void ShowConnectionState();
    void AddCurrentItem();
    void ReadGallery();

    // Event handlers, named as the form binds them.
    void FormCreate();
    void FormShow();
    void FormClose();
    void FormDestroy();
    void Timer1Timer();
    void cbConnModeChange();
    void btnConnectClick();
    void btnDisconnectClick();
    void btnReadGalleryClick();
    void tvFileListChange(TreeNode* node);
    void tvFileListExpanded(TreeNode* node);
    void tvFileListCollapsed(TreeNode* node);
    // The image and selected image a node shows now; unchanged for the root and files.
    void tvFileListGetImageIndex(TreeNode* node);
    static int tvFileListCompare(int first_image, int second_image);
    void btnDownloadClick();
    void btnUploadClick();
    void btnDeleteClick();
    void btnCreateFolderClick();
    // Beside the form's own: the running transfer's Cancel, the file dialog beside the
    // path, the port list, and what a desktop browser offers on tree nodes.
    void btnCancelClick();
    void btnBrowseClick();
    void RefreshPortChoices();
    // The context menu's Download and Upload: the file dialog, then the button's handler.
    void DownloadSelectedAs();
    void UploadIntoSelected();
    // Files dropped onto a folder's node, each sent under its own name, one after another
    // (the first that fails ends it).
    void UploadFilesInto(TreeNode* folder, const std::vector<std::string>& paths);
    // A file's node dragged out of the tree: the file written into `folder` under its own
    // name; its path, or empty when it was not written (the message says why).
    std::string DownloadInto(TreeNode* file, const std::string& folder);
    bool TransferRunning() const { return transfer_running_; }

    // The records that exist, in the order they were made, and the one worked on last.
    const std::vector<std::unique_ptr<TGalleryItem>>& Items() const { return FItemList; }
    const TGalleryItem* CurrentItem() const { return FCurrentItem; }

    // Messages the form shows.
    static constexpr const char* kEnterTargetPath = "Please, enter full pathname to the target file on disk.";
    static constexpr const char* kDownloaded = "File downloaded successfully.";
    static constexpr const char* kNotDownloaded = "File NOT downloaded.";
    static constexpr const char* kSelectParentFolder = "Please, select parent folder in the tree.";
    static constexpr const char* kEnterFileName = "Please, enter file name.";
    static constexpr const char* kEnterSourcePath = "Please, enter full pathname to the file on disk.";
    static constexpr const char* kEnterFolderName = "Please, enter sub-folder name.";
    static constexpr const char* kCancelledByClose = "The window was closed: the running operation was cancelled.";
    // Each failure's message is followed by the control's reason, on a line of its own.
    static constexpr const char* kNotUploaded = "File NOT uploaded.";
    static constexpr const char* kNotDeleted = "Object NOT deleted.";
    static constexpr const char* kFolderNotCreated = "Folder NOT created.";
    static constexpr const char* kNotConnected = "Not connected.";

    // The names under which the user's choices are stored.
    static constexpr const char* kModeSetting = "ConnectionMode";
    static constexpr const char* kPortSetting = "Port";
    static constexpr const char* kComNumberSetting = "ComNumber";
    static constexpr const char* kFolderSetting = "LastFolder";

private:
    class OperationScope;
    class TransferScope;
    // An object the gallery walk found, and the index of its parent among those found.
    struct FoundObject {
        TGalleryItem record;
        std::size_t parent;
    };
    static constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);

    // The control's current object as a record.
    TGalleryItem CurrentObject();
    const TGalleryItem* SelectedItem() const;
    TreeNode* FindNodeByCode(std::int32_t code) const;
    // Read Gallery's two halves: asking the control for every object, breadth first, and
    // showing what it found.
    std::vector<FoundObject> WalkGallery();
    void ListChildrenOf(std::size_t parent, std::vector<FoundObject>& found, std::unordered_set<std::int32_t>& seen);
    void ShowTree(const std::vector<FoundObject>& found);
    // After an upload or a new folder: the control's current object, the new one, goes
    // under the node of `parent_code` if the tree still has it.
    void AddNewObjectUnder(std::int32_t parent_code, int image);
    // After a deletion: the node of `code`, its branch and their records go.
    void RemoveBranch(std::int32_t code);
    // After a child was added under the selected node: open the branch if it shows closed.
    void ExpandSelectedIfClosed();
    // Reads the free memory (from the phone) and shows it with the rest of the status.
    void ShowFreeMemory();
    // Once a connection: the IMEI is asked of the phone, unlike the rest of the status.
    void ReadPhoneIMEI();
    // The status bar from what the control knows of the phone without asking it, and what
    // the form has read itself; only while connected.
    void ShowPhoneStatus();
    void ShowNotConnected();
    void ShowStatus(const std::string& text);
    // `message` and, on the next line, why the control's last call failed, where it says.
    std::string WithReason(const char* message);
    bool ConfirmReplacing(const std::string& path);
    bool ConfirmDeleting(const TGalleryItem& item);
    bool Upload(std::int32_t folder_code, const std::string& path, const std::string& name);
    void RestoreChoices();
    void StoreChoices();
    // The folder of `path` becomes the one the file dialogs open in.
    void RememberFolderOf(const std::string& path);
    void ReleaseAllItems();
    // The tree, the records and the object information of the connection before.
    void ForgetGallery();
    void SetButtonsEnabled(bool enabled);
    // The last operation of the form's handlers has ended.
    void OperationsEnded();

    DemoView& view_;
    TVistafold& axPhone;
    std::vector<std::unique_ptr<TGalleryItem>> FItemList;
    TGalleryItem* FCurrentItem = nullptr;
    bool closed_ = false;          // FormClose has run: the timer stays stopped
    int operations_running_ = 0;   // handlers inside a control call, nested ones included
    bool cancel_asked_ = false;    // FormClose asked the control to end the running operation
    bool transfer_running_ = false;
    int shown_state_ = -1;         // the State the lamps show
    std::string last_folder_;      // where the file dialogs open
    // What the status bar shows of the connected phone beside what the control knows.
    std::string phone_imei_;
    std::int64_t free_memory_ = -1;  // bytes; -1 not read on this connection
    std::string status_text_;        // what the status bar shows
};

} // namespace vistafold::demo
