// A control library that refuses everything: every member of IVistafold fails with its
// error described, and every dispatch call fails with an exception. The wrapper test
// registers it under the class of Vistafold, so the wrapper loads it as it would the real
// library; the real control only ever fails where no wrapper method reaches.
#include "automation/Tessel_TLB.h"
#include "platform/com/ComObject.h"

#include <atomic>
#include <string>

namespace {

using tessel::IVistafold;

// Every refusal carries this status, both from the IVistafold methods and from Invoke's exception,
// which is why the wrapper test expects E_FAIL in every case.
constexpr HRESULT kRefused = E_FAIL;

// Leaves the description for GetErrorInfo and answers the failure.
HRESULT Refuse(const char16_t* member)
{
    // If the error object cannot be made, no description is left behind, but the caller still gets
    // kRefused.
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        // The description is "the phone refused " followed by the member's name, and WrapperTest
        // compares its exception text with exactly this string.
        std::u16string text = std::u16string(u"the phone refused ") + member;
        create->SetDescription(text.data());
        IErrorInfo* info = nullptr;
        // The IErrorInfo view of the same object is what SetErrorInfo takes; SetErrorInfo keeps
        // its own reference, so both local references are released afterwards.
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return kRefused;
}

// Counts the RefusingControl objects alive: the constructor raises it, the destructor lowers it,
// and DllCanUnloadNow reads it.
std::atomic<int> live_objects{0};

// Lists IVistafold, reachable as IDispatch and by its own IID, and no IVistafold2, so the
// wrapper's members of that second interface cannot reach it.
class RefusingControl final
    : public vistafold::com::ComObject<vistafold::com::Implements<IVistafold, IID_IDispatch, tessel::IID_IVistafold>> {
public:
    RefusingControl() { ++live_objects; }

    // Reports that no type information exists, so a dispatch caller cannot look names up through a
    // type library.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Every name is unknown, so a dispatch caller must already hold the DISPID it wants.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    // Every dispatch call fails with DISP_E_EXCEPTION, whatever the DISPID or flags. This is where
    // the wrapper's property reads and writes land, which is why those cases expect "the property
    // is locked" and E_FAIL from the scode.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO* exception,
                                     UINT*) override
    {
        if (exception) {
            *exception = EXCEPINFO{};
            exception->bstrDescription = SysAllocString(u"the property is locked");
            exception->scode = kRefused;
        }
        return DISP_E_EXCEPTION;
    }

