// IOleInPlaceObject (and the IOleWindow it extends): how a container places the active
// control's window, and ends its activation.
#include "automation/EmbeddedControl.h"

namespace tessel {
namespace {

// Forwards window lookup, placement and deactivation to EmbeddedControl.
class InPlaceObjectPart final : public PartOf<IOleInPlaceObject> {
public:
    using PartOf::PartOf;

    void* Find(REFIID riid) override
    {
        // Both IIDs give the same pointer, because IOleInPlaceObject begins with IOleWindow's
        // methods.
        if (riid == IID_IOleInPlaceObject || riid == IID_IOleWindow)
            return static_cast<IOleInPlaceObject*>(this);
        return nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = owner_.Window();
        // E_FAIL whenever the control is not active in place, since there is no window then.
        return *window ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // Also ends the UI activation; returns S_OK when the control is already inactive.
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override { return owner_.Deactivate(); }
    HRESULT STDMETHODCALLTYPE UIDeactivate() override { return owner_.DeactivateUserInterface(); }
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT position, LPCRECT clip) override
    {
        return owner_.SetObjectRects(position, clip);
    }
    // There is no undo state to return to, so this call always fails.
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return INPLACE_E_NOTUNDOABLE; }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakeInPlaceObjectPart(EmbeddedControl& owner)
{
    return std::make_unique<InPlaceObjectPart>(owner);
}

} // namespace tessel
