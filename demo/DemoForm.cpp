#include "demo/DemoForm.h"

#include "demo/Tessel_TLB.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace vistafold::demo {
namespace {

// Blanks and control characters off both ends, as the form's input checks read them.
std::string Trimmed(const std::string& text)
{
    const auto is_blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    std::size_t first = 0, end = text.size();
    while (first < end && is_blank(text[first]))
        ++first;
    while (end > first && is_blank(text[end - 1]))
        --end;
    return text.substr(first, end - first);
}

bool IsMidnight(platform::DateTime value)
{
    double whole_days = 0;
    return std::modf(value, &whole_days) == 0.0;
}

// Runs `undo` when the scope ends, also when a control call raises: a button the handler
// disabled, the tree's batch update and the wait cursor must not stay as they are.
template <typename Undo>
class ScopeExit {
public:
    explicit ScopeExit(Undo undo) : undo_(std::move(undo)) {}
    ~ScopeExit() { undo_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Undo undo_;
};

} // namespace

TDemoForm::TDemoForm(DemoView& view, TVistafold& control) : view_(view), axPhone(control) {}

TDemoForm::~TDemoForm() = default;

void TDemoForm::EnableGalleryButtons()
{
    for (auto button : {Button::Upload, Button::Download, Button::CreateFolder, Button::Delete, Button::ReadGallery})
        view_.SetButtonEnabled(button, true);
}

void TDemoForm::DisableGalleryButtons()
{
    for (auto button : {Button::Upload, Button::Download, Button::CreateFolder, Button::Delete, Button::ReadGallery})
        view_.SetButtonEnabled(button, false);
}

void TDemoForm::ShowConnectionState()
{
    const auto lit = [this](Lamp on, LampColour colour) {
        for (auto lamp : {Lamp::Open, Lamp::Busy, Lamp::Closed})
            view_.SetLamp(lamp, lamp == on ? colour : LampColour::ButtonFace);
    };
    switch (axPhone.State()) {
    case 0:
        lit(Lamp::Closed, LampColour::Red);
        DisableGalleryButtons();
        break;
    case 1:
        lit(Lamp::Open, LampColour::Lime);
        EnableGalleryButtons();
        break;
    case 2:
        lit(Lamp::Busy, LampColour::Yellow);
        DisableGalleryButtons();
        break;
    default:
        break;
    }
}

void TDemoForm::AddCurrentItem()
{
    auto item = std::make_unique<TGalleryItem>();
    item->Code = axPhone.ObjectCode();
    item->Name = Utf16ToUtf8(axPhone.ObjectName());
    item->Size = axPhone.ObjectSize();
    item->Date = axPhone.ObjectDate();
    item->IsDir = axPhone.IsDir();
    FCurrentItem = item.get();
    FItemList.push_back(std::move(item));
}

void TDemoForm::AddObjectUnder(TreeNode* parent, std::vector<TGalleryItem*>& queue)
{
    AddCurrentItem();
    const int image = FCurrentItem->IsDir ? kClosedFolderImage : kFileImage;
    view_.AddChildNode(parent, FCurrentItem->Name, FCurrentItem, image, image);
    queue.push_back(FCurrentItem);
}

TreeNode* TDemoForm::FindNode(const TGalleryItem* item) const
{
    for (TreeNode* node : view_.AllNodes())
        if (view_.NodeItem(node) == item)
            return node;
    return nullptr;
}

void TDemoForm::ReleaseAllItems()
{
    FItemList.clear();
    FCurrentItem = nullptr;
}

void TDemoForm::ReadGallery()
{
    if (axPhone.State() != 1)
        return;
    view_.SetWaitCursor(true);
    ScopeExit restore_cursor([this] { view_.SetWaitCursor(false); });
    view_.ClearTree();
    ReleaseAllItems();
    std::vector<TGalleryItem*> queue;
    view_.BeginTreeUpdate();
    ScopeExit end_update([this] { view_.EndTreeUpdate(); });

    auto root = std::make_unique<TGalleryItem>();
    root->Code = kRootFolderCode;
    root->Name = "Gallery";
    root->Size = 0;
    root->Date = axPhone.ObjectDate();
    root->IsDir = true;
    TGalleryItem* root_item = root.get();
    FItemList.push_back(std::move(root));
    TreeNode* root_node = view_.AddTopNode(root_item->Name, root_item, kGalleryRootImage);

    if (axPhone.GetGalleryParameters()) {
        if (axPhone.GetFirst()) {
            AddObjectUnder(root_node, queue);
            while (axPhone.GetNext())
                AddObjectUnder(root_node, queue);
        }
    }

    // Breadth first: the records added while a level is read join the end of the queue.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        FCurrentItem = queue[next];
        if (!axPhone.GetObjectParameters(FCurrentItem->Code))
            continue;
        TreeNode* node = FindNode(FCurrentItem);
        if (!node)
            continue;
        if (axPhone.GetFirst()) {
            AddObjectUnder(node, queue);
            while (axPhone.GetNext())
                AddObjectUnder(node, queue);
        }
    }

