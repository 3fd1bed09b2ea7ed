// IOleControl: the container's ambient properties and its event freezing. The control
// has no mnemonics and fires no events.
#include "automation/EmbeddedControl.h"

namespace tessel {
namespace {

class OleControlPart final : public PartOf<IOleControl> {
public:
    using PartOf::PartOf;

    void* Find(REFIID riid) override { return riid == IID_IOleControl ? static_cast<IOleControl*>(this) : nullptr; }

    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override
    {
        if (!info)
            return E_POINTER;
        // Callers set cb to the size of the structure; a smaller one is refused.
        if (info->cb < sizeof *info)
            return E_INVALIDARG;
        info->hAccel = nullptr;
        info->cAccel = 0;
        // No accelerators and no flags, so the container has no keys to pass on through
        // OnMnemonic.
        info->dwFlags = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID which) override
    {
        // Only UIDead, or DISPID_UNKNOWN, has any effect; S_OK is returned either way.
        owner_.AmbientPropertyChanged(which);
        return S_OK;
    }
    // There are no events, so both freezing and thawing succeed without being counted.
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL) override { return S_OK; }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakeOleControlPart(EmbeddedControl& owner)
{
    return std::make_unique<OleControlPart>(owner);
}

} // namespace tessel
