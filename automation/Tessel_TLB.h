#pragma once
// The declarations of the type library Tessel 1.0 (automation/Tessel.idl) for C++: the
// identifiers, the DISPIDs and the interfaces in the slot order of their virtual tables.
// Hosts include it too, to create the control and call it.
#include "platform/Com.h"

namespace tessel {

inline constexpr GUID LIBID_Tessel = {0x8ACCE3C8, 0xC4A7, 0x4DEE, {0xBA, 0xE8, 0x74, 0x0B, 0xDE, 0x0A, 0x2D, 0xF5}};
inline constexpr IID IID_IVistafold = {0x6B6D8A3C, 0xEDEA, 0x48AD, {0xAA, 0xA3, 0x35, 0x60, 0x86, 0x1E, 0x78, 0x9D}};
inline constexpr IID IID_IVistafold2 = {0x11B4535E, 0x313E, 0x451D, {0xBD, 0xDC, 0x40, 0xA3, 0x2F, 0x68, 0x9B, 0x4E}};
inline constexpr IID DIID_IVistafoldEvents = {0xFB2D34DC, 0x2E18, 0x45B0, {0x96, 0xE6, 0xDE, 0xDE, 0xAA, 0x66, 0x20, 0x26}};
inline constexpr IID DIID_IVistafoldProgress = {0x46453053, 0x2BDC, 0x42EA, {0x9C, 0xC1, 0x6A, 0x7D, 0xA6, 0x52, 0x28, 0x62}};
inline constexpr CLSID CLSID_Vistafold = {0x517E0281, 0xFF3C, 0x41FE, {0xB1, 0x5E, 0x6A, 0x59, 0x5D, 0xE7, 0xF6, 0x1E}};

inline constexpr WORD kTesselMajorVersion = 1;
inline constexpr WORD kTesselMinorVersion = 0;
inline constexpr const OLECHAR* kProgId = OLESTR("Tessel.Vistafold");

// DISPIDs of IVistafold's and IVistafold2's members; a property's get and put share one.
namespace dispid {
inline constexpr DISPID Open = 1;
inline constexpr DISPID Close = 2;
inline constexpr DISPID GetGalleryParameters = 3;
inline constexpr DISPID GetObjectParameters = 4;
inline constexpr DISPID GetFirst = 5;
inline constexpr DISPID GetNext = 6;
inline constexpr DISPID CreateFolder = 7;
inline constexpr DISPID DeleteObject = 8;
inline constexpr DISPID UploadFile = 9;
inline constexpr DISPID DownloadFile = 10;
inline constexpr DISPID GetFreeMemory = 11;
inline constexpr DISPID GetPhoneTime = 12;
inline constexpr DISPID IMEI = 13;
inline constexpr DISPID State = 14;
inline constexpr DISPID ObjectName = 15;
inline constexpr DISPID ObjectSize = 16;
inline constexpr DISPID ObjectCode = 17;
inline constexpr DISPID ObjectDate = 18;
inline constexpr DISPID IsDir = 19;
inline constexpr DISPID ComNumber = 20;
inline constexpr DISPID ConnectionMode = 21;
inline constexpr DISPID DoubleBuffered = 22;
inline constexpr DISPID VisibleDockClientCount = 23;
inline constexpr DISPID DrawTextBiDiModeFlagsReadingOnly = 25;
inline constexpr DISPID Enabled = -514;
inline constexpr DISPID IsRightToLeft = 27;
inline constexpr DISPID UseRightToLeftReading = 30;
inline constexpr DISPID UseRightToLeftScrollBar = 31;
inline constexpr DISPID Visible = 32;
inline constexpr DISPID Cursor = 33;
inline constexpr DISPID Cancel = 34;
inline constexpr DISPID LastErrorText = 35;
inline constexpr DISPID PortName = 36;
inline constexpr DISPID Model = 37;
inline constexpr DISPID BatteryLevel = 38;
inline constexpr DISPID SignalLevel = 39;
// IVistafoldProgress's one event.
inline constexpr DISPID Progress = 1;
} // namespace dispid

// Interfaces are freed by their own Release, never deleted through a pointer; the system's
// base interfaces have public non-virtual destructors.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The dual interface of the control. Booleans are VARIANT_TRUE (-1) or VARIANT_FALSE (0);
// dates are days since 30 December 1899; every member answers S_OK when the control's
// operation returned, whatever its result.
struct IVistafold : public IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Open(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGalleryParameters(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObjectParameters(LONG ObjectCode, VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFirst(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNext(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFolder(LONG FolderCode, BSTR FolderName, LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteObject(LONG ObjectCode, VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE UploadFile(LONG FolderCode, BSTR FilePath, BSTR FileName,
                                                 VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DownloadFile(LONG FileCode, BSTR FilePath, VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFreeMemory(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPhoneTime(DOUBLE* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IMEI(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_State(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ObjectName(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ObjectSize(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ObjectCode(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ObjectCode(LONG Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ObjectDate(DOUBLE* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsDir(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ComNumber(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ComNumber(LONG Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionMode(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ConnectionMode(LONG Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_DoubleBuffered(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DoubleBuffered(VARIANT_BOOL Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_VisibleDockClientCount(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DrawTextBiDiModeFlagsReadingOnly(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRightToLeft(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE UseRightToLeftReading(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE UseRightToLeftScrollBar(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Cursor(SHORT* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Cursor(SHORT Value) = 0;

protected:
    ~IVistafold() = default;
};

// What IVistafold lacks: ending the running transfer or walk, the reason of the last failure
// in words, a port named by its device path or COM name ("COM3") instead of its number (an
// empty PortName leaves the choice to ComNumber), and the connected phone's model and levels
// for a host's status bar.
struct IVistafold2 : public IVistafold {
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LastErrorText(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PortName(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PortName(BSTR Value) = 0;
    // What is known of the connected phone without asking it: its model ("6610"; empty
    // without a phone), and its battery and signal levels in percent, -1 while unknown.
    virtual HRESULT STDMETHODCALLTYPE get_Model(BSTR* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_BatteryLevel(LONG* Value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_SignalLevel(LONG* Value) = 0;

protected:
    ~IVistafold2() = default;
};

// The events of the control: a dispatch interface without members; no event is fired.
struct IVistafoldEvents : public IDispatch {
protected:
    ~IVistafoldEvents() = default;
};

// The progress of a running download or upload, called through IDispatch::Invoke with
// dispid::Progress and two VT_I4 arguments (in DISPPARAMS' reverse order: BytesTotal first,
// then BytesDone), at most ten times a second and once when the last byte has gone.
struct IVistafoldProgress : public IDispatch {
protected:
    ~IVistafoldProgress() = default;
};

#pragma GCC diagnostic pop

} // namespace tessel
