// IViewObject2: the control's picture drawn into any device context a container hands
// in (a form that is not active, a print preview, a designer), the same as its window
// shows.
#include "automation/EmbeddedControl.h"

#include "automation/ComErrors.h"

namespace tessel {
namespace {

// Serves IViewObject and IViewObject2 through one interface pointer, drawing and sizing from its
// owner's control.
class ViewObjectPart final : public PartOf<IViewObject2> {
public:
    using PartOf::PartOf;

    // IViewObject2 derives from IViewObject, so one pointer answers both; null means the interface
    // is not this part's.
    void* Find(REFIID riid) override
    {
        if (riid == IID_IViewObject || riid == IID_IViewObject2)
            return static_cast<IViewObject2*>(this);
        return nullptr;
    }

    // Only the content aspect of the whole object (index -1) is drawn; the container's rectangle
    // becomes the RECT the control is drawn into.
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void*, DVTARGETDEVICE*, HDC, HDC dc,
                                   LPCRECTL bounds, LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) override
    {
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        if (index != -1)
            return DV_E_LINDEX;
        if (!dc || !bounds)
            return E_INVALIDARG;
        const RECT area{bounds->left, bounds->top, bounds->right, bounds->bottom};
        bool drawn = false;
        // Anything DrawControl throws becomes its HRESULT, so nothing crosses into the container.
        const HRESULT hr = ComResultOf([&] { drawn = DrawControl(owner_.Control(), dc, area); });
        // A caught failure wins; otherwise drawn false (hr S_OK) gives E_FAIL.
        return FAILED(hr) ? hr : drawn ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colours) override
    {
        if (!colours)
            return E_POINTER;
        *colours = nullptr;
        return S_FALSE;  // no palette of its own
    }
    HRESULT STDMETHODCALLTYPE Freeze(DWORD, LONG, void*, DWORD* key) override
    {
        // The key is zeroed even though freezing is refused, so a caller never reads an unset key.
        if (key)
            *key = 0;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override
    {
        return owner_.SetViewAdvise(aspects, flags, sink);
    }
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override
    {
        owner_.GetViewAdvise(aspects, flags, sink);
        // The owner fills in whatever pointers were given; the call answers S_OK regardless.
        return S_OK;
    }

    // Only the content aspect has an extent, which is the owner's current Extent().
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        *size = owner_.Extent();
        return S_OK;
    }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakeViewObjectPart(EmbeddedControl& owner)
{
    return std::make_unique<ViewObjectPart>(owner);
}

} // namespace tessel
