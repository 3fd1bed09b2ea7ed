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
    virtual void SetWaitCursor(bool waiting) = 0;
    // The system's short date format and long time format.
    virtual std::string FormatShortDate(const platform::DateTimeParts& date) const = 0;
    virtual std::string FormatLongTime(const platform::DateTimeParts& time) const = 0;

    // The 500 ms refresh timer, and processing the events that are waiting.
    virtual void SetTimerRunning(bool running) = 0;
    virtual void ProcessPendingEvents() = 0;
};

} // namespace vistafold::demo
