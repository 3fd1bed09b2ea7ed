/*
 * Builds the demo's top-level Win32 window, creates its child controls from a placement table, and
 * relays their messages, timers, drops and keys to a TDemoForm that holds the form's logic. In
 * return it gives the form the tree, labels, buttons, lamps, dialogs, progress display and
 * registry settings. WindowProcedure finds the DemoWindow through the window's user data, stored
 * at WM_NCCREATE, and hands every message it can to HandleMessage. Form handlers run through Run,
 * which counts nested handlers and turns std::exception into an error box. A close that arrives
 * while a handler is running waits for that count to reach zero before the window goes. Tree nodes
 * are the tree view's own item handles cast to TreeNode*, and each item's lParam carries its
 * TGalleryItem pointer.
 */
#include "demo/win/DemoWindow.h"

#include "demo/Tessel_TLB.h"
#include "demo/win/TreeImages.h"
#include "demo/win/VistafoldWindow.h"
#include "platform/TextEncoding.h"

#include <windowsx.h>
#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <stdexcept>

namespace vistafold::demo::win {
namespace {

// Class names registered by RegisterClasses. The caption titles both the window and every box
// shown by Tell and Confirm.
constexpr wchar_t kFormClass[] = L"TDemoForm";
constexpr wchar_t kLampClass[] = L"TShape";
constexpr wchar_t kCaption[] = L"Tessel Vistafold ActiveX Control";

// The form's timers, by their identifiers on the window.
constexpr UINT_PTR kRefreshTimer = 1;     // Timer1, every 500 ms
constexpr UINT_PTR kChangeDelayTimer = 2;  // the tree reports a new selection after 50 ms of calm
// Intervals in milliseconds, passed to SetTimer with the identifiers above.
constexpr UINT kRefreshMs = 500;
constexpr UINT kChangeDelayMs = 50;
// Posted to itself by a window closed while a handler ran: destroyed once none runs.
constexpr UINT kDestroyWhenIdle = WM_APP + 1;

// These tables are indexed by the InfoLabel, Edit, Button and Lamp enumerators cast to int, so
// each table's order must match its enumeration's order position by position.
constexpr FormControl kLabelControls[] = {lbType, lbName, lbSize, lbDate, lbCode, lbFreeMemory};
constexpr FormControl kEditControls[] = {edFolderName, edName, edPath};
// The tree's menu, by the commands it returns.
enum TreeMenuCommand : UINT { kMenuDownload = 1, kMenuUpload, kMenuDelete, kMenuReadGallery };
// Indexed by Button: SetButtonEnabled picks the control at the enumerator's position.
constexpr FormControl kButtonControls[] = {btnReadGallery, btnConnect,      btnDisconnect, btnDelete,
                                           btnCreateFolder, btnUpload, btnDownload};
// Indexed by Lamp, so shOpen, shBusy and shClosed must stay in the order of Lamp::Open, Busy and
// Closed.
constexpr FormControl kLampControls[] = {shOpen, shBusy, shClosed};

// GetModuleHandleW(nullptr) gives the process's executable module. It is used as the hInstance of
// both window classes, of every child and of icon resource 1.
HINSTANCE ThisModule()
{
    return ::GetModuleHandleW(nullptr);
}

// One of the system's cursors or icons (IDC_WAIT, IDI_APPLICATION), which the headers name
// by narrow resource numbers.
HCURSOR SystemCursor(LPSTR id)
{
    // The IDC_ and IDI_ identifiers are small integers wrapped as narrow pointers here; the cast
    // only retypes that integer for the wide call.
    return ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(id));
}
HICON SystemIcon(LPSTR id)
{
    return ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(id));
}