    // Each vtable method goes through Refuse with its own name and leaves its out parameter unset.
    HRESULT STDMETHODCALLTYPE Open(VARIANT_BOOL*) override { return Refuse(u"Open"); }
    HRESULT STDMETHODCALLTYPE Close() override { return Refuse(u"Close"); }
    HRESULT STDMETHODCALLTYPE GetGalleryParameters(VARIANT_BOOL*) override { return Refuse(u"GetGalleryParameters"); }
    HRESULT STDMETHODCALLTYPE GetObjectParameters(LONG, VARIANT_BOOL*) override { return Refuse(u"GetObjectParameters"); }
    HRESULT STDMETHODCALLTYPE GetFirst(VARIANT_BOOL*) override { return Refuse(u"GetFirst"); }
    HRESULT STDMETHODCALLTYPE GetNext(VARIANT_BOOL*) override { return Refuse(u"GetNext"); }
    HRESULT STDMETHODCALLTYPE CreateFolder(LONG, BSTR, LONG*) override { return Refuse(u"CreateFolder"); }
    HRESULT STDMETHODCALLTYPE DeleteObject(LONG, VARIANT_BOOL*) override { return Refuse(u"DeleteObject"); }
    HRESULT STDMETHODCALLTYPE UploadFile(LONG, BSTR, BSTR, VARIANT_BOOL*) override { return Refuse(u"UploadFile"); }
    HRESULT STDMETHODCALLTYPE DownloadFile(LONG, BSTR, VARIANT_BOOL*) override { return Refuse(u"DownloadFile"); }
    HRESULT STDMETHODCALLTYPE GetFreeMemory(LONG*) override { return Refuse(u"GetFreeMemory"); }
    HRESULT STDMETHODCALLTYPE GetPhoneTime(DOUBLE*) override { return Refuse(u"GetPhoneTime"); }
    // Property accessors pass the property's name without a get_ or put_ prefix, so a read and a
    // write of the same property give the same description.
    HRESULT STDMETHODCALLTYPE get_IMEI(BSTR*) override { return Refuse(u"IMEI"); }
    HRESULT STDMETHODCALLTYPE get_State(LONG*) override { return Refuse(u"State"); }
    HRESULT STDMETHODCALLTYPE get_ObjectName(BSTR*) override { return Refuse(u"ObjectName"); }
    HRESULT STDMETHODCALLTYPE get_ObjectSize(LONG*) override { return Refuse(u"ObjectSize"); }
    HRESULT STDMETHODCALLTYPE get_ObjectCode(LONG*) override { return Refuse(u"ObjectCode"); }
    HRESULT STDMETHODCALLTYPE put_ObjectCode(LONG) override { return Refuse(u"ObjectCode"); }
    HRESULT STDMETHODCALLTYPE get_ObjectDate(DOUBLE*) override { return Refuse(u"ObjectDate"); }
    HRESULT STDMETHODCALLTYPE get_IsDir(VARIANT_BOOL*) override { return Refuse(u"IsDir"); }
    HRESULT STDMETHODCALLTYPE get_ComNumber(LONG*) override { return Refuse(u"ComNumber"); }
    HRESULT STDMETHODCALLTYPE put_ComNumber(LONG) override { return Refuse(u"ComNumber"); }
    HRESULT STDMETHODCALLTYPE get_ConnectionMode(LONG*) override { return Refuse(u"ConnectionMode"); }
    HRESULT STDMETHODCALLTYPE put_ConnectionMode(LONG) override { return Refuse(u"ConnectionMode"); }
    HRESULT STDMETHODCALLTYPE get_DoubleBuffered(VARIANT_BOOL*) override { return Refuse(u"DoubleBuffered"); }
    HRESULT STDMETHODCALLTYPE put_DoubleBuffered(VARIANT_BOOL) override { return Refuse(u"DoubleBuffered"); }
    HRESULT STDMETHODCALLTYPE get_VisibleDockClientCount(LONG*) override { return Refuse(u"VisibleDockClientCount"); }
    // This method reports itself as "DrawText", not by its full name.
    HRESULT STDMETHODCALLTYPE DrawTextBiDiModeFlagsReadingOnly(LONG*) override { return Refuse(u"DrawText"); }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL*) override { return Refuse(u"Enabled"); }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return Refuse(u"Enabled"); }
    HRESULT STDMETHODCALLTYPE IsRightToLeft(VARIANT_BOOL*) override { return Refuse(u"IsRightToLeft"); }
    HRESULT STDMETHODCALLTYPE UseRightToLeftReading(VARIANT_BOOL*) override { return Refuse(u"UseRightToLeftReading"); }
    HRESULT STDMETHODCALLTYPE UseRightToLeftScrollBar(VARIANT_BOOL*) override
    {
        return Refuse(u"UseRightToLeftScrollBar");
    }
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL*) override { return Refuse(u"Visible"); }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) override { return Refuse(u"Visible"); }
    HRESULT STDMETHODCALLTYPE get_Cursor(SHORT*) override { return Refuse(u"Cursor"); }
    HRESULT STDMETHODCALLTYPE put_Cursor(SHORT) override { return Refuse(u"Cursor"); }

private:
    // The destructor is private, so the object ends through its reference count and is never
    // deleted directly; it takes itself off live_objects.
    ~RefusingControl() override { --live_objects; }
};

// One global instance serves every request. AddRef and Release return fixed counts and never
// delete it, because it lives as a global for as long as the library is loaded.
class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        // Only IUnknown and IClassFactory are answered; any other IID clears the out pointer.
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        // Aggregation is refused: a control with an outer object is never made.
        if (outer)
            return E_NOINTERFACE;
        // QueryInterface comes before Release, so the object stays alive while the caller's
        // reference is taken.
        auto* control = new RefusingControl();
        const HRESULT status = control->QueryInterface(riid, object);
        control->Release();
        return status;
    }
    // Locks are accepted and ignored; whether the library may unload depends on live_objects
    // alone.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

} // namespace

COM_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* object)
{
    // Only the Vistafold class is served. RegisterClassLibrary points that class at this library,
    // so the wrapper loads it in place of the real one.
    if (rclsid != tessel::CLSID_Vistafold)
        return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, object);
}

COM_EXPORT HRESULT DllCanUnloadNow()
{
    // Answers S_FALSE while any RefusingControl is alive, so the library is not unloaded under an
    // object.
    return live_objects.load() == 0 ? S_OK : S_FALSE;
}
