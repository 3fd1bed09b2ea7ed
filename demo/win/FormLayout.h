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
};

enum class ControlKind {
    Button,
    GroupBox,
    Caption,       // a fixed text
    BoldCaption,   // a fixed text in the bold face
    ValueLabel,    // a text the form changes (names are shown as they are, '&' too)
    Edit,
    ComboBox,      // editable, with its list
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

// The form's client area, the panels the form draws itself, and every child window in the
// order it is made (which is the order Tab goes through them).
inline constexpr SIZE kClientSize{699, 474};
RECT ToolBarBounds();
RECT LeftPanelBounds();
RECT RightPanelBounds();
std::span<const ControlPlacement> FormControls();

} // namespace vistafold::demo::win
