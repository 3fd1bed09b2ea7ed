#pragma once
// Where every window of Showbench's main form lies on Windows, and by which identifier it
// is found (GetDlgItem): the one place that says what the form holds and where.
#include <windows.h>

#include <span>

namespace vistafold::demo::win {

// The form's child windows, named after the form's components.
enum FormControl : int {
    kNoControl = -1,  // captions and frames, which nobody looks up
    btnReadGallery = 100,
    tvFileList,
    axPhone,  // the wrapper's window; the control's own window lies inside it
    shOpen,
    shBusy,
    shClosed,
    cbConnMode,
    seCOMPort,        // the spin edit's number
    seCOMPortArrows,  // and its up-down arrows
    btnConnect,
    btnDisconnect,
    lbType,
    lbName,
    lbSize,
    lbDate,
    lbCode,
    lbFreeMemory,
    btnDelete,
    edFolderName,
    btnCreateFolder,
    edName,
    edPath,
    btnUpload,
    btnDownload,
    // Beside the form's own: the cable's port by name, the path's file dialog, the running
    // transfer's progress and its Cancel, and the status bar under the tree.
    cbPort,
    btnBrowse,
    pbProgress,
    btnCancel,
    sbStatus,
};

enum class ControlKind {
    Button,
    GroupBox,
    Caption,       // a fixed text
    BoldCaption,   // a fixed text in the bold face
    ValueLabel,    // a text the form changes (names are shown as they are, '&' too)
    Edit,
    ComboBox,      // editable, with its list
    PortBox,       // editable, its list filled by the form
    ProgressBar,   // hidden until a transfer runs
    HiddenButton,  // a button hidden until a transfer runs
    StatusBar,
    SpinEdit,      // a number edit with up-down arrows; two windows
    Tree,
    Lamp,
    ControlPlace,  // where the wrapper embeds the control
};

struct ControlPlacement {
    FormControl id;
    ControlKind kind;
    const wchar_t* text;
    RECT bounds;  // in the form's client area
};

// The form's client area as it opens (and at least), the panels the form draws itself,
// and every child window in the order it is made (which is the order Tab goes through
// them), where they lie at that size.
inline constexpr SIZE kClientSize{699, 474};
RECT ToolBarBounds();
RECT LeftPanelBounds();
RECT RightPanelBounds();
std::span<const ControlPlacement> FormControls();

// Where a child lies in a client area of `client` (at least kClientSize): the right
// panel's groups keep their size at the right edge, the tree takes the rest of the room,
// the status bar stays under it, the progress bar grows beside its Cancel at the right.
RECT PlacedBounds(FormControl id, const RECT& bounds, SIZE client);
RECT ToolBarBounds(SIZE client);
RECT RightPanelBounds(SIZE client);

} // namespace vistafold::demo::win
