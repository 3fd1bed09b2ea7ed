/*
 * Drives the form through the window's own messages and reads it back the same way. WaitFor pumps
 * the calling thread's queue between checks, so the form's timers, the handlers of posted clicks
 * and the watcher's timer run while it waits. Tree walks the tree control depth-first with
 * TVM_GETNEXTITEM and keys each node by its path. A MessageBoxWatcher publishes itself in a
 * file-scope pointer and starts a 20 ms thread timer; that timer only fires while the thread
 * dispatches messages. When it fires, Look records each new dialog of the thread and posts its
 * answer.
 */
#include "tests/demo/win/FormDriver.h"

#include "platform/TextEncoding.h"

#include <algorithm>
#include <set>

namespace vistafold::demo::testing {
namespace {

std::string Narrow(const std::wstring& text)
{
    // Each wchar_t is copied into a char16_t, which keeps the text's UTF-16 units unchanged
    // because wchar_t is 16 bits on Windows.
    return Utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring Wide(const std::string& text)
{
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

// WM_GETTEXT, which the system carries to a window of another process as well.
std::string WindowText(HWND window)
{
    // WM_GETTEXT copies at most 1023 characters and a terminator here, so longer text comes back
    // cut.
    wchar_t text[1024] = {};
    ::SendMessageW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    return Narrow(text);
}

std::string ClassOf(HWND window)
{
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    return Narrow(name);
}

void ProcessMessages()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

HTREEITEM Next(HWND tree, HTREEITEM item, UINT relation)
{
    return reinterpret_cast<HTREEITEM>(::SendMessageW(tree, TVM_GETNEXTITEM, relation, reinterpret_cast<LPARAM>(item)));
}

void CollectNodes(HWND tree, HTREEITEM item, const std::string& parent_path, std::map<std::string, ShownNode>& out)
{
    for (; item; item = Next(tree, item, TVGN_NEXT)) {
        wchar_t text[256] = {};
        TVITEMW shown{};
        shown.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
        shown.hItem = item;
        shown.pszText = text;
        shown.cchTextMax = 256;
        ::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&shown));
        // The root is "/"; below it, each level adds "/name".
        const std::string path = parent_path.empty() ? "/" : (parent_path == "/" ? "" : parent_path) + "/" + Narrow(text);
        // Two siblings with the same name share one key, so the later one replaces the earlier.
        out[path] = ShownNode{item, shown.iImage, shown.iSelectedImage, shown.lParam};
        // The children are walked before the next sibling, and each child gets this node's path as
        // its prefix.
        CollectNodes(tree, Next(tree, item, TVGN_CHILD), path, out);
    }
}

MessageBoxWatcher* watching = nullptr;

} // namespace

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        ProcessMessages();
        if (done())
            return true;
        // `done` is tested once before the deadline is checked, so a zero timeout still pumps and
        // checks once.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<long long>(left.count(), 20)),
                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

std::string FormDriver::Text(FormControl id) const
{
    return WindowText(Child(id));
}

void FormDriver::Type(FormControl edit, const std::string& text) const
{
    const std::wstring wide = Wide(text);
    ::SendMessageW(Child(edit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void FormDriver::TypeConnectionMode(const std::string& text) const
{
    // Key by key into the combo box's own edit, over what it holds: the combo box reports
    // typed changes to the form (a WM_SETTEXT it would not report).
    HWND edit = ::FindWindowExW(Child(win::cbConnMode), nullptr, L"Edit", nullptr);
    ::SendMessageW(edit, EM_SETSEL, 0, -1);
    // An empty text types a single backspace, which erases the selected contents.
    if (text.empty())
        ::SendMessageW(edit, WM_CHAR, VK_BACK, 1);
    for (const wchar_t key : Wide(text))
        ::SendMessageW(edit, WM_CHAR, key, 1);
}

bool FormDriver::Click(FormControl button) const
{
    if (!WaitFor([&] { return Enabled(button); }))
        return false;
    ::SendMessageW(Child(button), BM_CLICK, 0, 0);
    return true;
}

bool FormDriver::PostClick(FormControl button) const
{
    if (!WaitFor([&] { return Enabled(button); }))
        return false;
    // True only if the click was queued; the handler has not run yet.
    return ::PostMessageW(Child(button), BM_CLICK, 0, 0) != FALSE;
}

std::map<std::string, ShownNode> FormDriver::Tree() const
{
    std::map<std::string, ShownNode> nodes;
    HWND tree = Child(win::tvFileList);
    // The walk starts with an empty parent path so that the first root is named "/".
    CollectNodes(tree, Next(tree, nullptr, TVGN_ROOT), "", nodes);
    return nodes;
}

void FormDriver::Select(HTREEITEM item) const
{
    HWND tree = Child(win::tvFileList);
    // A new selection even of the node selected already.
    ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, 0);
    ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
}

Colour FormDriver::LampColour(FormControl lamp) const
{
    HWND shape = Child(lamp);
    RECT area{};
    ::GetClientRect(shape, &area);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    // The bitmap is the size of the client area, so a 20×20 lamp is sampled at its centre pixel
    // (10,10).
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, area.right, area.bottom);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::PrintWindow(shape, memory, PW_CLIENTONLY);
    const COLORREF centre = ::GetPixel(memory, area.right / 2, area.bottom / 2);
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    return Colour{GetRValue(centre), GetGValue(centre), GetBValue(centre)};
}

MessageBoxWatcher::MessageBoxWatcher()
{
    watching = this;
    // With no window, the timer calls Look from the thread's message dispatch.
    timer_ = ::SetTimer(nullptr, 0, 20, &MessageBoxWatcher::Look);
}

MessageBoxWatcher::~MessageBoxWatcher()
{
    ::KillTimer(nullptr, timer_);
    watching = nullptr;
}

std::vector<std::string> MessageBoxWatcher::Texts() const
{
    std::vector<std::string> texts;
    for (const Box& box : boxes_)
        texts.push_back(box.text);
    return texts;
}

void CALLBACK MessageBoxWatcher::Look(HWND, UINT, UINT_PTR, DWORD)
{
    // Boxes that have been answered but are not yet destroyed stay in this set, so a box whose
    // posted answer is still pending is not recorded twice. An entry is dropped once its window is
    // gone.
    static std::set<HWND> closing;
    std::erase_if(closing, [](HWND box) { return !::IsWindow(box); });
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND window, LPARAM) CALLBACK -> BOOL {
            // "#32770" is the system dialog class that message boxes use.
            if (!watching || ClassOf(window) != "#32770" || !::IsWindowVisible(window) || closing.contains(window))
                return TRUE;
            // The message is the box's longest fixed text.
            std::string text;
            for (HWND child = ::GetWindow(window, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
                // Only Static children count, and the longest text among them is taken as the
                // message.
                const std::string shown = ClassOf(child) == "Static" ? WindowText(child) : std::string();
                if (shown.size() > text.size())
                    text = shown;
            }
            watching->boxes_.push_back(Box{WindowText(window), text});
            closing.insert(window);
            // A Yes button marks a question. Posting rather than sending lets the enumeration
            // finish before the box closes.
            const bool question = ::GetDlgItem(window, IDYES) != nullptr;
            ::PostMessageW(window, WM_COMMAND, question ? (watching->answer_yes ? IDYES : IDNO) : IDOK, 0);
            return TRUE;
        },
        0);
}

} // namespace vistafold::demo::testing