// Goes through char16_t and copies unit by unit. On Windows wchar_t is 16 bits, so each UTF-16
// unit lands unchanged.
std::wstring Wide(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

// The reverse of Wide: each wchar_t unit becomes a char16_t before the UTF-8 conversion.
std::string Narrow(const std::wstring& text)
{
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

// One extra character for the terminator, then a resize to the count actually copied. That drops
// the terminator and shortens the string if the text shrank between the two calls. An empty
// control gives a buffer of 1 and an empty result.
std::string WindowText(HWND window)
{
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

// ButtonFace falls out of the switch to the system face colour, so an unlit lamp blends into the
// form; the fallback still follows the user's colour scheme.
COLORREF ColourOf(LampColour colour)
{
    switch (colour) {
    case LampColour::Red: return RGB(255, 0, 0);
    case LampColour::Lime: return RGB(0, 255, 0);
    case LampColour::Yellow: return RGB(255, 255, 0);
    case LampColour::ButtonFace: break;
    }
    return ::GetSysColor(COLOR_BTNFACE);
}

// A TreeNode is never a real object here: the tree view's item handle is reinterpreted as a
// TreeNode pointer and back again. A node is therefore valid only while its item still exists in
// tree_.
HTREEITEM AsItem(const TreeNode* node)
{
    return reinterpret_cast<HTREEITEM>(const_cast<TreeNode*>(node));
}

TreeNode* AsNode(HTREEITEM item)
{
    return reinterpret_cast<TreeNode*>(item);
}

// Wraps TVM_GETNEXTITEM; the result is null when the relation has no item, for example after the
// last sibling or on an empty tree.
HTREEITEM NextItem(HWND tree, HTREEITEM item, UINT relation)
{
    return reinterpret_cast<HTREEITEM>(
        ::SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

// Depth first, each node before its children and then its next sibling. For a root A with child B
// and a second root C, the result is A, B, C. The recursion goes as deep as the tree does.
void CollectBranch(HWND tree, HTREEITEM item, std::vector<TreeNode*>& out)
{
    for (; item; item = NextItem(tree, item, TVGN_NEXT)) {
        out.push_back(AsNode(item));
        CollectBranch(tree, NextItem(tree, item, TVGN_CHILD), out);
    }
}

// A round lamp of the connection state, 15 x 15: its colour is the window's user data.
void PaintLamp(HWND lamp, HDC dc)
{
    // The face colour is filled first because WM_ERASEBKGND is swallowed; the circle's corners
    // would otherwise show stale pixels.
    RECT area{};
    ::GetClientRect(lamp, &area);
    ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
    // The stock DC brush takes its colour from SetDCBrushColor, so no brush is created or deleted
    // per paint. The COLORREF comes from the lamp's user data, written by MakeControls and
    // SetLamp.
    const HGDIOBJ old_pen = ::SelectObject(dc, ::GetStockObject(BLACK_PEN));
    const HGDIOBJ old_brush = ::SelectObject(dc, ::GetStockObject(DC_BRUSH));
    ::SetDCBrushColor(dc, static_cast<COLORREF>(::GetWindowLongPtrW(lamp, GWLP_USERDATA)));
    ::Ellipse(dc, area.left, area.top, area.right, area.bottom);
    ::SelectObject(dc, old_brush);
    ::SelectObject(dc, old_pen);
}

// Window procedure of the lamp class; everything but painting goes to the default handling.
LRESULT CALLBACK LampProcedure(HWND lamp, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(lamp, &paint);
        PaintLamp(lamp, dc);
        ::EndPaint(lamp, &paint);
        return 0;
    }
    // WM_PRINTCLIENT hands over the target DC in wparam, so printing and captures draw the same
    // lamp as the screen does.
    case WM_PRINTCLIENT:
        PaintLamp(lamp, reinterpret_cast<HDC>(wparam));
        return 0;
    case WM_ERASEBKGND:
        return 1;  // the painting covers it all
    }
    return ::DefWindowProcW(lamp, message, wparam, lparam);
}

// The function-local static runs the lambda once per process, so later DemoWindows skip
// registration. If it throws, the static stays uninitialised and the next call tries again. The
// procedure passed on the first successful call is the one the class keeps.
void RegisterClasses(WNDPROC form_procedure)
{
    static const bool registered = [form_procedure] {
        WNDCLASSEXW form{};
        form.cbSize = sizeof form;
        form.lpfnWndProc = form_procedure;
        form.hInstance = ThisModule();
        // Icon resource 1 of the executable; the system's application icon stands in when there is
        // none.
        form.hIcon = ::LoadIconW(ThisModule(), MAKEINTRESOURCEW(1));
        if (!form.hIcon)
            form.hIcon = SystemIcon(IDI_APPLICATION);
        // The colour index plus one is the documented way to give a class a system-colour brush,
        // so the background follows the user's scheme.
        form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        form.lpszClassName = kFormClass;
        WNDCLASSEXW lamp{};
        lamp.cbSize = sizeof lamp;
        lamp.lpfnWndProc = &LampProcedure;
        lamp.hInstance = ThisModule();
        lamp.hCursor = SystemCursor(IDC_ARROW);
        lamp.lpszClassName = kLampClass;
        // A class of the same name already registered in this process is accepted as it is; any
        // other failure throws with the error code.
        for (const WNDCLASSEXW* window_class : {&form, &lamp})
            if (!::RegisterClassExW(window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                throw std::runtime_error("cannot register a window class of the form: " +
                                         std::to_string(::GetLastError()));
        return true;
    }();
    (void)registered;
}

// The form's face: MS Sans Serif 8 pt, as the screen's resolution makes it.
HFONT FormFont(bool bold)
{
    // Points to pixels at the screen's DPI. At 96 DPI, MulDiv(8, 96, 72) rounds 10.67 to 11,
    // giving -11; at 120 DPI the result is -13. The negative height selects by character height,
    // not cell height. The caller owns the font; the destructor deletes both.
    HDC screen = ::GetDC(nullptr);
    const int height = -::MulDiv(8, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    return ::CreateFontW(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                         L"MS Sans Serif");
}

// Only the date and time fields are filled: wDayOfWeek and wMilliseconds stay zero, which the two
// format calls below accept.
SYSTEMTIME SystemTimeOf(const platform::DateTimeParts& parts)
{
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(parts.year);
    time.wMonth = static_cast<WORD>(parts.month);
    time.wDay = static_cast<WORD>(parts.day);
    time.wHour = static_cast<WORD>(parts.hour);
    time.wMinute = static_cast<WORD>(parts.minute);
    time.wSecond = static_cast<WORD>(parts.second);
    return time;
}

} // namespace

// WM_NCCREATE carries the `this` passed to CreateWindowExW. Messages before it, such as the first
// WM_GETMINMAXINFO, and messages after WM_NCDESTROY find no pointer and get the default handling.
LRESULT CALLBACK DemoWindow::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<DemoWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        // Set here rather than after CreateWindowExW returns, so that window_ is valid for the
        // messages sent during creation.
        self->window_ = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<DemoWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, wparam, lparam);
    return self->HandleMessage(message, wparam, lparam);
}

// The fonts and the image list come before the window and its controls, which use them. On failure
// it throws std::runtime_error after releasing what it made.
DemoWindow::DemoWindow(std::wstring settings_key) : settings_key_(std::move(settings_key))
{
    RegisterClasses(&WindowProcedure);
    font_ = FormFont(false);
    bold_font_ = FormFont(true);
    ImageList = MakeTreeImages();

    // A sizing border with the system menu, the minimise and maximise boxes; centred on
    // the screen's work area. Not clipping its children: the group boxes leave their inside
    // to the form's background.
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
    // kClientSize is the client area, and AdjustWindowRectEx grows it to the outer size for this
    // style.
    RECT frame{0, 0, kClientSize.cx, kClientSize.cy};
    ::AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    // The whole screen stands in if the work-area query fails.
    RECT work{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    // Centred, but never left of or above the work area. A work area 1920 wide with a window 800
    // wide gives x = 560; a window wider than the work area gets x = work.left. The 0L matches the
    // LONG fields of RECT, so std::max deduces one type.
    const int x = work.left + std::max(0L, (work.right - work.left - width) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - height) / 2);
    // Files dropped anywhere on it come to the form, which finds the node under them.
    if (!::CreateWindowExW(WS_EX_ACCEPTFILES, kFormClass, kCaption, kStyle, x, y, width, height, nullptr, nullptr,
                           ThisModule(), this))
        throw std::runtime_error("cannot make the Showbench window: " + std::to_string(::GetLastError()));
    // The form is made after the controls because it is handed the control that MakeControls
    // created at the ControlPlace placement.
    try {
        MakeControls();
        form_ = std::make_unique<TDemoForm>(*this, axPhone->Control());
        // FormCreate is called directly, not through Run, so its exceptions reach the catch below
        // and abort the construction.
        form_->FormCreate();
        SetTimerRunning(true);
    } catch (...) {
        ::DestroyWindow(window_);
        ImageList_Destroy(ImageList);
        ::DeleteObject(font_);
        ::DeleteObject(bold_font_);
        throw;
    }
}

// Once the user has closed the window, window_ is null after WM_NCDESTROY and nothing is destroyed
// twice. Otherwise destroying it here runs TearDown first, so the form and the control go before
// the image list and fonts they use.
DemoWindow::~DemoWindow()
{
    if (::IsWindow(window_))
        ::DestroyWindow(window_);
    ImageList_Destroy(ImageList);
    ::DeleteObject(font_);
    ::DeleteObject(bold_font_);
}

// Each child is created at its design bounds with the placement's id as its control id. That id is
// what WM_COMMAND's LOWORD and GetDlgCtrlID report later.
void DemoWindow::MakeControls()
{
    for (const ControlPlacement& placement : FormControls()) {
        const RECT& r = placement.bounds;
        // Creates a visible child with the given class and styles and gives it the form's font,
        // without a redraw since it has not been painted yet. Throws on failure.
        const auto make = [&](const wchar_t* window_class, DWORD style, DWORD extended_style, const wchar_t* text) {
            HWND child = ::CreateWindowExW(extended_style, window_class, text, WS_CHILD | WS_VISIBLE | style, r.left,
                                           r.top, r.right - r.left, r.bottom - r.top, window_, 
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(placement.id)), ThisModule(),
                                           nullptr);
            if (!child)
                throw std::runtime_error("cannot make a control of the form: " + std::to_string(::GetLastError()));
            // Only BoldCaption placements get the bold face; every other control gets the normal
            // one.
            const bool bold = placement.kind == ControlKind::BoldCaption;
            ::SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(bold ? bold_font_ : font_), FALSE);
            return child;
        };
        switch (placement.kind) {
        case ControlKind::Button:
            make(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0, placement.text);
            break;
        // Created like any button, then hidden at once.
        case ControlKind::HiddenButton:
            ::ShowWindow(make(WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0, placement.text), SW_HIDE);
            break;
        // Kept hidden until ShowProgress shows it.
        case ControlKind::ProgressBar:
            ::ShowWindow(make(PROGRESS_CLASSW, PBS_SMOOTH, 0, L""), SW_HIDE);
            break;
        case ControlKind::StatusBar:
            make(WC_STATICW, SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_SUNKEN, 0, placement.text);
            break;
        case ControlKind::PortBox:
            // Starts disabled; SetComPortEnabled enables it together with the COM port number and
            // its arrows.
            make(WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP | WS_DISABLED, 0, L"");
            break;
        case ControlKind::GroupBox:
            make(WC_BUTTONW, BS_GROUPBOX, 0, placement.text);
            break;
        case ControlKind::Caption:
        case ControlKind::BoldCaption:
            // One line: a face wider than the form's own cuts a caption short rather than
            // moving its end onto a line nobody sees.
            make(WC_STATICW, SS_LEFTNOWORDWRAP, 0, placement.text);
            break;
        case ControlKind::ValueLabel:
            make(WC_STATICW, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 0, placement.text);
            break;
        case ControlKind::Edit:
            make(WC_EDITW, ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, placement.text);
            break;
        case ControlKind::ComboBox: {
            HWND combo = make(WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP, 0, L"");
            // The two connection modes. The placement's text is then typed into the edit and need
            // not match either item.
            for (const wchar_t* item : {L"FBUS", L"IrDA"})
                ::SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            ::SetWindowTextW(combo, placement.text);
            break;
        }
        // A number edit with an up-down buddy. UDS_SETBUDDYINT makes the arrows write their
        // position into the edit as text. The arrows are created at zero size and always take the
        // id seCOMPortArrows; UDM_SETBUDDY with UDS_ALIGNRIGHT then sizes and places them on the
        // edit's right edge. The range is 1 to 16, starting at 1, and both stay disabled until
        // SetComPortEnabled.
        case ControlKind::SpinEdit: {
            HWND number = make(WC_EDITW, ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE, placement.text);
            HWND arrows = ::CreateWindowExW(0, UPDOWN_CLASSW, L"",
                                            WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | UDS_ARROWKEYS |
                                                UDS_NOTHOUSANDS,
                                            0, 0, 0, 0, window_,
                                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(seCOMPortArrows)),
                                            ThisModule(), nullptr);
            if (!arrows)
                throw std::runtime_error("cannot make a control of the form: " + std::to_string(::GetLastError()));
            ::SendMessageW(arrows, UDM_SETBUDDY, reinterpret_cast<WPARAM>(number), 0);
            ::SendMessageW(arrows, UDM_SETRANGE32, 1, 16);
            ::SendMessageW(arrows, UDM_SETPOS32, 0, 1);
            ::EnableWindow(number, FALSE);
            ::EnableWindow(arrows, FALSE);
            break;
        }
        // The image indexes passed to AddChildNode and SetNodeImage refer to the list set here;
        // the indent is 19 pixels.
        case ControlKind::Tree:
            tree_ = make(WC_TREEVIEWW,
                         TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP,
                         WS_EX_CLIENTEDGE, L"");
            ::SendMessageW(tree_, TVM_SETINDENT, 19, 0);
            ::SendMessageW(tree_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(ImageList));
            break;
        // shOpen maps to Open, shBusy to Busy and any other lamp id to Closed. Recording
        // ButtonFace in lamps_ keeps SetLamp's no-change test true to what is painted.
        case ControlKind::Lamp: {
            HWND lamp = make(kLampClass, 0, 0, L"");
            const Lamp which = placement.id == shOpen ? Lamp::Open : placement.id == shBusy ? Lamp::Busy : Lamp::Closed;
            lamps_[which] = LampColour::ButtonFace;
            ::SetWindowLongPtrW(lamp, GWLP_USERDATA, static_cast<LONG_PTR>(ColourOf(LampColour::ButtonFace)));
            break;
        }
        // The control's host window is created at the placement's bounds and given its id.
        case ControlKind::ControlPlace:
            axPhone = std::make_unique<VistafoldWindow>(window_, r, placement.id);
            break;
        }
    }
    // The closed lamp starts red; the other two stay at the face colour.
    SetLamp(Lamp::Closed, LampColour::Red);
    // Where each lies at the form's own size, as the system placed it (the spin edit's
    // arrows on its number's border).
    for (HWND child = ::GetWindow(window_, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        RECT bounds{};
        ::GetWindowRect(child, &bounds);
        ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&bounds), 2);
        placed_.push_back({child, static_cast<FormControl>(::GetDlgCtrlID(child)), bounds});
    }
}

