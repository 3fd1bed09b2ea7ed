/*
 * Builds what the embedding tests draw on and compare against. HostWindow registers a window class
 * with the default procedure once per process, then creates a shown window whose client area has
 * the requested size, pumping messages after showing and after destroying it. MemoryCanvas wraps a
 * top-down 32-bit DIB section selected into its own device context, so Pixel reads drawn bits
 * straight from memory. ExpectedControlPicture rebuilds the 32 by 32 reference picture from the
 * loaded library's bitmap resource, and PictureDifferences scales that picture onto a canvas area
 * and lists every mismatching pixel.
 */
#include "HostWindow.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace tessel::testing {
namespace {

constexpr wchar_t kHostClass[] = L"VistafoldTestHost";
// The control's picture is kSide by kSide pixels, with the resource bitmap placed kPictureOffset
// pixels in from the top left.
constexpr int kSide = 32;
constexpr int kPictureOffset = 3;

} // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& colour)
{
    return out << '(' << int{colour.red} << ',' << int{colour.green} << ',' << int{colour.blue} << ')';
}

HostWindow::HostWindow(int width, int height)
{
    // The class is registered on the first construction only; a refused registration leaves the
    // atom at 0, so that and every later construction throws.
    static const ATOM registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = ::DefWindowProcW;
        window_class.hInstance = ::GetModuleHandleW(nullptr);
        // The Win32 convention for a system colour brush is the colour index plus one.
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
        window_class.lpszClassName = kHostClass;
        return ::RegisterClassExW(&window_class);
    }();
    if (!registered)
        throw std::runtime_error("the host window class was refused");
    // Grows the client rectangle to the full window size for the style, so the client area is
    // exactly width by height, for example 320 by 240.
    RECT frame{0, 0, width, height};
    ::AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    // WS_CLIPCHILDREN keeps the host's own painting out of the control's child window.
    window_ = ::CreateWindowExW(0, kHostClass, L"Host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 10, 10,
                                frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    if (!window_)
        throw std::runtime_error("the host window was refused: " + std::to_string(::GetLastError()));
    ::ShowWindow(window_, SW_SHOWNOACTIVATE);
    // Handles what showing the window queued before a test starts working with it.
    ProcessMessages();
}

HostWindow::~HostWindow()
{
    ::DestroyWindow(window_);
    ProcessMessages();
}

MemoryCanvas::MemoryCanvas(int width, int height, Rgb fill) : width_(width), height_(height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the DIB top-down, so row 0 is the top and y * width + x indexes a
    // pixel.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    dc_ = ::CreateCompatibleDC(nullptr);
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dc_ || !bitmap_ || !bits)
        throw std::runtime_error("no memory bitmap");
    pixels_ = static_cast<std::uint32_t*>(bits);
    previous_ = ::SelectObject(dc_, bitmap_);
    // A 32-bit BI_RGB pixel holds blue in the low byte, then green, then red: kBackdrop
    // {12,200,34} becomes 0x000CC822.
    const std::uint32_t value = std::uint32_t{fill.red} << 16 | std::uint32_t{fill.green} << 8 | fill.blue;
    for (int i = 0; i < width * height; ++i)
        pixels_[i] = value;
}

MemoryCanvas::~MemoryCanvas()
{
    ::SelectObject(dc_, previous_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
}

// GdiFlush makes batched GDI drawing reach the bits before they are read directly.
Rgb MemoryCanvas::Pixel(int x, int y) const
{
    ::GdiFlush();
    const std::uint32_t value = pixels_[y * width_ + x];
    return Rgb{static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value)};
}

std::vector<Rgb> ExpectedControlPicture()
{
    HMODULE library = ::GetModuleHandleW(L"Vistafold.dll");
    if (!library)
        throw std::runtime_error("the control's library is not loaded");
    // LR_CREATEDIBSECTION loads the resource as a DIB section rather than converting it to the
    // screen's format.
    auto* bitmap = static_cast<HBITMAP>(::LoadImageW(library, L"TTESSELVISTAFOLD", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (!bitmap)
        throw std::runtime_error("the library holds no bitmap TTESSELVISTAFOLD");
    BITMAP size{};
    ::GetObjectW(bitmap, sizeof size, &size);
    // The resource is copied into a white 32-bit canvas so its pixels can be read with Pixel.
    MemoryCanvas resource(size.bmWidth, size.bmHeight, kWhite);
    HDC source = ::CreateCompatibleDC(nullptr);
    HGDIOBJ previous = ::SelectObject(source, bitmap);
    ::BitBlt(resource.Dc(), 0, 0, size.bmWidth, size.bmHeight, source, 0, 0, SRCCOPY);
    ::SelectObject(source, previous);
    ::DeleteDC(source);
    ::DeleteObject(bitmap);

    // The bitmap's lower-left pixel, in the bottom row since the canvas is top-down, names the
    // colour left out.
    const Rgb transparent = resource.Pixel(0, size.bmHeight - 1);
    std::vector<Rgb> picture(kSide * kSide, kWhite);
    // Both loops stop at the picture's edge, so at most 29 by 29 bitmap pixels land in it after
    // the offset of 3.
    for (int y = 0; y < size.bmHeight && y + kPictureOffset < kSide; ++y) {
        for (int x = 0; x < size.bmWidth && x + kPictureOffset < kSide; ++x) {
            const Rgb colour = resource.Pixel(x, y);
            if (!(colour == transparent))
                picture[(y + kPictureOffset) * kSide + x + kPictureOffset] = colour;
        }
    }
    return picture;
}

std::vector<std::string> PictureDifferences(const MemoryCanvas& canvas, POINT origin, int scale, Rgb fill)
{
    // The reference picture is rebuilt on every call from the library currently loaded.
    const std::vector<Rgb> picture = ExpectedControlPicture();
    std::vector<std::string> differences;
    for (int y = 0; y < canvas.Height(); ++y) {
        for (int x = 0; x < canvas.Width(); ++x) {
            const int px = x - origin.x, py = y - origin.y;
            const bool inside = px >= 0 && py >= 0 && px < kSide * scale && py < kSide * scale;
            // Each picture pixel covers scale by scale canvas pixels: with origin (10,3) and scale
            // 3, canvas pixel (40,33) is px 30, py 30 and so picture pixel (10,10).
            const Rgb want = inside ? picture[(py / scale) * kSide + px / scale] : fill;
            const Rgb got = canvas.Pixel(x, y);
            if (!(got == want)) {
                char line[96];
                std::snprintf(line, sizeof line, "%d,%d: got (%d,%d,%d), want (%d,%d,%d)", x, y, got.red, got.green,
                              got.blue, want.red, want.green, want.blue);
                differences.emplace_back(line);
            }
        }
    }
    return differences;
}

RECT RectInParent(HWND window)
{
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void ProcessMessages()
{
    MSG message;
    // PM_REMOVE takes each message off the queue without waiting, so the loop ends as soon as the
    // queue is empty.
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace tessel::testing
