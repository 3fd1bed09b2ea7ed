// IOleObject: how a container sets the control's site, activates it by verb, sizes and
// closes it.
#include "automation/EmbeddedControl.h"

#include "automation/Tessel_TLB.h"

namespace tessel {
namespace {

// Maps IOleObject onto EmbeddedControl; the three advise methods share the owner's advise holder,
// which is made at first use.
class OleObjectPart final : public PartOf<IOleObject> {
public:
    using PartOf::PartOf;

    void* Find(REFIID riid) override { return riid == IID_IOleObject ? static_cast<IOleObject*>(this) : nullptr; }

    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override
    {
        // Always S_OK; a null site ends any activation and lets the old site go.
        owner_.SetClientSite(site);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override
    {
        if (!site)
            return E_POINTER;
        *site = owner_.ClientSite();
        // A site comes back with a reference added; with no site the result is null and still
        // S_OK.
        if (*site)
            (*site)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close(DWORD save_option) override { return owner_.Close(save_option); }
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        // The out pointer is set to null before the call fails.
        if (moniker)
            *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject** data) override
    {
        if (data)
            *data = nullptr;
        return E_NOTIMPL;
    }

    // Only the verb and the active site are used; the position comes from the site's
    // GetWindowContext instead of the rectangle passed here.
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG, IOleClientSite* active_site, LONG, HWND,
                                     LPCRECT) override
    {
        using Activation = EmbeddedControl::Activation;
        switch (verb) {
        case OLEIVERB_PRIMARY:
        case OLEIVERB_SHOW:
        case OLEIVERB_INPLACEACTIVATE:
            // Activates in place without taking the focus; on a control that is already active
            // this only shows it again.
            return owner_.Activate(Activation::InPlace, active_site);
        case OLEIVERB_UIACTIVATE:
            // Also takes the focus and makes the control the frame's active object.
            return owner_.Activate(Activation::UserInterface, active_site);
        case OLEIVERB_HIDE:
            return owner_.Hide();
        case OLEIVERB_DISCARDUNDOSTATE:
            return S_OK;  // nothing to undo
        default:
            break;
        }
        // A verb of the object's own that it does not know is taken as the primary one;
        // the standard verbs it does not offer (open in a window, properties) fail.
        if (verb < 0)
            return E_NOTIMPL;
        // Example: the unknown verb 3 activates in place and returns OLEOBJ_S_INVALIDVERB, which
        // counts as success, while OLEIVERB_OPEN (-2) fails with E_NOTIMPL without activating. A
        // failed activation returns its own error.
        const HRESULT hr = owner_.Activate(Activation::InPlace, active_site);
        return SUCCEEDED(hr) ? OLEOBJ_S_INVALIDVERB : hr;
    }
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override
    {
        if (!verbs)
            return E_POINTER;
        // The verbs listed come from the class's registry entries, not from the switch in DoVerb.
        return ::OleRegEnumVerbs(CLSID_Vistafold, verbs);
    }
    HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_Vistafold;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* name) override
    {
        if (!name)
            return E_POINTER;
        return ::OleRegGetUserType(CLSID_Vistafold, form, name);
    }

    // The control keeps its size: a container may ask for exactly that one.
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override
    {
        // Example: at 96 per inch a 200 by 50 pixel control accepts only {5292, 1323}; any other
        // size gives E_FAIL and changes nothing.
        if (!size)
            return E_INVALIDARG;
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        const SIZEL own = owner_.Extent();
        return size->cx == own.cx && size->cy == own.cy ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override
    {
        if (!size)
            return E_POINTER;
        if (aspect != DVASPECT_CONTENT)
            return DV_E_DVASPECT;
        *size = owner_.Extent();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override
    {
        if (!connection)
            return E_POINTER;
        *connection = 0;
        ComRef<IOleAdviseHolder> holder;
        const HRESULT hr = owner_.AdviseHolder(holder.Put());
        return FAILED(hr) ? hr : holder->Advise(sink, connection);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override
    {
        ComRef<IOleAdviseHolder> holder;
        const HRESULT hr = owner_.AdviseHolder(holder.Put());
        // With no holder yet, one is made, and it reports the unknown cookie itself.
        return FAILED(hr) ? hr : holder->Unadvise(connection);
    }
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** connections) override
    {
        if (!connections)
            return E_POINTER;
        *connections = nullptr;
        ComRef<IOleAdviseHolder> holder;
        const HRESULT hr = owner_.AdviseHolder(holder.Put());
        return FAILED(hr) ? hr : holder->EnumAdvise(connections);
    }

    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override
    {
        if (!status)
            return E_POINTER;
        *status = aspect == DVASPECT_CONTENT ? kMiscStatus : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakeOleObjectPart(EmbeddedControl& owner)
{
    return std::make_unique<OleObjectPart>(owner);
}

} // namespace tessel