// PlacedBounds derives each child's rectangle from its recorded bounds and the new client size.
// The moves are batched into one deferred repositioning.
void DemoWindow::LayOut()
{
    RECT client{};
    ::GetClientRect(window_, &client);
    const SIZE size{client.right, client.bottom};
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(placed_.size()));
    for (const PlacedChild& child : placed_) {
        const RECT r = PlacedBounds(child.id, child.bounds, size);
        // DeferWindowPos returns null if it fails; from then on the remaining moves are skipped
        // and EndDeferWindowPos is not called on a null handle.
        if (moves)
            moves = ::DeferWindowPos(moves, child.window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The whole form is invalidated afterwards so the bevels that Paint draws follow the new size.
    if (moves)
        ::EndDeferWindowPos(moves);
    ::InvalidateRect(window_, nullptr, TRUE);
}

// Valid only between MakeControls and TearDown, which resets axPhone.
TVistafold& DemoWindow::Control()
{
    return axPhone->Control();
}

// Show and UpdateWindow paint at once, before the form hears of it.
void DemoWindow::Show(int how)
{
    ::ShowWindow(window_, how);
    ::UpdateWindow(window_);
    if (!::GetFocus())
        ::SetFocus(tree_);  // so that the keys work from the start
    // The form's FormShow runs only on the first call; later calls only show or restore the
    // window.
    if (!shown_) {
        shown_ = true;
        Run([this] { form_->FormShow(); });
    }
}

// Sets the mode to FBUS and puts the number into the arrows, which write it into the edit. The
// form then reacts as if the user had changed the mode.
void DemoWindow::ChooseCable(int com_number)
{
    ::SetWindowTextW(Child(cbConnMode), L"FBUS");
    ::SetWindowTextW(Child(cbPort), L"");  // the number names the port, whatever port was kept
    ::SendMessageW(Child(seCOMPortArrows), UDM_SETPOS32, 0, com_number);
    Run([this] { form_->cbConnModeChange(); });
}

// std::map::at throws std::out_of_range for a lamp MakeControls never recorded.
LampColour DemoWindow::ShownLampColour(Lamp lamp) const
{
    return lamps_.at(lamp);
}

// Messages handled here return at once; the rest, and WM_SETCURSOR when SetCursorFor declines, go
// on to DefWindowProcW.
LRESULT DemoWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_COMMAND:
        OnCommand(LOWORD(wparam), HIWORD(wparam));
        return 0;
    case WM_NOTIFY:
        return OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_TIMER:
        OnTimer(wparam);
        return 0;
    case WM_SETCURSOR:
        // Returning TRUE stops the default handling from setting a cursor of its own over the one
        // SetCursorFor chose.
        if (SetCursorFor(reinterpret_cast<HWND>(wparam), LOWORD(lparam)))
            return TRUE;
        break;
    case WM_PAINT:
        Paint();
        return 0;
    // During CreateWindowExW, WM_SIZE arrives before MakeControls has filled placed_, so nothing
    // is laid out then. A minimised window has no client area to lay out.
    case WM_SIZE:
        if (wparam != SIZE_MINIMIZED && !placed_.empty())
            LayOut();
        return 0;
    // The minimum outer size is kClientSize grown by the window's current style and extended
    // style.
    case WM_GETMINMAXINFO: {
        // Never smaller than the form: its groups keep their size.
        RECT frame{0, 0, kClientSize.cx, kClientSize.cy};
        ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(::GetWindowLongPtrW(window_, GWL_EXSTYLE)));
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        limits->ptMinTrackSize = {frame.right - frame.left, frame.bottom - frame.top};
        return 0;
    }
    case WM_DROPFILES:
        OnDropFiles(reinterpret_cast<HDROP>(wparam));
        return 0;
    // Handled instead of passed on, since the default handling would destroy the window straight
    // away; OnClose decides when it goes.
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_ENDSESSION:
        // The session ends once this returns: what can end in time does.
        if (wparam)
            OnClose();
        return 0;
    // The count is checked again, since another handler may have started between the post and its
    // arrival.
    case kDestroyWhenIdle:
        if (handlers_running_ == 0)
            ::DestroyWindow(window_);
        return 0;
    // Every path to destruction passes here: OnClose, kDestroyWhenIdle, the destructor and a
    // failed constructor. The form is torn down before the OnDestroyed hook runs.
    case WM_DESTROY:
        TearDown();
        if (OnDestroyed)
            OnDestroyed();
        return 0;
    // The last message to the window. Clearing the user data sends any later message straight to
    // the default handling, and a null window_ makes the destructor skip DestroyWindow.
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        window_ = nullptr;
        break;
    }
    return ::DefWindowProcW(window_, message, wparam, lparam);
}

