/*
 * Runs the control's embedding in a Windows container. The constructor builds the interface parts,
 * Find answers interface queries through them, and the calls from those parts land in the methods
 * here. SetClientSite, Activate, DeactivateUserInterface, Deactivate and Close move the control
 * between loaded, running, active in place and UI active. The in-place site, frame, document and
 * ControlWindow are held only while the control is active in place. Both the control's
 * OnShowChange and the container's ambient UIDead go through FollowControl, which keeps the
 * window's visibility and enabled state in step.
 */
#include "automation/EmbeddedControl.h"

#include "control/VistafoldComp.h"

#include <comcat.h>

#include <exception>

namespace tessel {
namespace {

// HIMETRIC counts hundredths of a millimetre, so one inch holds 2540 of them; Extent scales pixels
// by this over the screen's pixels per inch.
constexpr int kHimetricPerInch = 2540;
// The name handed to the frame and the document with the active object when the control becomes UI
// active.
const wchar_t kActiveObjectName[] = L"Vistafold";

struct ScreenResolution {
    int x = 96, y = 96;
};

// A failed GetDC, or a non-positive answer on either axis, leaves both axes at 96, so Extent never
// divides by zero.
ScreenResolution Resolution()
{
    ScreenResolution resolution;
    if (HDC screen = ::GetDC(nullptr)) {
        const int x = ::GetDeviceCaps(screen, LOGPIXELSX), y = ::GetDeviceCaps(screen, LOGPIXELSY);
        if (x > 0 && y > 0)
            resolution = {x, y};
        ::ReleaseDC(nullptr, screen);
    }
    return resolution;
}

} // namespace

// On Windows every control object gets the full embedding; the Linux build returns one whose Find
// finds nothing.
std::unique_ptr<Embedding> Embedding::Create(const EmbeddedObject& object)
{
    return std::make_unique<EmbeddedControl>(object);
}

std::vector<GUID> Embedding::ImplementedCategories()
{
    return {CATID_Control, CATID_PersistsToStreamInit, CATID_PersistsToPropertyBag};
}

// Find asks the parts in this order, so the first part that claims an IID answers for it.
EmbeddedControl::EmbeddedControl(const EmbeddedObject& object)
    : identity_(object.identity), control_(object.control), dirty_(object.dirty)
{
    for (auto make : {MakeOleObjectPart, MakeInPlaceObjectPart, MakeInPlaceActiveObjectPart, MakeOleControlPart,
                      MakeViewObjectPart, MakeClassInfoPart, MakePropertyBagPart})
        parts_.push_back(make(*this));
    // Any change to Visible or Enabled now reaches the window; the lambda captures this, which is
    // why the destructor clears it first.
    control_.OnShowChange = [this] { FollowControl(); };
}

EmbeddedControl::~EmbeddedControl()
{
    control_.OnShowChange = nullptr;
    window_.reset();
}

// No reference is added here, as Embedding::Find's contract says.
void* EmbeddedControl::Find(REFIID riid)
{
    for (const auto& part : parts_) {
        if (void* found = part->Find(riid))
            return found;
    }
    return nullptr;
}

void EmbeddedControl::SetClientSite(IOleClientSite* site)
{
    // Setting the same site again changes nothing, so a container that sets it twice keeps its
    // activation.
    if (site == client_site_.Get())
        return;
    const KeepAlive hold(identity_);
    // An activation belongs to the old site, so it ends before the site changes; with none,
    // Deactivate returns at once.
    Deactivate();
    client_site_ = ComRef<IOleClientSite>::Share(site);
    // UIDead is read from the new site; it is false when there is no site or the site cannot
    // answer.
    ui_dead_ = AmbientFlag(DISPID_AMBIENT_UIDEAD, false);
    FollowControl();
}

HRESULT EmbeddedControl::Activate(Activation how, IOleClientSite* active_site)
{
    const KeepAlive hold(identity_);
    // The container's client site comes first; the site DoVerb passes is used only before
    // SetClientSite, and with neither, nothing can be activated.
    IOleClientSite* site = client_site_ ? client_site_.Get() : active_site;
    if (!site)
        return E_UNEXPECTED;
    // Activating after a Close makes the object run again, so a later Close saves and notifies
    // once more.
    running_ = true;
    // The in-place steps run only on the first activation; a later one only shows the control and
    // may raise it to UI active.
    if (!in_place_site_) {
        ComRef<IOleInPlaceSite> in_place;
        if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, in_place.Out())) || !in_place)
            return E_NOINTERFACE;
        // A site refuses with S_FALSE, so anything but S_OK fails here.
        if (in_place->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        HWND parent = nullptr;
        if (FAILED(in_place->GetWindow(&parent)) || !parent)
            return E_FAIL;
        // From here on the site counts the control as active, so each failure below must undo this
        // with OnInPlaceDeactivate.
        HRESULT hr = in_place->OnInPlaceActivate();
        if (FAILED(hr))
            return hr;
        ComRef<IOleInPlaceFrame> frame;
        ComRef<IOleInPlaceUIWindow> document;
        RECT position{}, clip{};
        OLEINPLACEFRAMEINFO frame_info{};
        frame_info.cb = sizeof frame_info;
        hr = in_place->GetWindowContext(frame.Put(), document.Put(), &position, &clip, &frame_info);
        if (SUCCEEDED(hr)) {
            // An active control shows: that is what a container that activates it asks for.
            control_.SetVisible(true);
            position_ = position;
            clip_ = clip;
            // A window that cannot be created throws; the exception is turned into E_FAIL so that
            // it does not cross the COM call and the site is still told to deactivate.
            try {
                window_ = std::make_unique<ControlWindow>(
                    parent, WindowRect(), clip_, control_.Visible(), control_.Enabled() && !ui_dead_,
                    ControlWindow::Handlers{
                        [this](HDC dc, const RECT& client) { DrawControl(control_, dc, client); },
                        [this](bool focused) { Focused(focused); }});
            } catch (const std::exception&) {
                hr = E_FAIL;
            }
        }
        // This runs when GetWindowContext or the window failed; none of the in-place members are
        // set, so the control stays inactive.
        if (FAILED(hr)) {
            in_place->OnInPlaceDeactivate();
            return hr;
        }
        // These are set only after every step has succeeded, so a set in_place_site_ means the
        // window exists.
        in_place_site_ = std::move(in_place);
        frame_ = std::move(frame);
        document_ = std::move(document);
        site->ShowObject();
    } else {
        // Already active in place: showing the control is enough, and OnShowChange brings the
        // window along.
        control_.SetVisible(true);
    }
    if (how == Activation::UserInterface && !ui_active_ && in_place_site_) {
        ui_active_ = true;
        in_place_site_->OnUIActivate();
        // The part's own pointer, with no reference added.
        auto* active = static_cast<IOleInPlaceActiveObject*>(Find(IID_IOleInPlaceActiveObject));
        // No menus or tool bars of its own: the frame and the document keep their space.
        if (frame_) {
            frame_->SetActiveObject(active, kActiveObjectName);
            frame_->SetBorderSpace(nullptr);
        }
        if (document_) {
            document_->SetActiveObject(active, kActiveObjectName);
            document_->SetBorderSpace(nullptr);
        }
        if (HWND window = Window())
            ::SetFocus(window);
    }
    return S_OK;
}