    ShowFreeMemory();
    view_.SortTreeByText();
}

void TDemoForm::FormCreate()
{
    FItemList.clear();
}

void TDemoForm::FormShow()
{
    axPhone.SetVisible(false);
}

void TDemoForm::FormClose()
{
    view_.SetTimerRunning(false);
    closed_ = true;
}

void TDemoForm::FormDestroy()
{
    ReleaseAllItems();
}

void TDemoForm::Timer1Timer()
{
    view_.SetTimerRunning(false);
    view_.ProcessPendingEvents();
    ShowConnectionState();
    // A close while the events were processed has stopped the timer for good.
    if (!closed_)
        view_.SetTimerRunning(true);
}

void TDemoForm::cbConnModeChange()
{
    view_.SetComPortEnabled(view_.ConnectionModeText() == "FBUS");
}

void TDemoForm::btnConnectClick()
{
    view_.SetButtonEnabled(Button::Connect, false);
    ScopeExit enable([this] { view_.SetButtonEnabled(Button::Connect, true); });
    if (view_.ConnectionModeText() == "FBUS") {
        axPhone.SetComNumber(view_.ComPort());
        axPhone.SetConnectionMode(0);
    } else {
        axPhone.SetConnectionMode(2);
    }
    // The lamps show the outcome at the next tick; a failure also says why, since that is
    // something the user can act on (join the port's group, close another program, try
    // the other cable mode).
    if (!axPhone.Open() && !axPhone.OpenFailure().empty())
        view_.ShowMessage(axPhone.OpenFailure());
}

void TDemoForm::btnDisconnectClick()
{
    view_.SetButtonEnabled(Button::Disconnect, false);
    ScopeExit enable([this] { view_.SetButtonEnabled(Button::Disconnect, true); });
    if (axPhone.State() == 1)
        axPhone.Close();
}

void TDemoForm::btnReadGalleryClick()
{
    ReadGallery();
}

void TDemoForm::tvFileListChange(TreeNode* node)
{
    if (!node)
        return;
    TGalleryItem* item = view_.NodeItem(node);
    if (!item)
        return;
    FCurrentItem = item;
    axPhone.SetObjectCode(item->Code);
    view_.SetLabel(InfoLabel::Type, item->IsDir ? "Folder" : "File");
    view_.SetLabel(InfoLabel::Name, item->Name);
    view_.SetLabel(InfoLabel::Size, std::to_string(item->Size) + " bytes");
    view_.SetLabel(InfoLabel::Code, std::to_string(item->Code));
    const auto parts = platform::DecodeDateTime(item->Date);
    std::string date = view_.FormatShortDate(parts);
    if (!IsMidnight(item->Date))
        date += " " + view_.FormatLongTime(parts);
    view_.SetLabel(InfoLabel::Date, date);
}

void TDemoForm::tvFileListExpanded(TreeNode* node)
{
    const TGalleryItem* item = view_.NodeItem(node);
    if (item && item->IsDir && item->Code != kRootFolderCode)
        view_.SetNodeSelectedImage(node, kOpenFolderImage);
}

void TDemoForm::tvFileListCollapsed(TreeNode* node)
{
    const TGalleryItem* item = view_.NodeItem(node);
    if (item && item->IsDir && item->Code != kRootFolderCode)
        view_.SetNodeSelectedImage(node, kClosedFolderImage);
}

void TDemoForm::tvFileListGetImageIndex(TreeNode* node)
{
    const TGalleryItem* item = view_.NodeItem(node);
    if (!item || !item->IsDir || item->Code == kRootFolderCode)
        return;
    const int image = view_.IsExpanded(node) ? kOpenFolderImage : kClosedFolderImage;
    view_.SetNodeImage(node, image);
    if (image == kOpenFolderImage && view_.Children(node).empty()) {
        view_.SetNodeImage(node, kClosedFolderImage);
        view_.SetNodeSelectedImage(node, kClosedFolderImage);
    }
}

int TDemoForm::tvFileListCompare(int first_image, int second_image)
{
    if (first_image == second_image)
        return 0;
    return first_image > second_image ? 1 : -1;
}

void TDemoForm::ShowFreeMemory()
{
    view_.SetLabel(InfoLabel::FreeMemory, std::to_string(axPhone.GetFreeMemory()));
}

void TDemoForm::btnDownloadClick()
{
    if (view_.AllNodes().empty())
        return;
    const std::string path = view_.EditText(Edit::Path);
    if (Trimmed(path).empty()) {
        view_.ShowMessage(kEnterTargetPath);
        return;
    }
    view_.SetButtonEnabled(Button::Download, false);
    ScopeExit enable([this] { view_.SetButtonEnabled(Button::Download, true); });
    const bool downloaded = axPhone.DownloadFile(axPhone.ObjectCode(), Utf8ToUtf16(path));
    view_.ShowMessage(downloaded ? kDownloaded : kNotDownloaded);
}

