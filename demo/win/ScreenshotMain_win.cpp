// showbench-screenshot FILE.png: starts the emulated phone on a linked pair of COM ports
// (VISTAFOLD_EMULATOR_LINES), opens the Showbench window on the screen it is given (Wine's
// X11 driver under Xvfb, for the README), connects by cable, reads the gallery, opens a few
// folders, selects a picture and saves what the screen shows of the window's client area
// as a PNG.
#include "demo/ShowbenchOptions.h"
#include "demo/Tessel_TLB.h"
#include "demo/win/DemoWindow.h"
#include "pictures/PngImage.h"
#include "platform/FileBytes.h"
#include "tools/emulator/PhoneEmulator.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

using namespace vistafold;
using demo::win::DemoWindow;
using namespace demo::win;

namespace {

// Runs the thread's messages until `done` holds; false after `seconds`.
bool RunUntil(const std::function<bool()>& done, int seconds)
{
    // done is tested before any wait, so a condition that already holds returns true without
    // pumping a message.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        // After each wait of at most 20 ms, every queued message is drained, so the window paints
        // and the form's handlers run on this thread.
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

// Lets the window paint and the form's timers catch up.
void Settle(int milliseconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The 10-second limit only guards the wait; a request above 10000 ms would end early.
    RunUntil([&] { return std::chrono::steady_clock::now() >= until; }, 10);
}

// Searches one level only: the root items when parent is null, otherwise parent's children.
// Returns the first whose shown text equals name, or null if none matches. Text is read into 128
// characters, so a longer name never matches.
HTREEITEM ChildNamed(HWND tree, HTREEITEM parent, const wchar_t* name)
{
    for (auto* item = reinterpret_cast<HTREEITEM>(
             ::SendMessageW(tree, TVM_GETNEXTITEM, parent ? TVGN_CHILD : TVGN_ROOT, reinterpret_cast<LPARAM>(parent)));
         item; item = reinterpret_cast<HTREEITEM>(
                   ::SendMessageW(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(item)))) {
        wchar_t text[128] = {};
        TVITEMW shown{};
        shown.mask = TVIF_TEXT;
        shown.hItem = item;
        shown.pszText = text;
        shown.cchTextMax = 128;
        ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&shown));
        if (std::wstring(text) == name)
            return item;
    }
    return nullptr;
}

// What the screen shows of the window's client area (the frame is the window manager's).
platform::Bitmap Capture(HWND window)
{
    // Maps the client rectangle to screen coordinates because the copy comes from the screen.
    // Anything covering the window is captured too.
    RECT bounds{};
    ::GetClientRect(window, &bounds);
    ::MapWindowPoints(window, HWND_DESKTOP, reinterpret_cast<POINT*>(&bounds), 2);
    const int width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height makes the section top-down, so row y starts at pixels[y * width].
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, width, height, screen, bounds.left, bounds.top, SRCCOPY);
    ::GdiFlush();
    platform::Bitmap picture(width, height);
    // The GdiFlush above makes sure the copy has finished before these bits are read.
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Each 32-bit pixel holds blue in its low byte, then green, then red. For example,
            // 0x00FF8000 gives red 255, green 128 and blue 0; the top byte is dropped.
            const std::uint32_t pixel = pixels[y * width + x];
            picture.SetPixel(x, y, {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                    static_cast<std::uint8_t>(pixel)});
        }
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return picture;
}

int TakeScreenshot(const std::string& target)
{
    // Declared before the window so it is destroyed after it.
    emulator::PhoneEmulator phone(emulator::EmulatorOptions{});
    DemoWindow window;
    window.ChooseCable(phone.ServeAsCom(1));
    window.Show(SW_SHOWNORMAL);
    ::SendMessageW(window.Child(btnConnect), BM_CLICK, 0, 0);
    if (!RunUntil([&] { return ::IsWindowEnabled(window.Child(btnReadGallery)); }, 20)) {
        std::fprintf(stderr, "showbench-screenshot: the phone did not connect\n");
        return 1;
    }
    ::SendMessageW(window.Child(btnReadGallery), BM_CLICK, 0, 0);
    // The tree is searched as soon as the click returns, without waiting. If the items are not
    // there yet, the run ends with status 1.
    HWND tree = window.Child(tvFileList);
    HTREEITEM root = ChildNamed(tree, nullptr, L"Gallery");
    HTREEITEM graphics = ChildNamed(tree, root, L"Graphics");
    HTREEITEM photos = ChildNamed(tree, root, L"Photos");
    HTREEITEM sunset = ChildNamed(tree, graphics, L"Sunset.bmp");
    if (!root || !graphics || !photos || !sunset) {
        std::fprintf(stderr, "showbench-screenshot: the gallery was not read\n");
        return 1;
    }
    // Expands the folders so the picture is visible, then puts the selection caret on it.
    for (HTREEITEM folder : {root, graphics, photos})
        ::SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(folder));
    ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(sunset));
    ::SetFocus(tree);
    // Gives the expansion and selection time to paint before the screen is read.
    Settle(1500);
    const std::string png = EncodePng(Capture(window.Handle()));
    platform::WriteFileBytes(target, png);
    ::DestroyWindow(window.Handle());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Status 2 means wrong usage; 1 means any other failure.
    if (argc != 2) {
        std::fprintf(stderr, "Usage: showbench-screenshot FILE.png\n");
        return 2;
    }
    // Registers the standard, tree view and up-down classes that the form's children use, before
    // any window is made.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES | ICC_UPDOWN_CLASS};
    ::InitCommonControlsEx(&controls);
    if (FAILED(::OleInitialize(nullptr)))
        return 1;
    // Stays 1 if an exception escapes TakeScreenshot. EOleException is caught before
    // std::exception so that its message comes from ControlCreationAdvice.
    int status = 1;
    try {
        status = TakeScreenshot(argv[1]);
    } catch (const demo::EOleException& e) {
        std::fprintf(stderr, "showbench-screenshot: %s\n", demo::ControlCreationAdvice(e).c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "showbench-screenshot: %s\n", e.what());
    }
    ::OleUninitialize();
    return status;
}
