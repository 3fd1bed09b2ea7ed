/*
 * Implements ControlSite as a thin handle on one reference-counted SiteObject, which answers every
 * container interface the control queries and records what the control reports. Construction runs
 * SiteObject::Create, which orders SetClientSite, loading or InitNew, and the advise connections;
 * a refused step dismisses whatever was set up and throws HostError. Release runs Dismiss, which
 * takes these back, and the destructor then drops the host's own reference. The site hands its
 * FrameObject to the control through GetWindowContext, and the frame keeps the active object the
 * control announces.
 */
#include "demo/win/ControlSite.h"

#include "automation/ComRef.h"
#include "platform/com/ComObject.h"

#include <cstdio>
#include <map>
#include <utility>

namespace vistafold::host {
namespace {

std::string StatusText(HRESULT status)
{
    // Sixteen bytes hold "0x", eight hex digits and the terminator (11 characters); E_FAIL, for
    // example, prints as 0x80004005.
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
    return text;
}

} // namespace

HostError::HostError(const std::string& what, HRESULT status)
    : std::runtime_error(what + " (status " + StatusText(status) + ")"), status_(status)
{
}

namespace {

using com::ComObject;
using com::Implements;
using tessel::ComRef;

// The screen's pixels per inch, to turn the control's HIMETRIC into the window's pixels.
SIZE ScreenResolution()
{
    // 96 per inch is used when the screen's device context cannot be obtained.
    SIZE resolution{96, 96};
    if (HDC screen = ::GetDC(nullptr)) {
        resolution = {::GetDeviceCaps(screen, LOGPIXELSX), ::GetDeviceCaps(screen, LOGPIXELSY)};
        ::ReleaseDC(nullptr, screen);
    }
    return resolution;
}

// HIMETRIC is hundredths of a millimetre, and 25.4 mm times 100 gives 2540 per inch.
constexpr long kHimetricPerInch = 2540;

// The frame of the host's window: where the active control reports itself. The host has
// no menus, tool bars or status line for it.
class FrameObject final
    : public ComObject<Implements<IOleInPlaceFrame, IID_IOleInPlaceFrame, IID_IOleInPlaceUIWindow, IID_IOleWindow>> {
public:
    explicit FrameObject(HWND window) : window_(window) {}

    using ComObject::References;

    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = ::GetAncestor(window_, GA_ROOT);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // Refusing border space tells the control that there is no room for its tool bars.
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS widths) override
    {
        // A null list means the object wants no border, which can be granted. Any real widths are
        // refused.
        return widths ? INPLACE_E_NOTOOLSPACE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* object, LPCOLESTR) override
    {
        // Keeps the object the control announced, or none when it passes null, for ActiveObject
        // and ControlSite::ActiveObjectIs.
        active_ = ComRef<IOleInPlaceActiveObject>::Share(object);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS widths) override
    {
        // Zeroed group widths tell the control that the frame added no menus of its own.
        if (widths)
            *widths = OLEMENUGROUPWIDTHS{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    // S_FALSE: the frame translates no keystrokes, so they stay with the control.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    IOleInPlaceActiveObject* ActiveObject() const { return active_.Get(); }

private:
    // Private, so the object cannot be deleted directly, only when its references end.
    ~FrameObject() override = default;

    HWND window_;
    ComRef<IOleInPlaceActiveObject> active_;
};

} // namespace

// The site of one control: every interface a control asks its container for, and what
// the control has told it. One COM object, so that the control sees one identity.
class SiteObject final : public ComObject<Implements<IOleClientSite, IID_IOleClientSite>,
                                          Implements<IOleInPlaceSite, IID_IOleInPlaceSite, IID_IOleWindow>,
                                          Implements<IOleControlSite, IID_IOleControlSite>,
                                          Implements<IDispatch, IID_IDispatch>,
                                          Implements<IAdviseSink, IID_IAdviseSink>> {
public:
    // The frame starts with one reference, which this site owns and releases in its destructor.
    // UserMode true and UIDead false put the control in run mode and let it respond to input.
    SiteObject(HWND window, const RECT& position) : window_(window), position_(position), frame_(new FrameObject(window))
    {
        VARIANT flag;
        ::VariantInit(&flag);
        flag.vt = VT_BOOL;
        flag.boolVal = VARIANT_TRUE;
        ambient_[DISPID_AMBIENT_USERMODE] = flag;
        flag.boolVal = VARIANT_FALSE;
        ambient_[DISPID_AMBIENT_UIDEAD] = flag;
    }

    // IOleClientSite: the container keeps what the control saves.
    HRESULT STDMETHODCALLTYPE SaveObject() override
    {
        // Saves into a fresh memory stream that frees its memory when released. The kept state and
        // the count change only after the save succeeds, so a failed save leaves the previous
        // state in place.
        ComRef<IPersistStreamInit> persist;
        if (!control_ || FAILED(control_->QueryInterface(IID_IPersistStreamInit, persist.Out())))
            return E_FAIL;
        ComRef<IStream> stream;
        HRESULT hr = ::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put());
        if (SUCCEEDED(hr))
            hr = persist->Save(stream.Get(), TRUE);
        if (FAILED(hr))
            return hr;
        const LARGE_INTEGER start{};
        // Rewinds, so that a later Load of this stream reads from the start.
        stream->Seek(start, STREAM_SEEK_SET, nullptr);
        saved_state_ = std::move(stream);
        ++saves_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override
    {
        // The out parameter is nulled even on failure, as COM callers expect.
        if (moniker)
            *moniker = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override
    {
        if (container)
            *container = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = window_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    // In-place activation is always allowed.
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override
    {
        in_place_active_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override
    {
        ui_active_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                               LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        // All five outputs are required. A null pointer fails before anything is written.
        if (!frame || !document || !position || !clip || !info)
            return E_POINTER;
        // The caller receives its own reference to the frame and must release it; the site keeps
        // its own reference.
        frame_->AddRef();
        *frame = frame_;
        *document = nullptr;  // the frame's window is the document's too
        *position = position_;
        *clip = Clip();
        info->fMDIApp = FALSE;
        info->hwndFrame = ::GetAncestor(window_, GA_ROOT);
        info->haccel = nullptr;
        info->cAccelEntries = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override
    {
        ui_active_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override
    {
        in_place_active_ = false;
        ui_active_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override
    {
        ComRef<IOleInPlaceObject> in_place;
        // No undo state is kept, so undo only deactivates the control.
        if (control_ && SUCCEEDED(control_->QueryInterface(IID_IOleInPlaceObject, in_place.Out())))
            in_place->InPlaceDeactivate();
        return S_OK;
    }
    // The control asks for another rectangle: the host grants it.
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT position) override
    {
        if (!position)
            return E_POINTER;
        // Keeps the clip as it was, so a control moving itself neither sets nor widens the area it
        // may show in.
        return Move(*position, has_clip_ ? &clip_ : nullptr);
    }

    // IOleControlSite
    HRESULT STDMETHODCALLTYPE OnControlInfoChanged() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockInPlaceActive(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetExtendedControl(IDispatch** extended) override
    {
        if (extended)
            *extended = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TransformCoords(POINTL* himetric, POINTF* container, DWORD flags) override
    {
        if (!himetric || !container)
            return E_POINTER;
        // At 96 dpi, 2540 HIMETRIC becomes 96 pixels, and 48 pixels become 48 * 2540 / 96 = 1270.
        // Positions and sizes are scaled alike, with no origin shift. The + 0.5 rounds
        // non-negative values to the nearest unit. Flags without a direction are refused.
        const SIZE resolution = ScreenResolution();
        if (flags & XFORMCOORDS_HIMETRICTOCONTAINER) {
            container->x = static_cast<float>(himetric->x) * resolution.cx / kHimetricPerInch;
            container->y = static_cast<float>(himetric->y) * resolution.cy / kHimetricPerInch;
        } else if (flags & XFORMCOORDS_CONTAINERTOHIMETRIC) {
            himetric->x = static_cast<LONG>(container->x * kHimetricPerInch / resolution.cx + 0.5f);
            himetric->y = static_cast<LONG>(container->y * kHimetricPerInch / resolution.cy + 0.5f);
        } else {
            return E_INVALIDARG;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE OnFocus(BOOL focused) override
    {
        // Stores a plain bool, since any non-zero BOOL means true.
        focused_ = focused != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPropertyFrame() override { return E_NOTIMPL; }

    // IDispatch: the ambient properties.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override
    {
        if (info)
            *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        // Only property reads are answered. An ambient not in the map gives DISP_E_MEMBERNOTFOUND,
        // which leaves the control to use its own default.
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        const auto found = ambient_.find(member);
        if (found == ambient_.end())
            return DISP_E_MEMBERNOTFOUND;
        if (!result)
            return E_INVALIDARG;
        // A copy, so the map keeps ownership of the stored value.
        return ::VariantCopy(result, &found->second);
    }

    // IAdviseSink: the control's view changed (drawn again), or it closed.
    void STDMETHODCALLTYPE OnDataChange(FORMATETC*, STGMEDIUM*) override {}
    void STDMETHODCALLTYPE OnViewChange(DWORD, LONG) override
    {
        // Invalidates only the control's rectangle, without erasing, so the window repaints that
        // part.
        ++view_changes_;
        ::InvalidateRect(window_, &position_, FALSE);
    }
    void STDMETHODCALLTYPE OnRename(IMoniker*) override {}
    void STDMETHODCALLTYPE OnSave() override {}
    void STDMETHODCALLTYPE OnClose() override { ++close_notices_; }

    // What the host does.
    void Create(REFCLSID clsid, IStream* stored_state)
    {
        // Only in-process servers are accepted.
        HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject, control_.Out());
        if (FAILED(hr))
            throw HostError("the control could not be created", hr);
        DWORD status = 0;
        // The result is not checked. If the call fails, status stays 0 and the site is set after
        // loading.
        control_->GetMiscStatus(DVASPECT_CONTENT, &status);
        const bool site_first = (status & OLEMISC_SETCLIENTSITEFIRST) != 0;
        if (site_first)
            Check(control_->SetClientSite(this), "the control refused its site");
        ComRef<IPersistStreamInit> persist;
        if (SUCCEEDED(control_->QueryInterface(IID_IPersistStreamInit, persist.Out()))) {
            // A control without IPersistStreamInit is neither loaded nor initialised, and any
            // stored_state is ignored.
            hr = stored_state ? persist->Load(stored_state) : persist->InitNew();
            Check(hr, stored_state ? "the control refused its stored state" : "the control could not start new");
        }
        if (!site_first)
            Check(control_->SetClientSite(this), "the control refused its site");
        // Failure here is ignored. The advise connection below, by contrast, must succeed.
        control_->SetHostNames(L"Vistafold host", nullptr);
        Check(control_->Advise(this, &advise_connection_), "the control refused the advise sink");
        // The view advise is optional. A control without IViewObject still works, but OnViewChange
        // is never called.
        if (SUCCEEDED(control_->QueryInterface(IID_IViewObject, view_.Out())))
            view_->SetAdvise(DVASPECT_CONTENT, 0, this);
    }

    void Dismiss()
    {
        // control_ is reset at the end, so a second call returns here.
        if (!control_)
            return;
        ComRef<IOleInPlaceObject> in_place;
        // Deactivates only a control that reported itself active in place.
        if (in_place_active_ && SUCCEEDED(control_->QueryInterface(IID_IOleInPlaceObject, in_place.Out())))
            in_place->InPlaceDeactivate();
        // Closed while the sinks are still connected, so the control's OnClose still reaches
        // close_notices_.
        control_->Close(OLECLOSE_NOSAVE);
        if (view_) {
            view_->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
            view_.Reset();
        }
        if (advise_connection_ != 0)
            control_->Unadvise(std::exchange(advise_connection_, 0));
        // Takes the site back from the control, so the control holds no reference to it.
        control_->SetClientSite(nullptr);
        in_place.Reset();
        control_.Reset();
        // The frame may still hold the control's in-place active object, so clearing it drops that
        // last reference.
        frame_->SetActiveObject(nullptr, nullptr);
    }

    HRESULT DoVerb(LONG verb)
    {
        if (!control_)
            return E_UNEXPECTED;
        // Passes this site, the host window and the stored position. With index 0 the verb applies
        // to the whole object.
        return control_->DoVerb(verb, nullptr, this, 0, window_, &position_);
    }
    HRESULT Move(const RECT& position, const RECT* clip)
    {
        // Stored even when the control is inactive, so that GetWindowContext gives it at the next
        // activation.
        position_ = position;
        has_clip_ = clip != nullptr;
        if (clip)
            clip_ = *clip;
        ComRef<IOleInPlaceObject> in_place;
        if (!in_place_active_ || !control_ || FAILED(control_->QueryInterface(IID_IOleInPlaceObject, in_place.Out())))
            return S_OK;
        const RECT shown = Clip();
        return in_place->SetObjectRects(&position_, &shown);
    }
    // The map's operator[] value-initialises a VARIANT for a new property (all zero, which is
    // VT_EMPTY), so VariantCopy has a valid destination. A control without IOleControl only sees
    // the new value at its next read.
    HRESULT SetAmbient(DISPID property, const VARIANT& value)
    {
        // The system's header asks for a source it may change; VariantCopy does not change it.
        const HRESULT hr = ::VariantCopy(&ambient_[property], const_cast<VARIANT*>(&value));
        if (FAILED(hr))
            return hr;
        ComRef<IOleControl> control;
        if (control_ && SUCCEEDED(control_->QueryInterface(IID_IOleControl, control.Out())))
            return control->OnAmbientPropertyChange(property);
        return S_OK;
    }

    IOleObject* Control() const { return control_.Get(); }
    const RECT& Position() const { return position_; }
    bool InPlaceActive() const { return in_place_active_; }
    bool UIActive() const { return ui_active_; }
    bool Focused() const { return focused_; }
    int Saves() const { return saves_; }
    int CloseNotices() const { return close_notices_; }
    int ViewChanges() const { return view_changes_; }
    IStream* SavedState() const { return saved_state_.Get(); }
    IOleInPlaceActiveObject* ActiveObject() const { return frame_->ActiveObject(); }
    // Each count includes one reference that the host side holds (ControlSite's on the site, the
    // site's on the frame), so one is subtracted from each. For example, a site count of 3 and a
    // frame count of 1 give 2.
    ULONG ReferencesHeldByOthers() const { return (References() - 1) + (frame_->References() - 1); }

private:
    ~SiteObject() override
    {
        // Frees the strings or interfaces that the ambient values hold.
        for (auto& [property, value] : ambient_)
            ::VariantClear(&value);
        frame_->Release();
    }

    // Dismisses before throwing, so that after a failed step the control holds nothing of the
    // site; the ControlSite constructor then drops the site.
    void Check(HRESULT hr, const char* what)
    {
        if (SUCCEEDED(hr))
            return;
        Dismiss();
        throw HostError(what, hr);
    }

    RECT Clip() const
    {
        // Without a clip, the whole client area as it is at the time of the call.
        if (has_clip_)
            return clip_;
        RECT client{};
        ::GetClientRect(window_, &client);
        return client;
    }

    HWND window_;
    RECT position_;
    // Meaningful only while has_clip_ is true.
    RECT clip_{};
    bool has_clip_ = false;
    FrameObject* frame_;
    std::map<DISPID, VARIANT> ambient_;

    // Null before Create succeeds and after Dismiss. Every use checks it.
    ComRef<IOleObject> control_;
    ComRef<IViewObject> view_;
    DWORD advise_connection_ = 0;
    ComRef<IStream> saved_state_;

    bool in_place_active_ = false;
    bool ui_active_ = false;
    bool focused_ = false;
    int saves_ = 0;
    int close_notices_ = 0;
    int view_changes_ = 0;
};

CLSID ControlSite::ClassOf(const wchar_t* prog_id)
{
    CLSID clsid{};
    const HRESULT hr = ::CLSIDFromProgID(prog_id, &clsid);
    if (FAILED(hr))
        throw HostError("no control is registered under that name", hr);
    return clsid;
}

ControlSite::ControlSite(HWND window, REFCLSID clsid, const RECT& position, IStream* stored_state)
    : site_(new SiteObject(window, position))
{
    // A throwing constructor gets no destructor call, so the site's creating reference is dropped
    // here.
    try {
        site_->Create(clsid, stored_state);
    } catch (...) {
        site_->Release();
        throw;
    }
}

ControlSite::~ControlSite()
{
    // Dismisses first, so the control has let go of the site before the host's own reference goes.
    Release();
    site_->Release();
}

void ControlSite::Release()
{
    site_->Dismiss();
}

HRESULT ControlSite::DoVerb(LONG verb)
{
    return site_->DoVerb(verb);
}

HRESULT ControlSite::Deactivate()
{
    IOleObject* control = site_->Control();
    if (!control)
        return E_UNEXPECTED;
    ComRef<IOleInPlaceObject> in_place;
    const HRESULT hr = control->QueryInterface(IID_IOleInPlaceObject, in_place.Out());
    // The query's failure is returned when the control has no in-place object.
    return FAILED(hr) ? hr : in_place->InPlaceDeactivate();
}

HRESULT ControlSite::Close(DWORD save_option)
{
    IOleObject* control = site_->Control();
    return control ? control->Close(save_option) : E_UNEXPECTED;
}

HRESULT ControlSite::Move(const RECT& position, const RECT* clip)
{
    return site_->Move(position, clip);
}

HRESULT ControlSite::Draw(HDC dc, const RECT& bounds)
{
    IOleObject* control = site_->Control();
    if (!control)
        return E_UNEXPECTED;
    ComRef<IViewObject> view;
    const HRESULT hr = control->QueryInterface(IID_IViewObject, view.Out());
    if (FAILED(hr))
        return hr;
    const RECTL area{bounds.left, bounds.top, bounds.right, bounds.bottom};
    // Index -1 draws the whole content. With no target device or info DC, the control draws for dc
    // itself.
    return view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &area, nullptr, nullptr, 0);
}

HRESULT ControlSite::SetAmbient(DISPID property, const VARIANT& value)
{
    return site_->SetAmbient(property, value);
}

HRESULT ControlSite::Query(REFIID riid, void** object) const
{
    if (!object)
        return E_POINTER;
    IOleObject* control = site_->Control();
    // The output is nulled when there is no control, as COM callers expect.
    if (!control) {
        *object = nullptr;
        return E_UNEXPECTED;
    }
    return control->QueryInterface(riid, object);
}

HWND ControlSite::ControlWindow() const
{
    ComRef<IOleInPlaceObject> in_place;
    HWND window = nullptr;
    // Stays null when the query fails, and is reset when GetWindow fails.
    if (SUCCEEDED(Query(IID_IOleInPlaceObject, in_place.Out())) && FAILED(in_place->GetWindow(&window)))
        window = nullptr;
    return window;
}

RECT ControlSite::Position() const
{
    return site_->Position();
}

bool ControlSite::InPlaceActive() const
{
    return site_->InPlaceActive();
}

bool ControlSite::UIActive() const
{
    return site_->UIActive();
}

bool ControlSite::Focused() const
{
    return site_->Focused();
}

bool ControlSite::ActiveObjectIs(IUnknown* object) const
{
    IOleInPlaceActiveObject* active = site_->ActiveObject();
    // True when both are null, false when only one is.
    if (!active || !object)
        return active == nullptr && object == nullptr;
    ComRef<IUnknown> identity;
    // Compares IUnknown pointers, because only the IUnknown pointer is the same for every
    // interface of one object. This assumes the caller passes that identity pointer.
    if (FAILED(active->QueryInterface(IID_IUnknown, identity.Out())))
        return false;
    return identity.Get() == object;
}

int ControlSite::Saves() const
{
    return site_->Saves();
}

int ControlSite::CloseNotices() const
{
    return site_->CloseNotices();
}

int ControlSite::ViewChanges() const
{
    return site_->ViewChanges();
}

IStream* ControlSite::SavedState() const
{
    return site_->SavedState();
}

ULONG ControlSite::ReferencesHeldByOthers() const
{
    return site_->ReferencesHeldByOthers();
}

} // namespace vistafold::host
