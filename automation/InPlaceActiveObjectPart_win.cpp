// IOleInPlaceActiveObject: what the frame of a container tells the control that is
// active in it. The control has no menus, tool bars or keys of its own to offer.
#include "automation/EmbeddedControl.h"

namespace tessel {
namespace {

class InPlaceActiveObjectPart final : public PartOf<IOleInPlaceActiveObject> {
public:
    using PartOf::PartOf;

    void* Find(REFIID riid) override
    {
        return riid == IID_IOleInPlaceActiveObject ? static_cast<IOleInPlaceActiveObject*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = owner_.Window();
        return *window ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakeInPlaceActiveObjectPart(EmbeddedControl& owner)
{
    return std::make_unique<InPlaceActiveObjectPart>(owner);
}

} // namespace tessel
