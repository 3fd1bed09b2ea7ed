/*
 * Hosts the control inside a child window of a form. The constructor registers a window class
 * once, creates the hidden wrapper window, gives an OLE control site a stream holding the form's
 * stored state, activates the control in place and wraps its IUnknown in a TVistafold. If any step
 * fails after the window exists, what was made is released in reverse order and the window is
 * destroyed before the exception goes on. The destructor keeps the same order: the control wrapper
 * first, then the site, then the window.
 */
#include "demo/win/VistafoldWindow.h"

#include "automation/Tessel_TLB.h"
#include "demo/win/ControlSite.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace vistafold::demo::win {
namespace {

constexpr wchar_t kWindowClass[] = L"TVistafold";

HINSTANCE ThisModule()
{
    return ::GetModuleHandleW(nullptr);
}

void RegisterWindowClass()
{
    // Registration runs once per process through the static's initializer, and if that throws, the
    // next call tries again. A class already registered counts as success.
    static const bool registered = [] {
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = ::DefWindowProcW;
        window_class.hInstance = ThisModule();
        window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        window_class.lpszClassName = kWindowClass;
        if (!::RegisterClassExW(&window_class) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            throw std::runtime_error("cannot register the control's window class: " + std::to_string(::GetLastError()));
        return true;
    }();
    (void)registered;
}

// Gives a COM reference back when it goes.
struct ReleaseReference {
    void operator()(IUnknown* object) const
    {
        if (object)
            object->Release();
    }
};
template <class Interface>
using Reference = std::unique_ptr<Interface, ReleaseReference>;

void Check(HRESULT status, const char* what)
{
    if (FAILED(status))
        throw EOleException(what, status);
}

// The form's stored state of the control, as the stream its persistence interface reads.
Reference<IStream> StoredStateStream()
{
    const std::string state = StoredControlState();
    IStream* created = nullptr;
    Check(::CreateStreamOnHGlobal(nullptr, TRUE, &created), "Making the control's stored state failed");
    Reference<IStream> stream(created);
    Check(stream->Write(state.data(), static_cast<ULONG>(state.size()), nullptr),
          "Making the control's stored state failed");
    // Write leaves the position after the last byte, so the stream goes back to the start for the
    // control's load to read the state from its first byte.
    const LARGE_INTEGER start{};
    Check(stream->Seek(start, STREAM_SEEK_SET, nullptr), "Making the control's stored state failed");
    return stream;
}

} // namespace

VistafoldWindow::VistafoldWindow(HWND parent, const RECT& bounds, int id)
{
    RegisterWindowClass();
    window_ = ::CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN, bounds.left, bounds.top,
                                bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ThisModule(), nullptr);
    if (!window_)
        throw std::runtime_error("cannot make the control's window: " + std::to_string(::GetLastError()));
    try {
        // The control fills the wrapper in the wrapper's own coordinates: bounds {10, 20, 110, 70}
        // give {0, 0, 100, 50}.
        const RECT inside{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
        try {
            // The stream is a temporary that lives to the end of this statement, so it stays open
            // while the site loads from it; the site's HostError becomes EOleException so callers
            // catch one exception type.
            site_ = std::make_unique<host::ControlSite>(window_, tessel::CLSID_Vistafold, inside,
                                                        StoredStateStream().get());
        } catch (const host::HostError& e) {
            throw EOleException(e.what(), e.Status());
        }
        Check(site_->DoVerb(OLEIVERB_INPLACEACTIVATE), "the control could not be activated in its window");
        IUnknown* identity = nullptr;
        Check(site_->Query(IID_IUnknown, reinterpret_cast<void**>(&identity)), "the control does not answer");
        const Reference<IUnknown> control(identity);
        control_ = std::make_unique<TVistafold>(control.get());
    } catch (...) {
        control_.reset();
        site_.reset();
        ::DestroyWindow(window_);
        throw;
    }
}

VistafoldWindow::~VistafoldWindow()
{
    control_.reset();
    site_.reset();
    // The wrapper is a child window, so destroying its parent first may already have destroyed it.
    if (::IsWindow(window_))
        ::DestroyWindow(window_);
}

HWND VistafoldWindow::ControlWindow() const
{
    return site_ ? site_->ControlWindow() : nullptr;
}

void VistafoldWindow::SetEnabled(bool enabled)
{
    ::EnableWindow(window_, enabled);
    control_->SetEnabled(enabled);
}

} // namespace vistafold::demo::win
