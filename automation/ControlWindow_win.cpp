/*
 * Creates and manages the control's child window, and draws the control's canvas into any device
 * context. The window class is counted: the first ControlWindow registers it and the last
 * unregisters it. Each window stores its ControlWindow pointer in GWLP_USERDATA at WM_NCCREATE,
 * and Procedure routes paint, print, erase and focus messages through Respond to the Handlers
 * given at construction. WM_NCDESTROY detaches the object, so after a parent takes the window
 * down, Handle() is null and Place, Show and Enable do nothing.
 */
#include "automation/ControlWindow.h"

#include "control/VistafoldComp.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace tessel {
namespace {

constexpr wchar_t kClassName[] = L"TesselVistafoldControl";

// Finds the module from an address inside it (this function) and adds no reference, so the class
// and windows belong to this library rather than to the host executable.
HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

// The window class is registered while a window of it exists and no longer: its
// procedure lives in this library, which a host unloads once the last control has gone,
// and a class left behind would send the next library's windows to a freed address.
class WindowClass {
public:
    // ERROR_CLASS_ALREADY_EXISTS is accepted as success. The count rises only after registration
    // is in place, so a throw leaves it unchanged.
    static void Acquire(WNDPROC procedure)
    {
        const std::lock_guard lock(mutex_);
        if (windows_ == 0) {
            WNDCLASSEXW window_class{};
            window_class.cbSize = sizeof window_class;
            window_class.lpfnWndProc = procedure;
            window_class.hInstance = ThisModule();
            window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
            window_class.lpszClassName = kClassName;
            if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
                throw std::runtime_error("the control's window class was refused: " + std::to_string(::GetLastError()));
        }
        ++windows_;
    }
    static void Release()
    {
        const std::lock_guard lock(mutex_);
        // Each successful Acquire needs exactly one Release. The constructor releases itself when
        // CreateWindowExW fails, since the destructor then never runs.
        if (--windows_ == 0)
            ::UnregisterClassW(kClassName, ThisModule());
    }

private:
    // Shared by every thread that creates or destroys a control window, so the count and the
    // registration change together.
    static inline std::mutex mutex_;
    static inline int windows_ = 0;
};

int Width(const RECT& rect)
{
    return rect.right - rect.left;
}

int Height(const RECT& rect)
{
    return rect.bottom - rect.top;
}

} // namespace

// Copies the canvas into a 32-bit top-down DIB. Each pixel is 0x00RRGGBB, which BI_RGB reads as
// blue, green, red bytes. StretchDIBits then scales it to `bounds`: for example, a 32 by 32 canvas
// drawn into 64 by 64 bounds is doubled in each direction.
bool DrawControl(vistafold::TTesselVistafold& control, HDC dc, const RECT& bounds)
{
    control.Paint();
    const vistafold::platform::Bitmap& canvas = control.Canvas();
    const int width = canvas.Width(), height = canvas.Height();
    std::vector<std::uint32_t> pixels;
    // The product is taken in size_t so a large canvas cannot overflow int.
    pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const vistafold::platform::Color color = canvas.Pixel(x, y);
            pixels.push_back(std::uint32_t{color.red} << 16 | std::uint32_t{color.green} << 8 | color.blue);
        }
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // rows from the top, as the canvas keeps them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    const int lines = ::StretchDIBits(dc, bounds.left, bounds.top, Width(bounds), Height(bounds), 0, 0, width, height,
                                      pixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
    // StretchDIBits gives the number of scan lines copied; an empty canvas also yields false.
    return lines > 0;
}