// Undoes the UI half of Activate, and returns S_OK when the control is not UI active. The flag is
// cleared before any call goes out, so a call back from the site finds the control already UI
// inactive.
HRESULT EmbeddedControl::DeactivateUserInterface()
{
    if (!ui_active_)
        return S_OK;
    const KeepAlive hold(identity_);
    ui_active_ = false;
    if (frame_)
        frame_->SetActiveObject(nullptr, nullptr);
    if (document_)
        document_->SetActiveObject(nullptr, nullptr);
    if (in_place_site_)
        in_place_site_->OnUIDeactivate(FALSE);
    return S_OK;
}

HRESULT EmbeddedControl::Deactivate()
{
    if (!in_place_site_)
        return S_OK;
    const KeepAlive hold(identity_);
    DeactivateUserInterface();
    window_.reset();
    // Taken out before the site hears of it, so that a call back finds the control inactive.
    ComRef<IOleInPlaceSite> site = std::move(in_place_site_);
    frame_.Reset();
    document_.Reset();
    site->OnInPlaceDeactivate();
    return S_OK;
}

// The in-place activation and the window stay; only the UI activation ends, and Visible turning
// false hides the window through OnShowChange.
HRESULT EmbeddedControl::Hide()
{
    const KeepAlive hold(identity_);
    DeactivateUserInterface();
    control_.SetVisible(false);
    return S_OK;
}

HRESULT EmbeddedControl::Close(DWORD save_option)
{
    if (!running_)
        return S_OK;
    const KeepAlive hold(identity_);
    // Cleared before the calls go out, so a Close reentered through SaveObject or SendOnClose
    // returns at once.
    running_ = false;
    // PROMPTSAVE is handled like SAVEIFDIRTY, with no prompt. Nothing is saved for NOSAVE, for
    // unchanged settings, or when there is no client site.
    if ((save_option == OLECLOSE_SAVEIFDIRTY || save_option == OLECLOSE_PROMPTSAVE) && dirty_ && client_site_)
        client_site_->SaveObject();
    Deactivate();
    // Only sinks registered through IOleObject::Advise hear of this; the holder is made at the
    // first such call, so with none nothing is sent.
    if (advise_holder_)
        advise_holder_->SendOnClose();
    return S_OK;
}