TGalleryItem* TDemoForm::ItemShownInCodeLabel()
{
    const std::string shown = view_.LabelText(InfoLabel::Code);
    for (const auto& item : FItemList) {
        if (std::to_string(item->Code) == shown) {
            FCurrentItem = item.get();
            return FCurrentItem;
        }
    }
    return nullptr;
}

void TDemoForm::ExpandSelectedIfClosed()
{
    TreeNode* selected = view_.SelectedNode();
    if (selected && !view_.Children(selected).empty() && view_.NodeImage(selected) == kClosedFolderImage)
        view_.ExpandBranch(selected);
}

void TDemoForm::btnUploadClick()
{
    if (view_.LabelText(InfoLabel::Type) != "Folder") {
        view_.ShowMessage(kSelectParentFolder);
        return;
    }
    const std::string name = view_.EditText(Edit::Name);
    if (Trimmed(name).empty()) {
        view_.ShowMessage(kEnterFileName);
        return;
    }
    const std::string path = view_.EditText(Edit::Path);
    if (Trimmed(path).empty()) {
        view_.ShowMessage(kEnterSourcePath);
        return;
    }
    if (axPhone.State() == 1 && !UploadIntoFolderShown(path, name))
        return;
    ShowFreeMemory();
    view_.SetButtonEnabled(Button::Upload, true);
}

bool TDemoForm::UploadIntoFolderShown(const std::string& path, const std::string& name)
{
    TGalleryItem* parent = ItemShownInCodeLabel();
    if (!parent)
        return false;
    view_.SetButtonEnabled(Button::Upload, false);
    ScopeExit enable([this] { view_.SetButtonEnabled(Button::Upload, true); });
    TreeNode* parent_node = FindNode(parent);
    if (axPhone.UploadFile(parent->Code, Utf8ToUtf16(path), Utf8ToUtf16(name))) {
        AddCurrentItem();
        if (parent_node)
            view_.AddChildNode(parent_node, FCurrentItem->Name, FCurrentItem, kFileImage, kFileImage);
        ExpandSelectedIfClosed();
    }
    return true;
}

void TDemoForm::btnCreateFolderClick()
{
    const std::string name = view_.EditText(Edit::FolderName);
    if (Trimmed(name).empty()) {
        view_.ShowMessage(kEnterFolderName);
        return;
    }
    if (view_.LabelText(InfoLabel::Type) != "Folder") {
        view_.ShowMessage(kSelectParentFolder);
        return;
    }
    if (axPhone.State() == 1) {
        TGalleryItem* parent = ItemShownInCodeLabel();
        if (!parent)
            return;
        TreeNode* parent_node = FindNode(parent);
        if (axPhone.CreateFolder(parent->Code, Utf8ToUtf16(name)) > 0) {
            AddCurrentItem();
            if (parent_node)
                view_.AddChildNode(parent_node, FCurrentItem->Name, FCurrentItem, kClosedFolderImage,
                                   kClosedFolderImage);
            ExpandSelectedIfClosed();
        }
    }
    ShowFreeMemory();
}

void TDemoForm::btnDeleteClick()
{
    TreeNode* selected = view_.SelectedNode();
    if (axPhone.State() != 1 || !selected || view_.AllNodes().empty())
        return;
    FCurrentItem = view_.NodeItem(selected);
    view_.BeginTreeUpdate();
    ScopeExit end_update([this] { view_.EndTreeUpdate(); });

    // The branch's records, breadth first, before its nodes go.
    std::vector<TGalleryItem*> to_release{FCurrentItem};
    std::deque<TGalleryItem*> pending;
    for (TreeNode* child : view_.Children(selected)) {
        to_release.push_back(view_.NodeItem(child));
        pending.push_back(view_.NodeItem(child));
    }
    while (!pending.empty()) {
        if (TreeNode* node = FindNode(pending.front())) {
            for (TreeNode* child : view_.Children(node)) {
                to_release.push_back(view_.NodeItem(child));
                pending.push_back(view_.NodeItem(child));
            }
        }
        pending.pop_front();
    }

    if (axPhone.DeleteObject(axPhone.ObjectCode())) {
        view_.DeleteNode(selected);
        TreeNode* now_selected = view_.SelectedNode();
        if (now_selected && view_.Children(now_selected).empty() && view_.NodeImage(now_selected) == kOpenFolderImage) {
            view_.SetNodeImage(now_selected, kClosedFolderImage);
            view_.SetNodeSelectedImage(now_selected, kClosedFolderImage);
        }
        for (TGalleryItem* item : to_release) {
            const auto found = std::find_if(FItemList.begin(), FItemList.end(),
                                            [item](const auto& owned) { return owned.get() == item; });
            if (found != FItemList.end()) {
                if (FCurrentItem == item)
                    FCurrentItem = nullptr;
                FItemList.erase(found);
            }
        }
    }
    ShowFreeMemory();
}

} // namespace vistafold::demo