ControlWindow::ControlWindow(HWND parent, const RECT& position, const RECT& clip, bool visible, bool enabled,
                             Handlers handlers)
    : handlers_(std::move(handlers))
{
    // The class must be registered before CreateWindowExW can name it.
    WindowClass::Acquire(&ControlWindow::Procedure);
    const DWORD style = WS_CHILD | WS_CLIPSIBLINGS | (visible ? WS_VISIBLE : 0) | (enabled ? 0 : WS_DISABLED);
    window_ = ::CreateWindowExW(0, kClassName, L"", style, position.left, position.top, Width(position),
                                Height(position), parent, nullptr, ThisModule(), this);
    if (!window_) {
        const DWORD error = ::GetLastError();
        WindowClass::Release();
        throw std::runtime_error("the control's window was refused: " + std::to_string(error));
    }
    // CreateWindowExW set only the position; Place adds the clip region.
    Place(position, clip);
}

ControlWindow::~ControlWindow()
{
    if (window_)
        ::DestroyWindow(window_);
    WindowClass::Release();
}

// Example: position (10,10)-(110,60) and clip (0,0)-(100,100) intersect in (10,10)-(100,60).
// Offset by (-10,-10), that becomes (0,0)-(90,50), which cuts the rightmost 10 pixels. A window
// wholly inside the clip has its region removed.
void ControlWindow::Place(const RECT& position, const RECT& clip)
{
    if (!window_)
        return;
    ::SetWindowPos(window_, nullptr, position.left, position.top, Width(position), Height(position),
                   SWP_NOZORDER | SWP_NOACTIVATE);
    RECT shown{};
    const bool overlaps = ::IntersectRect(&shown, &position, &clip);
    if (overlaps && ::EqualRect(&shown, &position)) {
        ::SetWindowRgn(window_, nullptr, TRUE);
        return;
    }
    // What lies outside the clip belongs to the container (a scrolled view, a frame's
    // border): the window gives it up, in its own coordinates.
    if (!overlaps)
        shown = RECT{};
    ::OffsetRect(&shown, -position.left, -position.top);
    // An empty rectangle, when nothing overlaps, hides the whole window while it keeps its
    // position.
    if (HRGN region = ::CreateRectRgnIndirect(&shown)) {
        if (!::SetWindowRgn(window_, region, TRUE))
            ::DeleteObject(region);  // the system owns it only once it has taken it
    }
}

void ControlWindow::Show(bool visible)
{
    if (window_)
        ::ShowWindow(window_, visible ? SW_SHOWNA : SW_HIDE);
}

void ControlWindow::Enable(bool enabled)
{
    if (window_)
        ::EnableWindow(window_, enabled);
}

LRESULT CALLBACK ControlWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Messages that arrive before WM_NCCREATE find no pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<ControlWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return ::DefWindowProcW(window, message, wparam, lparam);
    // Clearing the pointer stops later messages from reaching the object. With window_ null, the
    // destructor does not destroy the window a second time.
    if (message == WM_NCDESTROY) {
        // The parent may take the window down before the control lets it go.
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        return ::DefWindowProcW(window, message, wparam, lparam);
    }
    // Nothing may unwind through the system's frames.
    try {
        LRESULT result = 0;
        if (self->Respond(window, message, wparam, result))
            return result;
    } catch (...) {
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

bool ControlWindow::Respond(HWND window, UINT message, WPARAM wparam, LRESULT& result)
{
    RECT client{};
    switch (message) {
    // EndPaint must follow BeginPaint even when the handler throws, or the update region would
    // stay invalid and painting would repeat.
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(window, &paint);
        ::GetClientRect(window, &client);
        try {
            if (dc && handlers_.paint)
                handlers_.paint(dc, client);
        } catch (...) {
        }
        ::EndPaint(window, &paint);
        return true;
    }
    // The device context comes in wparam, so a container can capture the picture. A throw here
    // ends in Procedure's catch.
    case WM_PRINTCLIENT:
        ::GetClientRect(window, &client);
        if (handlers_.paint)
            handlers_.paint(reinterpret_cast<HDC>(wparam), client);
        return true;
    case WM_ERASEBKGND:
        result = 1;  // the picture covers the whole window
        return true;
    // Both focus messages are answered here and never reach DefWindowProcW.
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (handlers_.focus)
            handlers_.focus(message == WM_SETFOCUS);
        return true;
    default:
        return false;
    }
}

} // namespace tessel
