#pragma once
// The control placed in a container, on Windows: the state of its embedding (the
// container's sites, the window while it is active in place, the view's advise sink)
// and the steps its interfaces share. Each interface group is a part in a file of its
// own (OleObjectPart_win.cpp, ...) that forwards here; every part counts its references
// on the control object, so that the control stays one identity.
#include "automation/ComRef.h"
#include "automation/ControlWindow.h"
#include "automation/Embedding.h"

#include <memory>
#include <vector>

namespace tessel {

// The miscellaneous status of the control's content, as the class registers it:
// recompose on resize, can't link inside, inside out, activate when visible, and the
// client site set first.
inline constexpr DWORD kMiscStatus = 131473;

class EmbeddedControl;

// One interface group of the embedding.
class EmbeddingPart {
public:
    EmbeddingPart() = default;
    virtual ~EmbeddingPart() = default;
    EmbeddingPart(const EmbeddingPart&) = delete;
    EmbeddingPart& operator=(const EmbeddingPart&) = delete;

    // This part's interface for `riid`, without a reference added; null for another.
    virtual void* Find(REFIID riid) = 0;
};

// A part that implements `Interface`; its IUnknown is the control object's.
template <class Interface>
class PartOf : public Interface, public EmbeddingPart {
public:
    explicit PartOf(EmbeddedControl& owner) : owner_(owner) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

protected:
    EmbeddedControl& owner_;
};

class EmbeddedControl final : public Embedding {
public:
    explicit EmbeddedControl(const EmbeddedObject& object);
    // Lets everything of the container go without calling it: the control object is
    // being destroyed, and a container that still holds it has not been told to let go.
    ~EmbeddedControl() override;

    void* Find(REFIID riid) override;

    IUnknown& Identity() const { return identity_; }
    vistafold::TTesselVistafold& Control() const { return control_; }
    bool& Dirty() const { return dirty_; }

    // The container's client site; a new one ends an activation at the old one.
    void SetClientSite(IOleClientSite* site);
    IOleClientSite* ClientSite() const { return client_site_.Get(); }

    enum class Activation { InPlace, UserInterface };
    // Activates the control in place at the client site (or, before the container has
    // set one, at `active_site`), creating its window there and showing it; with
    // UserInterface it also takes the focus and becomes the frame's active object.
    HRESULT Activate(Activation how, IOleClientSite* active_site);
    HRESULT DeactivateUserInterface();
    // Destroys the window and tells the in-place site; nothing when not active.
    HRESULT Deactivate();
    // Hides the control where it is (OLEIVERB_HIDE): Visible becomes false.
    HRESULT Hide();
    // From running to loaded: saved through the client site when asked and changed,
    // deactivated, and the advise sinks told. Once more does nothing.
    HRESULT Close(DWORD save_option);
    HRESULT SetObjectRects(const RECT* position, const RECT* clip);
    // The control's window; null unless it is active in place.
    HWND Window() const;

    // The holder of the container's IAdviseSink connections, made at first use.
    HRESULT AdviseHolder(IOleAdviseHolder** holder);
    HRESULT SetViewAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink);
    void GetViewAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) const;

    // An ambient property of the client site changed (DISPID_UNKNOWN: any of them).
    void AmbientPropertyChanged(DISPID which);

    // The control's size in HIMETRIC at the screen's resolution, as containers lay it out.
    SIZEL Extent() const;

private:
    // The window follows Visible, Enabled and the container's UIDead.
    void FollowControl();
    bool AmbientFlag(DISPID which, bool fallback) const;
    RECT WindowRect() const;
    void Focused(bool focused);

    IUnknown& identity_;
    vistafold::TTesselVistafold& control_;
    bool& dirty_;
    std::vector<std::unique_ptr<EmbeddingPart>> parts_;

    ComRef<IOleClientSite> client_site_;
    bool running_ = true;     // an in-process object runs until it is closed
    bool ui_dead_ = false;    // the container's ambient UIDead: no input now

    // While active in place.
    ComRef<IOleInPlaceSite> in_place_site_;
    ComRef<IOleInPlaceFrame> frame_;
    ComRef<IOleInPlaceUIWindow> document_;
    std::unique_ptr<ControlWindow> window_;
    bool ui_active_ = false;
    RECT position_{};
    RECT clip_{};

    ComRef<IOleAdviseHolder> advise_holder_;
    ComRef<IAdviseSink> view_sink_;
    DWORD view_aspects_ = 0;
    DWORD view_flags_ = 0;
};

template <class Interface>
HRESULT STDMETHODCALLTYPE PartOf<Interface>::QueryInterface(REFIID riid, void** object)
{
    return owner_.Identity().QueryInterface(riid, object);
}

template <class Interface>
ULONG STDMETHODCALLTYPE PartOf<Interface>::AddRef()
{
    return owner_.Identity().AddRef();
}

template <class Interface>
ULONG STDMETHODCALLTYPE PartOf<Interface>::Release()
{
    return owner_.Identity().Release();
}

// The parts, one file each.
std::unique_ptr<EmbeddingPart> MakeOleObjectPart(EmbeddedControl& owner);
std::unique_ptr<EmbeddingPart> MakeInPlaceObjectPart(EmbeddedControl& owner);
std::unique_ptr<EmbeddingPart> MakeInPlaceActiveObjectPart(EmbeddedControl& owner);
std::unique_ptr<EmbeddingPart> MakeOleControlPart(EmbeddedControl& owner);
std::unique_ptr<EmbeddingPart> MakeViewObjectPart(EmbeddedControl& owner);
std::unique_ptr<EmbeddingPart> MakeClassInfoPart(EmbeddedControl& owner);
std::unique_ptr<EmbeddingPart> MakePropertyBagPart(EmbeddedControl& owner);

} // namespace tessel
