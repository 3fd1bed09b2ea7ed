/*
 * Holds the main form's layout at its opening client size of 699 x 474: the tool bar, the two
 * panels and one table of every child window, whose bounds At builds from positions relative to an
 * area. FormControls hands that table out for the form to make its children in order.
 * PlacedBounds, ToolBarBounds and RightPanelBounds then shift or stretch those opening bounds by
 * how far the client area exceeds kClientSize. That excess is clamped at zero, so a smaller window
 * keeps the opening layout.
 */
#include "demo/win/FormLayout.h"

#include <algorithm>
#include <array>

namespace vistafold::demo::win {
namespace {

// The form's areas: the tool bar, the two panels and the right panel's four groups.
// Positions within an area are given relative to it, as a form designer keeps them.
constexpr RECT kToolBar{0, 0, 699, 33};
// The left panel ends at 281 and the right begins at 284, leaving a 3-pixel gap. Both run from
// under the 33-pixel tool bar to the client area's bottom.
constexpr RECT kLeftPanel{0, 33, 281, 474};
constexpr RECT kRightPanel{284, 33, 699, 474};
// Each group starts 4 pixels below the one above it. The state group is 96 tall, so info starts at
// 4 + 96 + 4 = 104. Info is 160 tall, so the folder group starts at 268, and its 56 puts the file
// group at 328. The file group's 104 then ends at 432, inside the panel's 441.
constexpr POINT kStateGroup{kRightPanel.left + 8, kRightPanel.top + 4};
constexpr POINT kInfoGroup{kRightPanel.left + 8, kRightPanel.top + 104};
constexpr POINT kFolderGroup{kRightPanel.left + 8, kRightPanel.top + 268};
constexpr POINT kFileGroup{kRightPanel.left + 8, kRightPanel.top + 328};

// Turns designer-style x, y, width and height into a RECT offset by the area's origin. For
// example, At(kToolBar, 4, 4, 100, 25) gives {4, 4, 104, 29}.
constexpr RECT At(POINT area, int x, int y, int width, int height)
{
    return {area.x + x, area.y + y, area.x + x + width, area.y + y + height};
}
// Only the area's top-left corner is used; its size does not clip the result.
constexpr RECT At(const RECT& area, int x, int y, int width, int height)
{
    return At(POINT{area.left, area.top}, x, y, width, height);
}

// Short aliases that keep the table's rows readable.
constexpr ControlKind kButton = ControlKind::Button;
constexpr ControlKind kGroup = ControlKind::GroupBox;
constexpr ControlKind kCaption = ControlKind::Caption;
constexpr ControlKind kBold = ControlKind::BoldCaption;
constexpr ControlKind kValue = ControlKind::ValueLabel;
constexpr ControlKind kEdit = ControlKind::Edit;

// Each group box comes before what lies in it.
constexpr std::array kControls = {
    ControlPlacement{btnReadGallery, kButton, L"Read Gallery", At(kToolBar, 4, 4, 100, 25)},
    ControlPlacement{kNoControl, kCaption, L"Port:", At(kToolBar, 116, 9, 30, 15)},
    // The list drops below the edit, as the connection mode's does.
    ControlPlacement{cbPort, ControlKind::PortBox, L"", At(kToolBar, 148, 6, 200, 160)},
    ControlPlacement{pbProgress, ControlKind::ProgressBar, L"", At(kToolBar, 360, 8, 243, 17)},
    ControlPlacement{btnCancel, ControlKind::HiddenButton, L"Cancel", At(kToolBar, 611, 4, 84, 25)},

    ControlPlacement{tvFileList, ControlKind::Tree, L"", At(kLeftPanel, 0, 0, 281, 405)},
    ControlPlacement{axPhone, ControlKind::ControlPlace, L"", At(kLeftPanel, 152, 12, 32, 32)},
    // Two lines: the connected phone, then its battery, signal and free memory.
    ControlPlacement{sbStatus, ControlKind::StatusBar, L"", At(kLeftPanel, 0, 405, 281, 36)},

    ControlPlacement{kNoControl, kGroup, L"State:", At(kStateGroup, 0, 0, 399, 96)},
    ControlPlacement{shOpen, ControlKind::Lamp, L"", At(kStateGroup, 16, 22, 15, 15)},
    ControlPlacement{kNoControl, kCaption, L"Open", At(kStateGroup, 38, 22, 60, 15)},
    ControlPlacement{shBusy, ControlKind::Lamp, L"", At(kStateGroup, 16, 44, 15, 15)},
    ControlPlacement{kNoControl, kCaption, L"Busy", At(kStateGroup, 38, 44, 60, 15)},
    ControlPlacement{shClosed, ControlKind::Lamp, L"", At(kStateGroup, 16, 66, 15, 15)},
    ControlPlacement{kNoControl, kCaption, L"Closed", At(kStateGroup, 38, 66, 60, 15)},
    ControlPlacement{kNoControl, kCaption, L"Connection Mode:", At(kStateGroup, 110, 25, 100, 15)},
    // The list drops below the edit: the window is that much taller than what shows.
    ControlPlacement{cbConnMode, ControlKind::ComboBox, L"IrDA", At(kStateGroup, 212, 22, 80, 80)},
    ControlPlacement{kNoControl, kCaption, L"COM Port:", At(kStateGroup, 110, 57, 100, 15)},
    ControlPlacement{seCOMPort, ControlKind::SpinEdit, L"1", At(kStateGroup, 212, 54, 80, 21)},
    ControlPlacement{btnConnect, kButton, L"Connect", At(kStateGroup, 306, 20, 84, 25)},
    ControlPlacement{btnDisconnect, kButton, L"Disconnect", At(kStateGroup, 306, 52, 84, 25)},

    ControlPlacement{kNoControl, kGroup, L"Object information:", At(kInfoGroup, 0, 0, 399, 160)},
    ControlPlacement{kNoControl, kBold, L"Type:", At(kInfoGroup, 12, 20, 90, 17)},
    ControlPlacement{lbType, kValue, L"", At(kInfoGroup, 104, 20, 285, 17)},
    ControlPlacement{kNoControl, kBold, L"Name:", At(kInfoGroup, 12, 40, 90, 17)},
    ControlPlacement{lbName, kValue, L"", At(kInfoGroup, 104, 40, 285, 17)},
    ControlPlacement{kNoControl, kBold, L"Size:", At(kInfoGroup, 12, 60, 90, 17)},
    ControlPlacement{lbSize, kValue, L"", At(kInfoGroup, 104, 60, 285, 17)},
    ControlPlacement{kNoControl, kBold, L"Date:", At(kInfoGroup, 12, 80, 90, 17)},
    ControlPlacement{lbDate, kValue, L"", At(kInfoGroup, 104, 80, 285, 17)},
    ControlPlacement{kNoControl, kBold, L"Code:", At(kInfoGroup, 12, 100, 90, 17)},
    ControlPlacement{lbCode, kValue, L"", At(kInfoGroup, 104, 100, 285, 17)},
    ControlPlacement{kNoControl, kBold, L"Free memory:", At(kInfoGroup, 12, 120, 90, 17)},
    ControlPlacement{lbFreeMemory, kValue, L"", At(kInfoGroup, 104, 120, 180, 17)},
    ControlPlacement{btnDelete, kButton, L"Delete object", At(kInfoGroup, 290, 126, 100, 25)},

    ControlPlacement{kNoControl, kGroup, L"Create sub-folder:", At(kFolderGroup, 0, 0, 399, 56)},
    ControlPlacement{kNoControl, kCaption, L"Name:", At(kFolderGroup, 12, 27, 50, 15)},
    ControlPlacement{edFolderName, kEdit, L"", At(kFolderGroup, 64, 24, 212, 21)},
    ControlPlacement{btnCreateFolder, kButton, L"Create folder", At(kFolderGroup, 290, 22, 100, 25)},

    ControlPlacement{kNoControl, kGroup, L"Upload\\Download file:", At(kFileGroup, 0, 0, 399, 104)},
    ControlPlacement{kNoControl, kCaption, L"Name:", At(kFileGroup, 12, 27, 50, 15)},
    ControlPlacement{edName, kEdit, L"", At(kFileGroup, 64, 24, 326, 21)},
    ControlPlacement{kNoControl, kCaption, L"Path:", At(kFileGroup, 12, 53, 50, 15)},
    ControlPlacement{edPath, kEdit, L"", At(kFileGroup, 64, 50, 292, 21)},
    ControlPlacement{btnBrowse, kButton, L"...", At(kFileGroup, 360, 49, 30, 23)},
    ControlPlacement{btnUpload, kButton, L"Upload", At(kFileGroup, 206, 74, 88, 25)},
    ControlPlacement{btnDownload, kButton, L"Download", At(kFileGroup, 302, 74, 88, 25)},
};

} // namespace

// The opening bounds, in the same coordinates as the table's entries.
RECT ToolBarBounds()
{
    return kToolBar;
}

RECT LeftPanelBounds()
{
    return kLeftPanel;
}

RECT RightPanelBounds()
{
    return kRightPanel;
}

// The span views a static array, so it stays valid for the program's life.
std::span<const ControlPlacement> FormControls()
{
    return kControls;
}

// Widens with the client area but keeps the height of 33. A client narrower than 699 still gets
// 699.
RECT ToolBarBounds(SIZE client)
{
    return {0, 0, std::max(client.cx, kClientSize.cx), kToolBar.bottom};
}

RECT RightPanelBounds(SIZE client)
{
    // For a client of 800 x 500, dx is 101 and dy is 26, so the panel becomes {385, 33, 800, 500}.
    const LONG dx = std::max(client.cx, kClientSize.cx) - kClientSize.cx;
    const LONG dy = std::max(client.cy, kClientSize.cy) - kClientSize.cy;
    return {kRightPanel.left + dx, kRightPanel.top, kRightPanel.right + dx, kRightPanel.bottom + dy};
}

// Works from the opening bounds each time rather than the current ones, so repeated resizes never
// add up.
RECT PlacedBounds(FormControl id, const RECT& bounds, SIZE client)
{
    const LONG dx = std::max(client.cx, kClientSize.cx) - kClientSize.cx;
    const LONG dy = std::max(client.cy, kClientSize.cy) - kClientSize.cy;
    RECT placed = bounds;
    switch (id) {
    // At 800 x 500 the tree's {0, 33, 281, 438} becomes {0, 33, 382, 464}. Its right edge stays 3
    // pixels left of the shifted right panel's 385.
    case tvFileList:
        placed.right += dx;
        placed.bottom += dy;
        break;
    // Stretches like the tree and moves down by dy. {0, 438, 281, 474} becomes {0, 464, 382, 500},
    // so it stays directly under the tree.
    case sbStatus:
        placed.right += dx;
        ::OffsetRect(&placed, 0, dy);
        break;
    // The progress bar's right edge and Cancel's left edge both move by dx, keeping the 8-pixel
    // gap between 603 and 611.
    case pbProgress:
        placed.right += dx;
        break;
    case btnCancel:
        ::OffsetRect(&placed, dx, 0);
        break;
    // These explicit cases come first: the progress bar's left of 360 would otherwise fall into
    // the shift below. Anything starting at or right of the right panel's 284 moves by dx without
    // stretching. Tool bar items further left, such as the port box at 148, stay where they are.
    default:
        if (bounds.left >= kRightPanel.left)
            ::OffsetRect(&placed, dx, 0);
        break;
    }
    return placed;
}

} // namespace vistafold::demo::win
