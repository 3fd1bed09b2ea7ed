#pragma once
// The control's own window on Windows: a child of the container's window while the
// control is active in place, and the one way the control's picture is drawn.
#include "platform/Com.h"

#include <functional>

namespace vistafold {
class TTesselVistafold;
}

namespace tessel {

// Draws the control's picture, as its window shows it, into `bounds` of `dc` (scaled when
// the bounds are not 32 by 32): the canvas the control paints, with its bitmap
// TTESSELVISTAFOLD at (3, 3) and that bitmap's lower-left colour left out. False when the
// device context refuses it.
bool DrawControl(vistafold::TTesselVistafold& control, HDC dc, const RECT& bounds);

class ControlWindow {
public:
    struct Handlers {
        std::function<void(HDC dc, const RECT& client)> paint;
        std::function<void(bool focused)> focus;
    };

    // A child window of `parent` at `position` (in the parent's client coordinates) that
    // shows only what lies inside `clip`. Throws std::runtime_error when the system
    // refuses the window.
    ControlWindow(HWND parent, const RECT& position, const RECT& clip, bool visible, bool enabled,
                  Handlers handlers);
    // Destroys the window, unless its parent has already taken it down.
    ~ControlWindow();
    ControlWindow(const ControlWindow&) = delete;
    ControlWindow& operator=(const ControlWindow&) = delete;

    // Null once the window is gone.
    HWND Handle() const { return window_; }
    void Place(const RECT& position, const RECT& clip);
    void Show(bool visible);
    void Enable(bool enabled);

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    // True when the message was answered, with the answer in `result`.
    bool Respond(HWND window, UINT message, WPARAM wparam, LRESULT& result);

    HWND window_ = nullptr;
    Handlers handlers_;
};

} // namespace tessel