// The rectangles are stored even while inactive, but Activate replaces them with the site's window
// context.
HRESULT EmbeddedControl::SetObjectRects(const RECT* position, const RECT* clip)
{
    if (!position || !clip)
        return E_INVALIDARG;
    position_ = *position;
    clip_ = *clip;
    if (window_)
        window_->Place(WindowRect(), clip_);
    return S_OK;
}

HWND EmbeddedControl::Window() const
{
    return window_ ? window_->Handle() : nullptr;
}

HRESULT EmbeddedControl::AdviseHolder(IOleAdviseHolder** holder)
{
    if (!advise_holder_) {
        const HRESULT hr = ::CreateOleAdviseHolder(advise_holder_.Put());
        if (FAILED(hr))
            return hr;
    }
    *holder = advise_holder_.Get();
    (*holder)->AddRef();
    return S_OK;
}

// A new sink replaces the earlier one. With ADVF_ONLYONCE the sink is dropped before it is
// notified, so the first notice is its only one.
HRESULT EmbeddedControl::SetViewAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink)
{
    view_sink_ = ComRef<IAdviseSink>::Share(sink);
    view_aspects_ = aspects;
    view_flags_ = flags;
    if (view_sink_ && (flags & ADVF_PRIMEFIRST)) {
        // The container draws at once; a sink that wanted one notice has had it.
        ComRef<IAdviseSink> notified = ComRef<IAdviseSink>::Share(view_sink_.Get());
        if (flags & ADVF_ONLYONCE)
            view_sink_.Reset();
        notified->OnViewChange(DVASPECT_CONTENT, -1);
    }
    return S_OK;
}

void EmbeddedControl::GetViewAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) const
{
    if (aspects)
        *aspects = view_aspects_;
    if (flags)
        *flags = view_flags_;
    if (sink) {
        *sink = view_sink_.Get();
        if (*sink)
            (*sink)->AddRef();
    }
}

void EmbeddedControl::AmbientPropertyChanged(DISPID which)
{
    // DISPID_UNKNOWN means any property may have changed, so UIDead is read again then too; every
    // other property is ignored.
    if (which == DISPID_AMBIENT_UIDEAD || which == DISPID_UNKNOWN) {
        ui_dead_ = AmbientFlag(DISPID_AMBIENT_UIDEAD, false);
        FollowControl();
    }
}

// Example: 200 pixels wide at 96 per inch gives MulDiv(200, 2540, 96) = 5292 (5291.67 rounded); at
// 120 per inch it gives 4233.
SIZEL EmbeddedControl::Extent() const
{
    const ScreenResolution resolution = Resolution();
    return SIZEL{::MulDiv(control_.Width(), kHimetricPerInch, resolution.x),
                 ::MulDiv(control_.Height(), kHimetricPerInch, resolution.y)};
}

void EmbeddedControl::FollowControl()
{
    if (!window_)
        return;
    window_->Show(control_.Visible());
    // Input is blocked while the container reports UIDead, even when the control itself is
    // enabled.
    window_->Enable(control_.Enabled() && !ui_dead_);
}

// Any failure, whether no site, no IDispatch, no such property or a value that does not convert,
// gives the fallback.
bool EmbeddedControl::AmbientFlag(DISPID which, bool fallback) const
{
    if (!client_site_)
        return fallback;
    ComRef<IDispatch> ambient;
    if (FAILED(client_site_->QueryInterface(IID_IDispatch, ambient.Out())) || !ambient)
        return fallback;
    DISPPARAMS no_arguments{};
    VARIANT value;
    ::VariantInit(&value);
    bool flag = fallback;
    if (SUCCEEDED(ambient->Invoke(which, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &no_arguments, &value,
                                  nullptr, nullptr)) &&
        SUCCEEDED(::VariantChangeType(&value, &value, 0, VT_BOOL)))
        flag = value.boolVal != VARIANT_FALSE;
    ::VariantClear(&value);
    return flag;
}

RECT EmbeddedControl::WindowRect() const
{
    // The control keeps its own size; the container's rectangle gives the place.
    return RECT{position_.left, position_.top, position_.left + control_.Width(), position_.top + control_.Height()};
}

// Passes focus changes of the window to IOleControlSite::OnFocus; with no site, or a site without
// that interface, nobody is told.
void EmbeddedControl::Focused(bool focused)
{
    if (!client_site_)
        return;
    ComRef<IOleControlSite> control_site;
    if (SUCCEEDED(client_site_->QueryInterface(IID_IOleControlSite, control_site.Out())) && control_site)
        control_site->OnFocus(focused);
}

} // namespace tessel
