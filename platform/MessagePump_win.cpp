// The main thread's loop on the thread's Windows message queue. A hidden message-only
// window receives the wake-ups, so that a wait also returns for every message another
// part of the program (a window, a COM apartment) expects this thread to handle.
#include "platform/MessageLoop.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace vistafold::platform {
namespace {

constexpr wchar_t kWindowClass[] = L"VistafoldMessagePump";
constexpr UINT kWakeMessage = WM_APP + 0x56;

HINSTANCE ThisModule()
{
    HMODULE module = nullptr;
    // The module that holds this code: the program, or a DLL that carries the library.
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&ThisModule), &module);
    return module;
}

ATOM RegisterPumpClass()
{
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = ::DefWindowProcW;
    window_class.hInstance = ThisModule();
    window_class.lpszClassName = kWindowClass;
    const ATOM atom = ::RegisterClassExW(&window_class);
    if (atom == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("cannot register the message window class: " + std::to_string(::GetLastError()));
    return atom;
}

// Milliseconds to wait for the deadline, rounded up so that the wait never ends early
// and turns into a spin; INFINITE without one.
DWORD TimeoutUntil(Deadline deadline)
{
    if (!deadline)
        return INFINITE;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    if (left <= 0)
        return 0;
    return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

class WindowsQueuePump final : public MessagePump {
public:
    WindowsQueuePump()
    {
        static const ATOM registered = RegisterPumpClass();
        (void)registered;
        window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(), nullptr);
        if (!window_)
            throw std::runtime_error("cannot create the message window: " + std::to_string(::GetLastError()));
    }

    ~WindowsQueuePump() override { ::DestroyWindow(window_); }

    WindowsQueuePump(const WindowsQueuePump&) = delete;
    WindowsQueuePump& operator=(const WindowsQueuePump&) = delete;

    void ProcessHostEvents() override
    {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                // Meant for the host's own loop further out, and held until the loop goes
                // back to it: posted again at once, it would end every wait until then at
                // once, and the wait would spin.
                held_quit_ = static_cast<int>(message.wParam);
                continue;
            }
            if (message.hwnd == window_ && message.message == kWakeMessage)
                continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    void WaitUntil(Deadline deadline) override
    {
        // MWMO_INPUTAVAILABLE: a message that is already queued, even one a peek has seen,
        // ends the wait at once, so that no wake-up is lost between processing and waiting.
        ::MsgWaitForMultipleObjectsEx(0, nullptr, TimeoutUntil(deadline), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE | MWMO_ALERTABLE);
    }

    void Wake() override { ::PostMessageW(window_, kWakeMessage, 0, 0); }

    void ReturnToHost() override
    {
        if (held_quit_) {
            ::PostQuitMessage(*held_quit_);
            held_quit_.reset();
        }
    }

private:
    HWND window_ = nullptr;
    std::optional<int> held_quit_;  // the exit code of a WM_QUIT the host's loop is to get
};

} // namespace

std::unique_ptr<MessagePump> MakePlainPump()
{
    return std::make_unique<WindowsQueuePump>();
}

} // namespace vistafold::platform