// Commands are dropped once closing has begun, after teardown, or before the form exists. The
// control id arrives in LOWORD and the notification code in HIWORD.
void DemoWindow::OnCommand(int id, int notification)
{
    if (closing_ || torn_down_ || !form_)
        return;
    // The port list is refreshed just before it drops down, so it shows the choices of that
    // moment.
    if (id == cbPort) {
        if (notification == CBN_DROPDOWN)
            Run([this] { form_->RefreshPortChoices(); });
        return;
    }
    if (id == cbConnMode) {
        if (notification == CBN_SELCHANGE) {
            // The combo box puts the chosen item into its edit only after telling.
            HWND combo = Child(cbConnMode);
            const LRESULT chosen = ::SendMessageW(combo, CB_GETCURSEL, 0, 0);
            if (chosen != CB_ERR) {
                std::wstring text(static_cast<std::size_t>(::SendMessageW(combo, CB_GETLBTEXTLEN, chosen, 0)) + 1, L'\0');
                ::SendMessageW(combo, CB_GETLBTEXT, chosen, reinterpret_cast<LPARAM>(text.data()));
                ::SetWindowTextW(combo, text.c_str());
            }
        }
        // Both a choice from the list and typing in the edit tell the form.
        if (notification == CBN_SELCHANGE || notification == CBN_EDITCHANGE)
            Run([this] { form_->cbConnModeChange(); });
        return;
    }
    // Buttons react to clicks only; their other notifications are ignored.
    if (notification != BN_CLICKED)
        return;
    // form_ was checked non-null above, and Run checks it again before any lambda runs.
    TDemoForm& form = *form_;
    switch (id) {
    case btnReadGallery: Run([&form] { form.btnReadGalleryClick(); }); break;
    case btnConnect: Run([&form] { form.btnConnectClick(); }); break;
    case btnDisconnect: Run([&form] { form.btnDisconnectClick(); }); break;
    case btnDelete: Run([&form] { form.btnDeleteClick(); }); break;
    case btnCreateFolder: Run([&form] { form.btnCreateFolderClick(); }); break;
    case btnUpload: Run([&form] { form.btnUploadClick(); }); break;
    case btnDownload: Run([&form] { form.btnDownloadClick(); }); break;
    case btnCancel: Run([&form] { form.btnCancelClick(); }); break;
    case btnBrowse: Run([&form] { form.btnBrowseClick(); }); break;
    default: break;
    }
}

