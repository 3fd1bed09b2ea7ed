#pragma once
#include "platform/DateTime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vistafold::demo {

struct TGalleryItem;

// A node of the gallery tree as the view hands it out; only the view looks inside.
class TreeNode;

// The pictures of the tree, as indexes into the view's image list.
enum TreeImage : int { kClosedFolderImage = 0, kFileImage = 1, kOpenFolderImage = 2, kGalleryRootImage = 3 };

enum class Lamp { Open, Busy, Closed };
enum class LampColour { ButtonFace, Red, Lime, Yellow };
enum class Button { ReadGallery, Connect, Disconnect, Delete, CreateFolder, Upload, Download };
enum class InfoLabel { Type, Name, Size, Date, Code, FreeMemory };
enum class Edit { FolderName, Name, Path };
// What a file dialog is for: a file on disk to send to the phone, or where a file from
// the phone goes (the dialog itself does not ask about replacing one; the form does).
enum class FileDialog { Open, Save };

// What the main form needs from its window: the tree, the labels, edits, buttons and
// lamps, messages, the cursor and the refresh timer. The form's handlers run against
// this, so that each windowing system only has to supply its widgets.
class DemoView {
public:
    virtual ~DemoView() = default;

    // The tree. Nodes stay valid until they (or an ancestor) are deleted or the tree is
    // cleared. "Image" is what a node shows unselected, "selected image" what it shows
    // while selected.
    virtual void ClearTree() = 0;
    virtual TreeNode* AddTopNode(const std::string& text, TGalleryItem* item, int image) = 0;
    virtual TreeNode* AddChildNode(TreeNode* parent, const std::string& text, TGalleryItem* item, int image,
                                   int selected_image) = 0;
    virtual void DeleteNode(TreeNode* node) = 0;  // with its whole branch
    // Every node, parents before their children, siblings in order.
    virtual std::vector<TreeNode*> AllNodes() const = 0;
    virtual std::vector<TreeNode*> Children(const TreeNode* node) const = 0;
    virtual TGalleryItem* NodeItem(const TreeNode* node) const = 0;
    virtual int NodeImage(const TreeNode* node) const = 0;
    virtual void SetNodeImage(TreeNode* node, int image) = 0;
    virtual void SetNodeSelectedImage(TreeNode* node, int image) = 0;
    virtual bool IsExpanded(const TreeNode* node) const = 0;
    virtual void ExpandBranch(TreeNode* node) = 0;  // the node and all its descendants
    virtual TreeNode* SelectedNode() const = 0;     // nullptr when none is selected
    virtual void BeginTreeUpdate() = 0;
    virtual void EndTreeUpdate() = 0;
    virtual void SortTreeByText() = 0;

    virtual void SetLabel(InfoLabel label, const std::string& text) = 0;
    virtual std::string LabelText(InfoLabel label) const = 0;
    virtual std::string EditText(Edit edit) const = 0;
    virtual std::string ConnectionModeText() const = 0;
    virtual int ComPort() const = 0;
    virtual void SetComPortEnabled(bool enabled) = 0;
    virtual void SetButtonEnabled(Button button, bool enabled) = 0;
    virtual void SetLamp(Lamp lamp, LampColour colour) = 0;

    virtual void ShowMessage(const std::string& text) = 0;
    // A yes/no question; true for yes.
    virtual bool Confirm(const std::string& question) = 0;
    // The platform's file dialog, opening in `folder` with `name` proposed; the path the
    // user chose, or empty when the dialog was cancelled.
    virtual std::string ChooseFile(FileDialog purpose, const std::string& folder, const std::string& name) = 0;
    virtual void SetEditText(Edit edit, const std::string& text) = 0;

    // The running transfer: the progress bar and its Cancel button show from the first
    // ShowProgress until HideProgress.
    virtual void ShowProgress(std::int32_t bytes_done, std::int32_t bytes_total) = 0;
    virtual void HideProgress() = 0;
    // The status bar's text: one line, or two separated by '\n'.
    virtual void SetStatusText(const std::string& text) = 0;

    // The port the cable is on: typed, or picked from `choices` (the serial devices found).
    virtual std::string PortText() const = 0;
    virtual void SetPortText(const std::string& text) = 0;
    virtual void SetPortChoices(const std::vector<std::string>& choices) = 0;
    virtual void SetConnectionModeText(const std::string& text) = 0;
    virtual void SetComPort(int number) = 0;

    // What the user chose last time, kept per user (empty when never stored).
    virtual std::string StoredSetting(const std::string& name) const = 0;
    virtual void StoreSetting(const std::string& name, const std::string& value) = 0;
    virtual void SetWaitCursor(bool waiting) = 0;
    // The system's short date format and long time format.
    virtual std::string FormatShortDate(const platform::DateTimeParts& date) const = 0;
    virtual std::string FormatLongTime(const platform::DateTimeParts& time) const = 0;

    // The 500 ms refresh timer, and processing the events that are waiting.
    virtual void SetTimerRunning(bool running) = 0;
    virtual void ProcessPendingEvents() = 0;
};

} // namespace vistafold::demo
