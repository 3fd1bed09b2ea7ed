#include "demo/DemoForm.h"

#include "demo/Tessel_TLB.h"
#include "platform/TextEncoding.h"
#include "serial/SerialDevices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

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

// Paths are UTF-8 in the form; the file system takes them as such on every platform.
std::filesystem::path PathOf(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// Free memory as people read it: "850 kB", "1.4 MB".
std::string ReadableSize(std::int64_t bytes)
{
    char text[32];
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%lld kB", static_cast<long long>(bytes / 1024));
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// A level in percent, or what the phone has not told.
std::string LevelText(std::int32_t percent)
{
    return percent < 0 ? std::string("unknown") : std::to_string(percent) + " %";
}

// The status bar while a phone is connected, in two lines: the phone (model and IMEI, each
// left out when unknown), then its battery and signal ("unknown" for -1) and the free
// memory (left out while negative: not read yet).
std::string PhoneStatusText(const std::string& model, const std::string& imei, std::int32_t battery_percent,
                            std::int32_t signal_percent, std::int64_t free_bytes)
{
    constexpr const char* kDot = " \u00B7 ";
    std::string text = "Connected";
    if (!model.empty())
        text += kDot + model;
    if (!imei.empty())
        text += kDot + std::string("IMEI ") + imei;
    text += "\nBattery " + LevelText(battery_percent) + kDot + "Signal " + LevelText(signal_percent);
    if (free_bytes >= 0)
        text += kDot + ReadableSize(free_bytes) + " free";
    return text;
}

bool IsMidnight(platform::DateTime value)
{
    double whole_days = 0;
    return std::modf(value, &whole_days) == 0.0;
}

// Runs `undo` when the scope ends, also when a control call raises: the tree's batch
// update, the wait cursor and the stopped refresh timer must not stay as they are.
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

// While a handler is inside control calls. The control runs the window's events in its
// waits, so every button is off (no click starts a second operation or reconnects under
// this one); when the outermost scope ends, the buttons follow State again, and a cancel
// that closing the window asked for is reported.
class TDemoForm::OperationScope {
public:
    explicit OperationScope(TDemoForm& form) : form_(form)
    {
        if (form_.operations_running_++ == 0)
            form_.SetButtonsEnabled(false);
    }
    ~OperationScope()
    {
        if (--form_.operations_running_ == 0)
            form_.OperationsEnded();
    }
    OperationScope(const OperationScope&) = delete;
    OperationScope& operator=(const OperationScope&) = delete;

private:
    TDemoForm& form_;
};

// While a transfer runs: its progress on the view, and the Cancel button beside it.
class TDemoForm::TransferScope {
public:
    TransferScope(TDemoForm& form, std::int32_t bytes_total) : form_(form)
    {
        form_.transfer_running_ = true;
        form_.view_.ShowProgress(0, bytes_total);
        form_.axPhone.OnProgress = [&form](std::int32_t done, std::int32_t total) {
            form.view_.ShowProgress(done, total);
        };
    }
    ~TransferScope()
    {
        form_.axPhone.OnProgress = nullptr;
        form_.transfer_running_ = false;
        form_.view_.HideProgress();
    }
    TransferScope(const TransferScope&) = delete;
    TransferScope& operator=(const TransferScope&) = delete;

private:
    TDemoForm& form_;
};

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

void TDemoForm::SetButtonsEnabled(bool enabled)
{
    enabled ? EnableGalleryButtons() : DisableGalleryButtons();
    view_.SetButtonEnabled(Button::Connect, enabled);
    view_.SetButtonEnabled(Button::Disconnect, enabled);
}

void TDemoForm::ShowConnectionState()
{
    const int state = axPhone.State();
    if (state < 0 || state > 2)
        return;
    constexpr Lamp kLampOfState[] = {Lamp::Closed, Lamp::Open, Lamp::Busy};
    constexpr LampColour kColourOfState[] = {LampColour::Red, LampColour::Lime, LampColour::Yellow};
    for (auto lamp : {Lamp::Open, Lamp::Busy, Lamp::Closed})
        view_.SetLamp(lamp, lamp == kLampOfState[state] ? kColourOfState[state] : LampColour::ButtonFace);
    if (state == 0 && shown_state_ != 0)
        ShowNotConnected();  // the phone went, or was never there
    shown_state_ = state;
    const bool idle = state != 2 && operations_running_ == 0;
    if (state == 1 && idle) {
        EnableGalleryButtons();
        ShowPhoneStatus();  // the levels the status poll has read meanwhile
    } else {
        DisableGalleryButtons();
    }
    view_.SetButtonEnabled(Button::Connect, idle);
    view_.SetButtonEnabled(Button::Disconnect, idle);
}

void TDemoForm::OperationsEnded()
{
    if (cancel_asked_) {
        cancel_asked_ = false;
        view_.ShowMessage(kCancelledByClose);
    }
    try {
        ShowConnectionState();
    } catch (const std::exception&) {
        // The next tick reads State again and shows what fails; the connection's own
        // buttons come back meanwhile.
        view_.SetButtonEnabled(Button::Connect, true);
        view_.SetButtonEnabled(Button::Disconnect, true);
    }
}

TGalleryItem TDemoForm::CurrentObject()
{
    TGalleryItem item;
    item.Code = axPhone.ObjectCode();
    item.Name = Utf16ToUtf8(axPhone.ObjectName());
    item.Size = axPhone.ObjectSize();
    item.Date = axPhone.ObjectDate();
    item.IsDir = axPhone.IsDir();
    return item;
}

void TDemoForm::AddCurrentItem()
{
    FItemList.push_back(std::make_unique<TGalleryItem>(CurrentObject()));
    FCurrentItem = FItemList.back().get();
}

const TGalleryItem* TDemoForm::SelectedItem() const
{
    return view_.NodeItem(view_.SelectedNode());
}

TreeNode* TDemoForm::FindNodeByCode(std::int32_t code) const
{
    for (TreeNode* node : view_.AllNodes())
        if (const TGalleryItem* item = view_.NodeItem(node); item && item->Code == code)
            return node;
    return nullptr;
}

void TDemoForm::ReleaseAllItems()
{
    FItemList.clear();
    FCurrentItem = nullptr;
}

void TDemoForm::ForgetGallery()
{
    view_.ClearTree();
    ReleaseAllItems();
    for (auto label : {InfoLabel::Type, InfoLabel::Name, InfoLabel::Size, InfoLabel::Date, InfoLabel::Code,
                       InfoLabel::FreeMemory})
        view_.SetLabel(label, "");
}

void TDemoForm::ReadGallery()
{
    if (axPhone.State() != 1)
        return;
    view_.SetWaitCursor(true);
    ScopeExit restore_cursor([this] { view_.SetWaitCursor(false); });
    view_.ClearTree();
    ReleaseAllItems();
    std::vector<FoundObject> found;
    {
        const OperationScope operation(*this);
        found = WalkGallery();
    }
    if (closed_)
        return;
    ShowTree(found);
    ShowFreeMemory();
}

std::vector<TDemoForm::FoundObject> TDemoForm::WalkGallery()
{
    std::vector<FoundObject> found;
    std::unordered_set<std::int32_t> seen{kRootFolderCode};
    const bool root_listed = axPhone.GetGalleryParameters();
    TGalleryItem root;
    root.Code = kRootFolderCode;
    root.Name = "Gallery";
    root.Size = 0;
    root.Date = axPhone.ObjectDate();  // the root's own, just read
    root.IsDir = true;
    found.push_back({root, kNoParent});
    if (root_listed)
        ListChildrenOf(0, found, seen);
    // What was found is the queue: each level's objects join its end. Files have nothing
    // to list.
    for (std::size_t next = 1; next < found.size() && !closed_; ++next) {
        if (found[next].record.IsDir && axPhone.GetObjectParameters(found[next].record.Code))
            ListChildrenOf(next, found, seen);
    }
    return found;
}

// The control's list, the children of the object read last, under found[parent]. An
// object listed again (a phone whose folders contain each other) is left out, so that
// the walk ends.
void TDemoForm::ListChildrenOf(std::size_t parent, std::vector<FoundObject>& found,
                               std::unordered_set<std::int32_t>& seen)
{
    for (bool more = axPhone.GetFirst(); more && !closed_; more = axPhone.GetNext()) {
        TGalleryItem child = CurrentObject();
        if (seen.insert(child.Code).second)
            found.push_back({std::move(child), parent});
    }
}

void TDemoForm::ShowTree(const std::vector<FoundObject>& found)
{
    view_.ClearTree();  // whatever a handler put there while the walk waited
    ReleaseAllItems();
    view_.BeginTreeUpdate();
    ScopeExit end_update([this] { view_.EndTreeUpdate(); });
    std::vector<TreeNode*> nodes;  // parallel to `found`; parents come before children
    for (const FoundObject& object : found) {
        FItemList.push_back(std::make_unique<TGalleryItem>(object.record));
        TGalleryItem* item = FItemList.back().get();
        if (object.parent == kNoParent) {
            nodes.push_back(view_.AddTopNode(item->Name, item, kGalleryRootImage));
        } else {
            const int image = item->IsDir ? kClosedFolderImage : kFileImage;
            nodes.push_back(view_.AddChildNode(nodes[object.parent], item->Name, item, image, image));
        }
    }
    view_.SortTreeByText();
}

void TDemoForm::FormCreate()
{
    FItemList.clear();
    RefreshPortChoices();
    RestoreChoices();
    ShowNotConnected();
}

void TDemoForm::RestoreChoices()
{
    if (const std::string mode = view_.StoredSetting(kModeSetting); !mode.empty())
        view_.SetConnectionModeText(mode);
    if (const std::string number = view_.StoredSetting(kComNumberSetting); !number.empty()) {
        const int com = std::atoi(number.c_str());
        if (com >= 1 && com <= 16)
            view_.SetComPort(com);
    }
    view_.SetPortText(view_.StoredSetting(kPortSetting));
    last_folder_ = view_.StoredSetting(kFolderSetting);
    cbConnModeChange();
}

void TDemoForm::StoreChoices()
{
    view_.StoreSetting(kModeSetting, view_.ConnectionModeText());
    view_.StoreSetting(kPortSetting, Trimmed(view_.PortText()));
    view_.StoreSetting(kComNumberSetting, std::to_string(view_.ComPort()));
    view_.StoreSetting(kFolderSetting, last_folder_);
}

void TDemoForm::RememberFolderOf(const std::string& path)
{
    const std::filesystem::path folder = PathOf(path).parent_path();
    if (!folder.empty())
        last_folder_ = Utf8Of(folder);
}

void TDemoForm::RefreshPortChoices()
{
    std::vector<std::string> ports;
    for (const SerialDevice& device : ListSerialDevices())
        ports.push_back(device.path);
    view_.SetPortChoices(ports);
}

void TDemoForm::FormShow()
{
    axPhone.SetVisible(false);
}

void TDemoForm::FormClose()
{
    view_.SetTimerRunning(false);
    closed_ = true;
    StoreChoices();
    // A handler waits in the control: its operation ends at its next block instead of when
    // it is done, so that the program can leave. During an operation the control's Close
    // cancels it and signs the phone off once it has ended.
    if (operations_running_ > 0 && !cancel_asked_) {
        cancel_asked_ = true;
        axPhone.Close();
    }
}

void TDemoForm::FormDestroy()
{
    ReleaseAllItems();
}

void TDemoForm::Timer1Timer()
{
    view_.SetTimerRunning(false);
    // Started again however the tick ends: a State that cannot be read must not stop the
    // lamps for good. A close while the events were processed has stopped it for good.
    ScopeExit restart([this] {
        if (!closed_)
            view_.SetTimerRunning(true);
    });
    view_.ProcessPendingEvents();
    ShowConnectionState();
}

void TDemoForm::cbConnModeChange()
{
    // The port box follows the COM number: both name the cable's port.
    view_.SetComPortEnabled(view_.ConnectionModeText() == "FBUS");
}

void TDemoForm::btnConnectClick()
{
    const OperationScope operation(*this);
    // The tree holds the codes of the phone connected before, which mean other objects, or
    // nothing, on the next.
    ForgetGallery();
    StoreChoices();
    if (view_.ConnectionModeText() == "FBUS") {
        axPhone.SetComNumber(view_.ComPort());
        // A port typed or picked wins over the COM number; none leaves the number to say.
        const std::string port = Trimmed(view_.PortText());
        if (!port.empty()) {
            axPhone.SetPortName(Utf8ToUtf16(port));
        } else {
            try {
                axPhone.SetPortName(u"");
            } catch (const EOleException&) {
                // A control without port names opens the COM number anyway.
            }
        }
        axPhone.SetConnectionMode(0);
    } else {
        axPhone.SetConnectionMode(2);
    }
    // The lamps show the outcome at the next tick; a failure also says why, since that is
    // something the user can act on (join the port's group, close another program, try
    // the other cable mode).
    if (axPhone.Open()) {
        ReadPhoneIMEI();
        ShowFreeMemory();
    } else {
        ShowNotConnected();
        const std::string reason = !axPhone.OpenFailure().empty() ? axPhone.OpenFailure() : WithReason("");
        if (!Trimmed(reason).empty())
            view_.ShowMessage(Trimmed(reason));
    }
}

void TDemoForm::btnDisconnectClick()
{
    const OperationScope operation(*this);
    if (axPhone.State() == 1)
        axPhone.Close();
    ShowNotConnected();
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
    const OperationScope operation(*this);
    const std::int32_t free_memory = axPhone.GetFreeMemory();
    view_.SetLabel(InfoLabel::FreeMemory, std::to_string(free_memory));
    // 0 is what a failed read answers: the last figure read stays.
    if (free_memory > 0)
        free_memory_ = free_memory;
    ShowPhoneStatus();
}

void TDemoForm::ReadPhoneIMEI()
{
    try {
        phone_imei_ = Utf16ToUtf8(axPhone.IMEI());
    } catch (const EOleException&) {
        phone_imei_.clear();  // the status bar goes without it
    }
}

void TDemoForm::ShowPhoneStatus()
{
    if (axPhone.State() != 1)
        return;
    std::string model;
    std::int32_t battery = -1, signal = -1;
    try {
        model = Utf16ToUtf8(axPhone.Model());
        battery = axPhone.BatteryLevel();
        signal = axPhone.SignalLevel();
    } catch (const EOleException&) {
        // A control that does not say: connected, and what the form has read itself.
    }
    ShowStatus(PhoneStatusText(model, phone_imei_, battery, signal, free_memory_));
}

void TDemoForm::ShowNotConnected()
{
    phone_imei_.clear();
    free_memory_ = -1;
    ShowStatus(kNotConnected);
}

void TDemoForm::ShowStatus(const std::string& text)
{
    // The timer asks twice a second; a window that redraws the same text flickers.
    if (text == status_text_)
        return;
    status_text_ = text;
    view_.SetStatusText(text);
}

std::string TDemoForm::WithReason(const char* message)
{
    std::string reason;
    try {
        reason = Utf16ToUtf8(axPhone.LastErrorText());
    } catch (const EOleException&) {
        // A control that keeps no reasons: the message alone.
    }
    if (reason.empty())
        return message;
    return std::string(message) + "\n" + reason;
}

bool TDemoForm::ConfirmReplacing(const std::string& path)
{
    std::error_code ignored;
    if (!std::filesystem::exists(PathOf(path), ignored))
        return true;
    return view_.Confirm("\"" + path + "\" already exists.\nDo you want to replace it?");
}

bool TDemoForm::ConfirmDeleting(const TGalleryItem& item)
{
    if (item.IsDir)
        return view_.Confirm("Delete the folder \"" + item.Name + "\" and everything in it from the phone?");
    return view_.Confirm("Delete \"" + item.Name + "\" from the phone?");
}

void TDemoForm::btnDownloadClick()
{
    const TGalleryItem* selected = SelectedItem();
    if (!selected)
        return;  // nothing chosen: nothing to write
    const std::string path = view_.EditText(Edit::Path);
    if (Trimmed(path).empty()) {
        view_.ShowMessage(kEnterTargetPath);
        return;
    }
    const std::int32_t code = selected->Code;
    const std::int32_t size = selected->Size;
    if (!ConfirmReplacing(path))
        return;
    bool downloaded = false;
    std::string failure;
    {
        const OperationScope operation(*this);
        const TransferScope transfer(*this, size);
        downloaded = axPhone.DownloadFile(code, Utf8ToUtf16(path));
        if (!downloaded)
            failure = WithReason(kNotDownloaded);
    }
    if (downloaded)
        RememberFolderOf(path);
    view_.ShowMessage(downloaded ? kDownloaded : failure);
}

void TDemoForm::ExpandSelectedIfClosed()
{
    TreeNode* selected = view_.SelectedNode();
    if (selected && !view_.Children(selected).empty() && view_.NodeImage(selected) == kClosedFolderImage)
        view_.ExpandBranch(selected);
}

void TDemoForm::AddNewObjectUnder(std::int32_t parent_code, int image)
{
    TreeNode* parent = FindNodeByCode(parent_code);
    // A tree filled anew while the control waited may have it already, or the parent not.
    if (!parent || FindNodeByCode(axPhone.ObjectCode()))
        return;
    AddCurrentItem();
    view_.AddChildNode(parent, FCurrentItem->Name, FCurrentItem, image, image);
    ExpandSelectedIfClosed();
}

void TDemoForm::btnUploadClick()
{
    const TGalleryItem* folder = SelectedItem();
    if (!folder || !folder->IsDir) {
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
    const std::int32_t folder_code = folder->Code;
    const OperationScope operation(*this);
    if (axPhone.State() == 1 && Upload(folder_code, path, name))
        RememberFolderOf(path);
    ShowFreeMemory();
}

bool TDemoForm::Upload(std::int32_t folder_code, const std::string& path, const std::string& name)
{
    std::error_code ignored;
    const auto size = std::filesystem::file_size(PathOf(path), ignored);
    bool uploaded = false;
    {
        const TransferScope transfer(*this, size == static_cast<std::uintmax_t>(-1) ? 0 : static_cast<std::int32_t>(size));
        uploaded = axPhone.UploadFile(folder_code, Utf8ToUtf16(path), Utf8ToUtf16(name));
    }
    if (uploaded)
        AddNewObjectUnder(folder_code, kFileImage);
    else if (!closed_)
        view_.ShowMessage(WithReason(kNotUploaded));
    return uploaded;
}

void TDemoForm::btnCreateFolderClick()
{
    const std::string name = view_.EditText(Edit::FolderName);
    if (Trimmed(name).empty()) {
        view_.ShowMessage(kEnterFolderName);
        return;
    }
    const TGalleryItem* parent = SelectedItem();
    if (!parent || !parent->IsDir) {
        view_.ShowMessage(kSelectParentFolder);
        return;
    }
    const std::int32_t parent_code = parent->Code;
    const OperationScope operation(*this);
    if (axPhone.State() == 1) {
        if (axPhone.CreateFolder(parent_code, Utf8ToUtf16(name)) > 0)
            AddNewObjectUnder(parent_code, kClosedFolderImage);
        else if (!closed_)
            view_.ShowMessage(WithReason(kFolderNotCreated));
    }
    ShowFreeMemory();
}

void TDemoForm::btnDeleteClick()
{
    const TGalleryItem* selected = SelectedItem();
    if (!selected || axPhone.State() != 1)
        return;
    const std::int32_t code = selected->Code;
    if (!ConfirmDeleting(*selected))
        return;
    const OperationScope operation(*this);
    // The question ran the window's events: the phone may have gone meanwhile.
    if (axPhone.State() != 1)
        return;
    if (axPhone.DeleteObject(code))
        RemoveBranch(code);
    else if (!closed_)
        view_.ShowMessage(WithReason(kNotDeleted));
    ShowFreeMemory();
}

void TDemoForm::btnCancelClick()
{
    if (transfer_running_)
        axPhone.Cancel();
}

void TDemoForm::btnBrowseClick()
{
    const TGalleryItem* selected = SelectedItem();
    if (selected && !selected->IsDir) {
        // A file of the phone is selected: where its download goes.
        const std::string path = view_.ChooseFile(FileDialog::Save, last_folder_, selected->Name);
        if (path.empty())
            return;
        view_.SetEditText(Edit::Path, path);
        RememberFolderOf(path);
        return;
    }
    const std::string path = view_.ChooseFile(FileDialog::Open, last_folder_, "");
    if (path.empty())
        return;
    view_.SetEditText(Edit::Path, path);
    if (Trimmed(view_.EditText(Edit::Name)).empty())
        view_.SetEditText(Edit::Name, Utf8Of(PathOf(path).filename()));
    RememberFolderOf(path);
}

void TDemoForm::DownloadSelectedAs()
{
    const TGalleryItem* selected = SelectedItem();
    if (!selected || selected->IsDir)
        return;
    const std::string path = view_.ChooseFile(FileDialog::Save, last_folder_, selected->Name);
    if (path.empty())
        return;
    view_.SetEditText(Edit::Path, path);
    btnDownloadClick();
}

void TDemoForm::UploadIntoSelected()
{
    const TGalleryItem* folder = SelectedItem();
    if (!folder || !folder->IsDir)
        return;
    const std::string path = view_.ChooseFile(FileDialog::Open, last_folder_, "");
    if (path.empty())
        return;
    view_.SetEditText(Edit::Path, path);
    view_.SetEditText(Edit::Name, Utf8Of(PathOf(path).filename()));
    btnUploadClick();
}

void TDemoForm::UploadFilesInto(TreeNode* folder, const std::vector<std::string>& paths)
{
    const TGalleryItem* item = view_.NodeItem(folder);
    if (!item || !item->IsDir || paths.empty() || operations_running_ > 0 || axPhone.State() != 1)
        return;
    const std::int32_t folder_code = item->Code;
    const OperationScope operation(*this);
    for (const std::string& path : paths) {
        if (closed_ || !Upload(folder_code, path, Utf8Of(PathOf(path).filename())))
            break;
        RememberFolderOf(path);
    }
    ShowFreeMemory();
}

std::string TDemoForm::DownloadInto(TreeNode* file, const std::string& folder)
{
    const TGalleryItem* item = view_.NodeItem(file);
    if (!item || item->IsDir || operations_running_ > 0 || axPhone.State() != 1)
        return "";
    // The name comes from the phone: only a plain file name may land in the folder.
    const std::filesystem::path name = PathOf(item->Name);
    if (name.empty() || name != name.filename() || name == "." || name == "..") {
        view_.ShowMessage(std::string(kNotDownloaded) + "\n\"" + item->Name + "\" is not a name for a file on disk.");
        return "";
    }
    const std::string path = Utf8Of(PathOf(folder) / name);
    const std::int32_t code = item->Code;
    const std::int32_t size = item->Size;
    bool downloaded = false;
    std::string failure;
    {
        const OperationScope operation(*this);
        const TransferScope transfer(*this, size);
        downloaded = axPhone.DownloadFile(code, Utf8ToUtf16(path));
        if (!downloaded)
            failure = WithReason(kNotDownloaded);
    }
    if (!downloaded) {
        if (!closed_)
            view_.ShowMessage(failure);
        return "";
    }
    return path;
}

void TDemoForm::RemoveBranch(std::int32_t code)
{
    TreeNode* node = FindNodeByCode(code);
    if (!node)
        return;
    std::vector<const TGalleryItem*> branch_items;
    std::vector<TreeNode*> pending{node};
    while (!pending.empty()) {
        TreeNode* next = pending.back();
        pending.pop_back();
        branch_items.push_back(view_.NodeItem(next));
        for (TreeNode* child : view_.Children(next))
            pending.push_back(child);
    }

    view_.BeginTreeUpdate();
    ScopeExit end_update([this] { view_.EndTreeUpdate(); });
    view_.DeleteNode(node);
    // The selection moves on; an open folder left without children shows closed.
    TreeNode* now_selected = view_.SelectedNode();
    if (now_selected && view_.Children(now_selected).empty() && view_.NodeImage(now_selected) == kOpenFolderImage) {
        view_.SetNodeImage(now_selected, kClosedFolderImage);
        view_.SetNodeSelectedImage(now_selected, kClosedFolderImage);
    }
    if (std::find(branch_items.begin(), branch_items.end(), FCurrentItem) != branch_items.end())
        FCurrentItem = nullptr;
    std::erase_if(FItemList, [&](const std::unique_ptr<TGalleryItem>& owned) {
        return std::find(branch_items.begin(), branch_items.end(), owned.get()) != branch_items.end();
    });
}

} // namespace vistafold::demo