// Only the tree's notifications are handled, and none after teardown; every other control gets 0.
LRESULT DemoWindow::OnNotify(const NMHDR& header)
{
    if (header.hwndFrom != tree_ || torn_down_)
        return 0;
    switch (header.code) {
    // Three changes 20 ms apart restart the timer each time, so the form hears once, 50 ms after
    // the last one.
    case TVN_SELCHANGEDW:
        // Started again at each change: the form hears of the selection once it settles.
        ::SetTimer(window_, kChangeDelayTimer, kChangeDelayMs, nullptr);
        break;
    // The action flags tell expanding from collapsing; the form is told, and then asked for the
    // node's image.
    case TVN_ITEMEXPANDEDW: {
        const auto& change = reinterpret_cast<const NMTREEVIEWW&>(header);
        NodeExpandedOrCollapsed(change.itemNew.hItem, (change.action & TVE_EXPAND) != 0);
        break;
    }
    case TVN_KEYDOWN:
        OnTreeKey(reinterpret_cast<const NMTVKEYDOWN&>(header).wVKey);
        break;
    case NM_RCLICK:
        ShowTreeMenu();
        return 1;  // handled: no WM_CONTEXTMENU follows
    default: break;
    }
    return 0;
}

// Both timers are ignored after teardown, when the form is gone.
void DemoWindow::OnTimer(UINT_PTR timer)
{
    if (torn_down_)
        return;
    if (timer == kRefreshTimer) {
        Run([this] { form_->Timer1Timer(); });
    } else if (timer == kChangeDelayTimer) {
        ::KillTimer(window_, kChangeDelayTimer);
        Run([this] { form_->tvFileListChange(SelectedNode()); });
    }
}

// closing_ is set before FormClose runs, so that during it Tell writes to stderr, Confirm answers
// no and ChooseFile returns empty. A second WM_CLOSE or WM_ENDSESSION returns here at once.
void DemoWindow::OnClose()
{
    if (closing_)
        return;
    closing_ = true;
    Run([this] { form_->FormClose(); });
    // No handler running means the close came straight from the message loop, and the window can
    // go now. Run's own count for FormClose is already back down by this point.
    if (handlers_running_ == 0) {
        ::DestroyWindow(window_);
        return;
    }
    // A handler waits in the control, and FormClose has asked it to end: the window goes
    // once it has returned.
    destroy_when_idle_ = true;
    ::ShowWindow(window_, SW_HIDE);
}

// Runs once. Killing the timers first keeps any WM_TIMER from reaching a form that is going away.
void DemoWindow::TearDown()
{
    if (torn_down_)
        return;
    torn_down_ = true;
    ::KillTimer(window_, kRefreshTimer);
    ::KillTimer(window_, kChangeDelayTimer);
    // The nodes point to the records: they go first.
    ::SendMessageW(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    if (form_)
        form_->FormDestroy();
    // Unwinds every SetWaitCursor(true) still open, so the hourglass does not outlive the form.
    while (wait_cursors_ > 0)
        SetWaitCursor(false);
    // The form goes before axPhone because it was given a reference to that control at
    // construction.
    form_.reset();
    axPhone.reset();
}

// Only the two bevels are drawn here; the background comes from the class brush during erasing.
void DemoWindow::Paint()
{
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window_, &paint);
    RECT client{};
    ::GetClientRect(window_, &client);
    const SIZE size{client.right, client.bottom};
    RECT tool_bar = ToolBarBounds(size);
    ::DrawEdge(dc, &tool_bar, BDR_RAISEDINNER, BF_BOTTOM);
    RECT right_panel = RightPanelBounds(size);
    ::DrawEdge(dc, &right_panel, BDR_SUNKENOUTER, BF_RECT);  // the lowered bevel
    ::EndPaint(window_, &paint);
}

// While any wait is open, the hourglass shows everywhere in the form, children included. Otherwise
// only the form's own client area is handled; other windows and non-client hits keep the default.
bool DemoWindow::SetCursorFor(HWND over, int hit)
{
    if (wait_cursors_ > 0) {
        ::SetCursor(SystemCursor(IDC_WAIT));
        return true;
    }
    if (over != window_ || hit != HTCLIENT)
        return false;
    // The form's own cursor is the hourglass; the tool bar and the panels lying on it have
    // the arrow.
    POINT point{};
    ::GetCursorPos(&point);
    ::ScreenToClient(window_, &point);
    bool on_panel = false;
    RECT client{};
    ::GetClientRect(window_, &client);
    const SIZE size{client.right, client.bottom};
    const RECT right_panel = RightPanelBounds(size);
    // The left panel runs from LeftPanelBounds' top to 3 pixels short of the right panel, down to
    // the right panel's bottom.
    const RECT left_panel{0, LeftPanelBounds().top, right_panel.left - 3, right_panel.bottom};
    for (const RECT& area : {ToolBarBounds(size), left_panel, right_panel})
        on_panel = on_panel || ::PtInRect(&area, point);
    ::SetCursor(SystemCursor(on_panel ? IDC_ARROW : IDC_WAIT));
    return true;
}

// Does nothing after teardown or before the form exists. The count also covers handlers nested
// inside another handler's message pumping, for example through ProcessPendingEvents.
void DemoWindow::Run(const std::function<void()>& handler)
{
    if (torn_down_ || !form_)
        return;
    ++handlers_running_;
    try {
        handler();
    } catch (const std::exception& e) {
        // Only std::exception is caught here. The OnError hook hears of it first, then the user
        // sees a box, or stderr gets the text once closing has begun.
        if (OnError)
            OnError(e.what());
        Tell(MB_ICONERROR, e.what());
    }
    // Posted rather than destroyed here: the code that called Run is still on the stack and using
    // the window, so destruction waits for the message loop.
    if (--handlers_running_ == 0 && destroy_when_idle_)
        ::PostMessageW(window_, kDestroyWhenIdle, 0, 0);
}

