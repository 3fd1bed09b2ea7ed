// Showbench on Windows: the demo host of the gallery control as a plain Win32 program.
#include "demo/ShowbenchOptions.h"
#include "demo/Tessel_TLB.h"
#include "demo/win/DemoWindow.h"
#include "platform/TextEncoding.h"
#include "tools/emulator/PhoneEmulator.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace vistafold;

namespace {

// Whether the program was given somewhere to write to (a console, a file, a pipe). A
// program of the windows subsystem started from the desktop has none.
bool HasStream(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Says something before the window exists, or without one: on the standard error where
// there is one, else in a box.
void Tell(const std::string& text, bool failure)
{
    if (HasStream(failure ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE)) {
        std::FILE* stream = failure ? stderr : stdout;
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
        return;
    }
    const std::u16string wide = Utf8ToUtf16(text);
    ::MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide.c_str()), L"Showbench",
                  MB_OK | (failure ? MB_ICONERROR : MB_ICONINFORMATION));
}

// The emulated phone of --emulator, on a linked pair of COM ports; nullptr after saying
// in one line what is missing.
std::unique_ptr<emulator::PhoneEmulator> StartEmulatedPhone()
{
    const char* lines = std::getenv("VISTAFOLD_EMULATOR_LINES");
    if (!lines || !*lines) {
        Tell("Showbench: --emulator needs a pair of linked COM ports for the phone: set VISTAFOLD_EMULATOR_LINES "
             "to them (\"9:10\": the phone's port, then the one Showbench opens)\n",
             true);
        return nullptr;
    }
    try {
        return std::make_unique<emulator::PhoneEmulator>(emulator::EmulatorOptions{});
    } catch (const std::exception& e) {
        Tell(std::string("Showbench: the emulated phone did not start: ") + e.what() + "\n", true);
        return nullptr;
    }
}

// The thread's messages until the window has gone; Tab and the arrow keys move between
// the window's controls as in a dialog.
int RunMessageLoop(const demo::win::DemoWindow& window)
{
    MSG message;
    for (;;) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0)
            return static_cast<int>(message.wParam);
        if (got == -1)
            return 1;
        if (window.Handle() && ::IsDialogMessageW(window.Handle(), &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

} // namespace

int main(int argc, char** argv)
{
    const demo::ShowbenchOptions options = demo::ParseShowbenchOptions(argc, argv);
    if (!options.error.empty()) {
        Tell("Showbench: " + options.error + "\n" + demo::kShowbenchUsage, true);
        return 2;
    }
    if (options.help) {
        Tell(demo::kShowbenchUsage, false);
        return 0;
    }

    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_TREEVIEW_CLASSES | ICC_UPDOWN_CLASS};
    ::InitCommonControlsEx(&controls);
    std::unique_ptr<emulator::PhoneEmulator> phone;
    if (options.emulator && !(phone = StartEmulatedPhone()))
        return 1;

    // In-place activation needs OLE, not COM alone.
    if (FAILED(::OleInitialize(nullptr))) {
        Tell("Showbench: OLE could not be started\n", true);
        return 1;
    }
    int status = 1;
    {
        std::unique_ptr<demo::win::DemoWindow> window;
        try {
            window = std::make_unique<demo::win::DemoWindow>();
        } catch (const demo::EOleException& e) {
            Tell("Showbench: " + demo::ControlCreationAdvice(e) + "\n", true);
        } catch (const std::exception& e) {
            Tell(std::string("Showbench: ") + e.what() + "\n", true);
        }
        if (window) {
            window->OnDestroyed = [] { ::PostQuitMessage(0); };
            if (phone) {
                const int com = phone->ServeAsCom(1);
                window->ChooseCable(com);
                // Said where someone reads it; the window shows the choice anyway.
                if (HasStream(STD_OUTPUT_HANDLE)) {
                    std::printf("Emulated phone (a 6610) on COM %d: click Connect, then Read Gallery\n", com);
                    std::fflush(stdout);
                }
            }
            window->Show(SW_SHOWNORMAL);
            status = RunMessageLoop(*window);
            window.reset();
        }
    }
    phone.reset();
    ::OleUninitialize();
    return status;
}
