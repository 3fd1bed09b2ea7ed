#include "demo/win/VistafoldWindow.h"

#include "automation/Tessel_TLB.h"
#include "demo/win/ControlSite.h"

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

// The form's stored state of the control, as the stream its persistence interface reads.
IStream* StoredStateStream()
{
    const std::string state = StoredControlState();
    IStream* stream = nullptr;
    HRESULT status = ::CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(status))
        status = stream->Write(state.data(), static_cast<ULONG>(state.size()), nullptr);
    const LARGE_INTEGER start{};
    if (SUCCEEDED(status))
        status = stream->Seek(start, STREAM_SEEK_SET, nullptr);
    if (FAILED(status)) {
        if (stream)
            stream->Release();
        throw EOleException("Making the control's stored state failed", status);
    }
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
        IStream* stored_state = StoredStateStream();
        const RECT inside{0, 0, bounds.right - bounds.left, bounds.bottom - bounds.top};
        try {
            site_ = std::make_unique<host::ControlSite>(window_, tessel::CLSID_Vistafold, inside, stored_state);
        } catch (const host::HostError& e) {
            stored_state->Release();
            throw EOleException(e.what(), e.Status());
        }
        stored_state->Release();
        const HRESULT activated = site_->DoVerb(OLEIVERB_INPLACEACTIVATE);
        if (FAILED(activated))
            throw EOleException("the control could not be activated in its window", activated);
        IUnknown* unknown = nullptr;
        const HRESULT queried = site_->Query(IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (FAILED(queried))
            throw EOleException("the control does not answer", queried);
        try {
            control_ = std::make_unique<TVistafold>(unknown);
        } catch (...) {
            unknown->Release();
            throw;
        }
        unknown->Release();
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
