#pragma once
// The control's place on a Win32 form: the wrapper's own window, in which the host's
// control site embeds the control, and the wrapper the form calls it through.
#include "demo/Tessel_TLB.h"

#include <windows.h>

#include <memory>

namespace vistafold::host {
class ControlSite;
}

namespace vistafold::demo::win {

class VistafoldWindow {
public:
    // Makes the wrapper's window, a hidden child of `parent` at `bounds` with the identifier
    // `id`; creates the control in process by its class, loads the form's stored state into
    // it through its persistence interface, and activates it in place filling the window.
    // Throws EOleException (REGDB_E_CLASSNOTREG for a class that is not registered).
    VistafoldWindow(HWND parent, const RECT& bounds, int id);
    // Lets the control go the containers' way (which signs the phone off), then the window.
    ~VistafoldWindow();
    VistafoldWindow(const VistafoldWindow&) = delete;
    VistafoldWindow& operator=(const VistafoldWindow&) = delete;

    TVistafold& Control() { return *control_; }
    HWND Handle() const { return window_; }
    // The control's own window inside the wrapper's, while it is active in place.
    HWND ControlWindow() const;
    // The wrapper's enabled state, handed on to the control's Enabled.
    void SetEnabled(bool enabled);

private:
    HWND window_ = nullptr;
    std::unique_ptr<host::ControlSite> site_;
    std::unique_ptr<TVistafold> control_;
};

} // namespace vistafold::demo::win
