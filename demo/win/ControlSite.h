#pragma once
// A host's place for one ActiveX control on one of its windows (Windows): the sites the
// control talks to, made as the platform documents them: a client site with the
// ambient properties, an in-place site, a control site, an advise sink, and a frame.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>

#include <stdexcept>
#include <string>

namespace vistafold::host {

// A step of embedding that the control or the system refused, with its status.
class HostError : public std::runtime_error {
public:
    HostError(const std::string& what, HRESULT status);
    HRESULT Status() const { return status_; }

private:
    HRESULT status_;
};

class SiteObject;

class ControlSite {
public:
    // The class registered under `prog_id`; throws HostError when there is none.
    static CLSID ClassOf(const wchar_t* prog_id);

    // Creates the control in process, hands it this site before anything else (as a
    // control that asks for that expects; otherwise right after), and starts it new, or
    // from `stored_state` (its IPersistStreamInit stream). The control is placed at
    // `position` in the client area of `window` once it is activated. Throws HostError.
    ControlSite(HWND window, REFCLSID clsid, const RECT& position, IStream* stored_state = nullptr);
    // Lets the control go (Release).
    ~ControlSite();
    ControlSite(const ControlSite&) = delete;
    ControlSite& operator=(const ControlSite&) = delete;

    // The container's usual end: deactivated, closed without saving, advise connections
    // and the site taken back, the control released. Afterwards the control holds
    // nothing of the site, and the site nothing of the control; a second call does
    // nothing.
    void Release();

    // IOleObject::DoVerb at this site, in the window, at the position.
    HRESULT DoVerb(LONG verb);
    // IOleInPlaceObject::InPlaceDeactivate.
    HRESULT Deactivate();
    // IOleObject::Close.
    HRESULT Close(DWORD save_option);
    // A new position, and the part of the window the control may show itself in (the
    // whole client area when `clip` is null); an active control is told at once.
    HRESULT Move(const RECT& position, const RECT* clip = nullptr);
    // IViewObject::Draw of the control's content into `bounds` of `dc`.
    HRESULT Draw(HDC dc, const RECT& bounds);
    // Changes an ambient property the control reads from its site, and tells it.
    HRESULT SetAmbient(DISPID property, const VARIANT& value);

    // The control asked for an interface: a new reference, or the query's failure.
    HRESULT Query(REFIID riid, void** object) const;
    // The control's window while it is active in place (IOleInPlaceObject::GetWindow).
    HWND ControlWindow() const;
    RECT Position() const;

    // What the control has told its site.
    bool InPlaceActive() const;
    bool UIActive() const;
    bool Focused() const;
    // The frame's active object (IOleInPlaceFrame::SetActiveObject), as the control's
    // identity; null when there is none.
    bool ActiveObjectIs(IUnknown* object) const;
    int Saves() const;        // IOleClientSite::SaveObject, each kept as the stream below
    int CloseNotices() const; // IAdviseSink::OnClose
    int ViewChanges() const;  // IAdviseSink::OnViewChange
    // The state the control saved last through IOleClientSite::SaveObject (null before).
    IStream* SavedState() const;
    // References to the site's objects held by anyone but this host: by the control.
    ULONG ReferencesHeldByOthers() const;

private:
    SiteObject* site_;
};

} // namespace vistafold::host