void DemoWindow::Tell(UINT icon, const std::string& text)
{
    // A box would hold the program, which is on its way out, until someone closes it.
    if (closing_) {
        std::fprintf(stderr, "Showbench: %s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    ::MessageBoxW(window_, Wide(text).c_str(), kCaption, MB_OK | icon);
}

// The form is told first and then asked for the node's image, so the image can reflect the new
// state.
void DemoWindow::NodeExpandedOrCollapsed(HTREEITEM item, bool expanded)
{
    Run([this, item, expanded] {
        if (expanded)
            form_->tvFileListExpanded(AsNode(item));
        else
            form_->tvFileListCollapsed(AsNode(item));
    });
    AskNodeImage(item);
}

// Hands the node to the form's tvFileListGetImageIndex, run through Run like any handler.
void DemoWindow::AskNodeImage(HTREEITEM item)
{
    Run([this, item] { form_->tvFileListGetImageIndex(AsNode(item)); });
}

// The first kill drops a pending report of the earlier selection before the nodes go.
void DemoWindow::ClearTree()
{
    ::KillTimer(window_, kChangeDelayTimer);
    ::SendMessageW(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
    // Deleting the selected node selected another on the way: nothing is selected now.
    ::KillTimer(window_, kChangeDelayTimer);
}

// A top node uses one image for both its normal and selected states.
TreeNode* DemoWindow::AddTopNode(const std::string& text, TGalleryItem* item, int image)
{
    return AddChildNode(nullptr, text, item, image, image);
}

// A null parent puts the node at the root, after its last sibling. The tree view keeps its own
// copy of the text, and the TGalleryItem pointer is stored unowned in lParam for NodeItem to
// return.
TreeNode* DemoWindow::AddChildNode(TreeNode* parent, const std::string& text, TGalleryItem* item, int image,
                                   int selected_image)
{
    std::wstring wide = Wide(text);
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent ? AsItem(parent) : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    insert.item.pszText = wide.data();
    insert.item.lParam = reinterpret_cast<LPARAM>(item);
    insert.item.iImage = image;
    insert.item.iSelectedImage = selected_image;
    auto* node = reinterpret_cast<HTREEITEM>(::SendMessageW(tree_, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    if (!node)
        throw std::runtime_error("the tree took no more nodes");
    return AsNode(node);
}

// The parent is looked up before the delete, since the node's handle is invalid afterwards. The
// node's whole subtree goes with it, and the form is then asked for the parent's image.
void DemoWindow::DeleteNode(TreeNode* node)
{
    HTREEITEM parent = NextItem(tree_, AsItem(node), TVGN_PARENT);
    ::SendMessageW(tree_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(AsItem(node)));
    if (parent)
        AskNodeImage(parent);
}

// All nodes in depth-first order, each before its children; an empty tree has no root item and
// gives an empty list.
std::vector<TreeNode*> DemoWindow::AllNodes() const
{
    std::vector<TreeNode*> nodes;
    CollectBranch(tree_, NextItem(tree_, nullptr, TVGN_ROOT), nodes);
    return nodes;
}

// Direct children only, in the tree's order; a leaf gives an empty list.
std::vector<TreeNode*> DemoWindow::Children(const TreeNode* node) const
{
    std::vector<TreeNode*> children;
    for (HTREEITEM child = NextItem(tree_, AsItem(node), TVGN_CHILD); child; child = NextItem(tree_, child, TVGN_NEXT))
        children.push_back(AsNode(child));
    return children;
}

// A null node, or a failed query, gives null.
TGalleryItem* DemoWindow::NodeItem(const TreeNode* node) const
{
    if (!node)
        return nullptr;
    TVITEMW item{};
    item.mask = TVIF_PARAM;
    item.hItem = AsItem(node);
    if (!::SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item)))
        return nullptr;
    return reinterpret_cast<TGalleryItem*>(item.lParam);
}

// If the query fails, iImage keeps its zero from initialisation and 0 is returned.
int DemoWindow::NodeImage(const TreeNode* node) const
{
    TVITEMW item{};
    item.mask = TVIF_IMAGE;
    item.hItem = AsItem(node);
    ::SendMessageW(tree_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

void DemoWindow::SetNodeImage(TreeNode* node, int image)
{
    TVITEMW item{};
    item.mask = TVIF_IMAGE;
    item.hItem = AsItem(node);
    item.iImage = image;
    ::SendMessageW(tree_, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

void DemoWindow::SetNodeSelectedImage(TreeNode* node, int image)
{
    TVITEMW item{};
    item.mask = TVIF_SELECTEDIMAGE;
    item.hItem = AsItem(node);
    item.iSelectedImage = image;
    ::SendMessageW(tree_, TVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

// TVM_GETITEMSTATE takes the state mask in lParam and returns only the bits asked for.
bool DemoWindow::IsExpanded(const TreeNode* node) const
{
    return (::SendMessageW(tree_, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(AsItem(node)), TVIS_EXPANDED) &
            TVIS_EXPANDED) != 0;
}

// The children are listed before expanding, so nodes the form adds in tvFileListExpanded during
// this call are not visited. A node without children is left as it is, and the recursion goes as
// deep as the branch does.
void DemoWindow::ExpandBranch(TreeNode* node)
{
    // TVM_EXPAND tells the form nothing, unlike the user's click: it is told here.
    const std::vector<TreeNode*> children = Children(node);
    if (children.empty())
        return;
    HTREEITEM item = AsItem(node);
    ::SendMessageW(tree_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(item));
    NodeExpandedOrCollapsed(item, true);
    for (TreeNode* child : children)
        ExpandBranch(child);
}

// Null when nothing is selected.
TreeNode* DemoWindow::SelectedNode() const
{
    return AsNode(NextItem(tree_, nullptr, TVGN_CARET));
}

// Nested calls count: Begin, Begin, End, End turns redraw off at the first call and on again only
// at the last.
void DemoWindow::BeginTreeUpdate()
{
    if (tree_updates_++ == 0)
        ::SendMessageW(tree_, WM_SETREDRAW, FALSE, 0);
}

void DemoWindow::EndTreeUpdate()
{
    // An End without a matching Begin is ignored rather than taking the count below zero.
    if (tree_updates_ == 0 || --tree_updates_ > 0)
        return;
    ::SendMessageW(tree_, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(tree_, nullptr, TRUE);
}

void DemoWindow::SortTreeByText()
{
    // The tree already keeps its nodes in the order they were added: nothing moves.
}

// The label is found through kLabelControls at the enumerator's position.
void DemoWindow::SetLabel(InfoLabel label, const std::string& text)
{
    ::SetWindowTextW(Child(kLabelControls[static_cast<int>(label)]), Wide(text).c_str());
}

std::string DemoWindow::LabelText(InfoLabel label) const
{
    return WindowText(Child(kLabelControls[static_cast<int>(label)]));
}

std::string DemoWindow::EditText(Edit edit) const
{
    return WindowText(Child(kEditControls[static_cast<int>(edit)]));
}

std::string DemoWindow::ConnectionModeText() const
{
    return WindowText(Child(cbConnMode));
}

int DemoWindow::ComPort() const
{
    // The number as typed, read anew (a number out of range or no number gives the last good one).
    BOOL invalid = FALSE;
    // The invalid flag is filled in but not consulted; the position is returned either way.
    return static_cast<int>(::SendMessageW(Child(seCOMPortArrows), UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&invalid)));
}

// The number, its arrows and the port box are enabled or disabled together.
void DemoWindow::SetComPortEnabled(bool enabled)
{
    ::EnableWindow(Child(seCOMPort), enabled);
    ::EnableWindow(Child(seCOMPortArrows), enabled);
    ::EnableWindow(Child(cbPort), enabled);
}

void DemoWindow::SetButtonEnabled(Button button, bool enabled)
{
    HWND control = Child(kButtonControls[static_cast<int>(button)]);
    // A disabled window keeps no focus: the keys go to the form instead of nowhere.
    if (!enabled && ::GetFocus() == control)
        ::SetFocus(window_);
    ::EnableWindow(control, enabled);
}

// Nothing is repainted if the colour is unchanged. No erase is asked for, since the lamp paints
// its whole area itself.
void DemoWindow::SetLamp(Lamp lamp, LampColour colour)
{
    if (lamps_[lamp] == colour)
        return;
    lamps_[lamp] = colour;
    HWND shape = Child(kLampControls[static_cast<int>(lamp)]);
    ::SetWindowLongPtrW(shape, GWLP_USERDATA, static_cast<LONG_PTR>(ColourOf(colour)));
    ::InvalidateRect(shape, nullptr, FALSE);
}

// The OnMessage hook hears the text first; then Tell shows it, or writes it to stderr once closing
// has begun.
void DemoWindow::ShowMessage(const std::string& text)
{
    if (OnMessage)
        OnMessage(text);
    Tell(MB_ICONINFORMATION, text);
}

// The box defaults to No, and only Yes gives true.
bool DemoWindow::Confirm(const std::string& question)
{
    if (closing_)
        return false;  // nobody is there to answer
    if (OnQuestion)
        OnQuestion(question);
    return ::MessageBoxW(window_, Wide(question).c_str(), kCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

// Returns the chosen path in UTF-8, or an empty string on cancel or during closing.
std::string DemoWindow::ChooseFile(FileDialog purpose, const std::string& folder, const std::string& name)
{
    if (closing_)
        return "";
    std::wstring file = Wide(name);
    // The buffer holds at least 32768 characters with the name at its start: "a.jpg" gives five
    // characters followed by nulls.
    file.resize(std::max<std::size_t>(file.size() + 1, 32768), L'\0');
    const std::wstring start = Wide(folder);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = L"All files (*.*)\0*.*\0";
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    // An empty folder passes null, and the dialog picks its own starting place.
    dialog.lpstrInitialDir = start.empty() ? nullptr : start.c_str();
    // OFN_NOCHANGEDIR keeps the process's working directory where it was, whatever folder the user
    // browses to.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    bool chosen = false;
    if (purpose == FileDialog::Save) {
        // Download asks before it replaces, with the path it writes.
        dialog.lpstrTitle = L"Download to";
        dialog.Flags |= OFN_PATHMUSTEXIST;
        chosen = ::GetSaveFileNameW(&dialog) != FALSE;
    } else {
        dialog.lpstrTitle = L"Upload file";
        dialog.Flags |= OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        chosen = ::GetOpenFileNameW(&dialog) != FALSE;
    }
    if (!chosen)
        return "";
    // c_str stops at the first null, so the padding of the buffer is not converted.
    return Narrow(file.c_str());
}

void DemoWindow::SetEditText(Edit edit, const std::string& text)
{
    ::SetWindowTextW(Child(kEditControls[static_cast<int>(edit)]), Wide(text).c_str());
}

// A total of zero or less switches the bar to a marquee, and a known total switches it back.
// Progress is clamped into range: 150 done of 100 shows 100, and -5 done shows 0. SW_SHOWNA shows
// the bar and the cancel button without taking activation.
void DemoWindow::ShowProgress(std::int32_t bytes_done, std::int32_t bytes_total)
{
    HWND bar = Child(pbProgress);
    // A total not known yet shows a bar that only moves.
    const LONG_PTR style = ::GetWindowLongPtrW(bar, GWL_STYLE);
    if (bytes_total <= 0) {
        if (!(style & PBS_MARQUEE)) {
            ::SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
            ::SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
        }
    } else {
        if (style & PBS_MARQUEE) {
            ::SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
            ::SetWindowLongPtrW(bar, GWL_STYLE, style & ~PBS_MARQUEE);
        }
        ::SendMessageW(bar, PBM_SETRANGE32, 0, bytes_total);
        ::SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(std::clamp(bytes_done, 0, bytes_total)), 0);
    }
    ::ShowWindow(bar, SW_SHOWNA);
    ::EnableWindow(Child(btnCancel), TRUE);
    ::ShowWindow(Child(btnCancel), SW_SHOWNA);
}

// Focus leaves the cancel button before it is hidden, so the keyboard still reaches the tree. The
// position is reset to 0 for the next transfer.
void DemoWindow::HideProgress()
{
    HWND cancel = Child(btnCancel);
    if (::GetFocus() == cancel)
        ::SetFocus(tree_);
    ::ShowWindow(cancel, SW_HIDE);
    ::ShowWindow(Child(pbProgress), SW_HIDE);
    ::SendMessageW(Child(pbProgress), PBM_SETPOS, 0, 0);
}

void DemoWindow::SetStatusText(const std::string& text)
{
    // A static control breaks its lines at carriage return and line feed.
    std::string lines;
    // Each line feed gets a carriage return before it: "a\nb" becomes "a\r\nb".
    for (char c : text) {
        if (c == '\n')
            lines += '\r';
        lines += c;
    }
    ::SetWindowTextW(Child(sbStatus), Wide(lines).c_str());
}

std::string DemoWindow::PortText() const
{
    return WindowText(Child(cbPort));
}

void DemoWindow::SetPortText(const std::string& text)
{
    ::SetWindowTextW(Child(cbPort), Wide(text).c_str());
}

// CB_RESETCONTENT also clears the edit, which is why the typed text is read first and written back
// afterwards. The items are added in the given order.
void DemoWindow::SetPortChoices(const std::vector<std::string>& choices)
{
    HWND box = Child(cbPort);
    const std::string typed = WindowText(box);  // the list changes, what is typed stays
    ::SendMessageW(box, CB_RESETCONTENT, 0, 0);
    for (const std::string& choice : choices)
        ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Wide(choice).c_str()));
    ::SetWindowTextW(box, Wide(typed).c_str());
}

void DemoWindow::SetConnectionModeText(const std::string& text)
{
    ::SetWindowTextW(Child(cbConnMode), Wide(text).c_str());
}

void DemoWindow::SetComPort(int number)
{
    ::SendMessageW(Child(seCOMPortArrows), UDM_SETPOS32, 0, number);
}

// Only a REG_SZ value is read, into a 2048-character buffer whose size is given in bytes. A
// missing key or value, another type, or a longer text gives an empty string.
std::string DemoWindow::StoredSetting(const std::string& name) const
{
    wchar_t value[2048] = {};
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER, settings_key_.c_str(), Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
        return "";
    return Narrow(value);
}

// The key is created if it does not exist yet. The size given is in bytes and includes the
// terminating null; a failed write is ignored.
void DemoWindow::StoreSetting(const std::string& name, const std::string& value)
{
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, settings_key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;  // not kept: the next start offers the defaults
    const std::wstring wide = Wide(value);
    ::RegSetValueExW(key, Wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                     static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

void DemoWindow::OnDropFiles(HDROP drop)
{
    std::vector<std::string> paths;
    // An index of 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        // Each path is measured first, then read into a buffer one character longer, and trimmed
        // to the length copied.
        std::wstring path(static_cast<std::size_t>(::DragQueryFileW(drop, i, nullptr, 0)) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        paths.push_back(Narrow(path));
    }
    POINT at{};
    ::DragQueryPoint(drop, &at);  // in the form's client area
    ::DragFinish(drop);
    // A drop is ignored while the upload button is disabled, and when it lands anywhere but on a
    // node.
    if (closing_ || torn_down_ || !form_ || !::IsWindowEnabled(Child(btnUpload)))
        return;
    ::MapWindowPoints(window_, tree_, &at, 1);
    TVHITTESTINFO hit{};
    hit.pt = at;
    HTREEITEM item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (!item || !(hit.flags & TVHT_ONITEM))
        return;
    Run([this, item, &paths] { form_->UploadFilesInto(AsNode(item), paths); });
}

// Delete and F5 act only when their buttons are enabled, the same as clicking them.
void DemoWindow::OnTreeKey(WORD key)
{
    if (key == VK_DELETE && ::IsWindowEnabled(Child(btnDelete)))
        Run([this] { form_->btnDeleteClick(); });
    else if (key == VK_F5 && ::IsWindowEnabled(Child(btnReadGallery)))
        Run([this] { form_->btnReadGalleryClick(); });
}

// The node under the cursor is looked up when the right click arrives; a click on empty space
// shows no menu.
void DemoWindow::ShowTreeMenu()
{
    POINT at{};
    ::GetCursorPos(&at);
    TVHITTESTINFO hit{};
    hit.pt = at;
    ::ScreenToClient(tree_, &hit.pt);
    HTREEITEM item = reinterpret_cast<HTREEITEM>(::SendMessageW(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (!item || !(hit.flags & TVHT_ONITEM))
        return;
    // The menu acts on the node it was opened on: the form learns of it at once.
    ::SendMessageW(tree_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    ::KillTimer(window_, kChangeDelayTimer);
    Run([this, item] { form_->tvFileListChange(AsNode(item)); });
    const TGalleryItem* record = NodeItem(AsNode(item));
    // A node without a gallery record gets no menu, though the form has already heard of the
    // selection.
    if (!record)
        return;
    HMENU menu = ::CreatePopupMenu();
    // Each item is greyed exactly when the button it stands for is disabled.
    const auto flags = [this](FormControl button) { return MF_STRING | (::IsWindowEnabled(Child(button)) ? 0u : MF_GRAYED); };
    if (record->IsDir)
        ::AppendMenuW(menu, flags(btnUpload), kMenuUpload, L"&Upload file here...");
    else
        ::AppendMenuW(menu, flags(btnDownload), kMenuDownload, L"&Download...");
    ::AppendMenuW(menu, flags(btnDelete), kMenuDelete, L"De&lete\tDel");
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, flags(btnReadGallery), kMenuReadGallery, L"&Read Gallery\tF5");
    // TPM_RETURNCMD returns the chosen command instead of posting WM_COMMAND. Dismissing the menu
    // gives 0, which matches no command, since they start at 1.
    const UINT command = static_cast<UINT>(
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, at.x, at.y, 0, window_, nullptr));
    ::DestroyMenu(menu);
    switch (command) {
    case kMenuDownload: Run([this] { form_->DownloadSelectedAs(); }); break;
    case kMenuUpload: Run([this] { form_->UploadIntoSelected(); }); break;
    case kMenuDelete: Run([this] { form_->btnDeleteClick(); }); break;
    case kMenuReadGallery: Run([this] { form_->btnReadGalleryClick(); }); break;
    default: break;
    }
}

// Waits nest: true, true, false leaves a count of 1 and the hourglass showing. A false at zero
// keeps the count at zero.
void DemoWindow::SetWaitCursor(bool waiting)
{
    if (waiting) {
        ++wait_cursors_;
    } else if (wait_cursors_ > 0) {
        --wait_cursors_;
    }
    // The rest follows at the next WM_SETCURSOR, when the mouse moves.
    ::SetCursor(SystemCursor(wait_cursors_ > 0 ? IDC_WAIT : IDC_ARROW));
}

// Formats in the user's short date format. If the system refuses, the fallback is numeric, for
// example 2004-03-07.
std::string DemoWindow::FormatShortDate(const platform::DateTimeParts& date) const
{
    const SYSTEMTIME time = SystemTimeOf(date);
    wchar_t text[96];
    if (::GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, text, 96) > 0)
        return Narrow(text);
    // A date the system does not format (before 1601): in numbers.
    char numeric[32];
    std::snprintf(numeric, sizeof numeric, "%04d-%02d-%02d", date.year, date.month, date.day);
    return numeric;
}

// Formats in the user's time format, falling back to numbers: 9:05:03 gives "09:05:03".
std::string DemoWindow::FormatLongTime(const platform::DateTimeParts& time) const
{
    const SYSTEMTIME value = SystemTimeOf(time);
    wchar_t text[96];
    if (::GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &value, nullptr, text, 96) > 0)
        return Narrow(text);
    char numeric[32];
    std::snprintf(numeric, sizeof numeric, "%02d:%02d:%02d", time.hour, time.minute, time.second);
    return numeric;
}

// SetTimer with an identifier already in use replaces that timer, so a second call restarts the
// interval instead of adding another.
void DemoWindow::SetTimerRunning(bool running)
{
    if (running)
        ::SetTimer(window_, kRefreshTimer, kRefreshMs, nullptr);
    else
        ::KillTimer(window_, kRefreshTimer);
}

// Drains the thread's queue so the display stays live during long work inside a handler.
void DemoWindow::ProcessPendingEvents()
{
    MSG message;
    std::optional<int> quit;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Meant for the program's loop further out: handed back once this one is done.
            quit = static_cast<int>(message.wParam);
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // Posting the quit again hands it to the outer loop once the queue is empty; if several
    // arrived, only the last code is kept.
    if (quit)
        ::PostQuitMessage(*quit);
}

} // namespace vistafold::demo::win
