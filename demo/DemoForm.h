#pragma once
#include "demo/DemoView.h"
#include "demo/GalleryItem.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vistafold::demo {

class TVistafold;

// The code of the gallery's root folder.
constexpr std::int32_t kRootFolderCode = 65538;

// The demo's main form without its widgets: the gallery tree with one record per node,
// the lamps and the handlers of every button, drawn by whatever DemoView the host has.
// All control calls go through the wrapper `axPhone`; a failure it raises is not caught
// here (the host shows it, and the rest of that handler does not run).
class TDemoForm {
public:
    TDemoForm(DemoView& view, TVistafold& axPhone);
    ~TDemoForm();
    TDemoForm(const TDemoForm&) = delete;
    TDemoForm& operator=(const TDemoForm&) = delete;

    // Form methods.
    void EnableGalleryButtons();
    void DisableGalleryButtons();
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

private:
    TreeNode* FindNode(const TGalleryItem* item) const;
    // Adds the control's current object under `parent` and queues its record.
    void AddObjectUnder(TreeNode* parent, std::vector<TGalleryItem*>& queue);
    // The record whose code is the one lbCode shows, made FCurrentItem; nullptr if none.
    TGalleryItem* ItemShownInCodeLabel();
    // Upload's connected part: stores the file in the folder whose code lbCode shows, with
    // the Upload button off meanwhile, and adds it to the tree; false when no record has
    // that code (the click then ends without showing the free memory).
    bool UploadIntoFolderShown(const std::string& path, const std::string& name);
    // After a child was added under the selected node: open the branch if it shows closed.
    void ExpandSelectedIfClosed();
    void ShowFreeMemory();
    void ReleaseAllItems();

    DemoView& view_;
    TVistafold& axPhone;
    std::vector<std::unique_ptr<TGalleryItem>> FItemList;
    TGalleryItem* FCurrentItem = nullptr;
    bool closed_ = false;  // FormClose has run: the timer stays stopped
};

} // namespace vistafold::demo
