/*
 * Wraps the Vistafold COM control for the demo form. Methods go through the IVistafold interface,
 * properties through IDispatch::Invoke, and Cancel and the newer properties through IVistafold2.
 * Each interface is queried once, on its first use. Every failed call becomes an EOleException,
 * carrying the control's own description where it left one and otherwise "<what> failed with
 * status 0x…". A ProgressSink, advised at construction, passes the control's Progress events to
 * OnProgress until the wrapper's destructor cuts it off.
 */
#include "demo/Tessel_TLB.h"

#include "automation/ComRef.h"
#include "automation/Tessel_TLB.h"
#include "platform/com/ComObject.h"
#include "platform/TextEncoding.h"

#include <cstdio>

namespace vistafold::demo {

using tessel::ComRef;
using tessel::IVistafold;
using tessel::IVistafold2;
namespace dispid = tessel::dispid;

namespace {

// The text of a string the control handed out (OLECHAR is 16 bits wide on every system).
std::u16string WideText(const OLECHAR* text)
{
    // The length comes from the string's length prefix, so embedded zeros survive. A null string,
    // which COM treats as empty, gives an empty result.
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(const_cast<BSTR>(text)))
                : std::u16string();
}

// A string handed to the control, freed when the call is over.
class BStr {
public:
    explicit BStr(const std::u16string& text)
        : value_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size())))
    {
        // An empty text may legitimately come back as a null string, so only a null result for a
        // non-empty text counts as out of memory.
        if (!value_ && !text.empty())
            throw std::bad_alloc();
    }
    BStr() = default;
    ~BStr() { SysFreeString(value_); }
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BSTR Get() const { return value_; }
    // For out-parameters: the callee stores a newly allocated string here, and the destructor
    // frees it. The callers use it on a default-constructed BStr.
    BSTR* Out() { return &value_; }
    std::u16string Text() const { return WideText(value_); }

private:
    BSTR value_ = nullptr;
};

class Variant {
public:
    Variant() { VariantInit(&value_); }
    // VariantClear frees whatever the variant owns, such as a string a property getter returned.
    ~Variant() { VariantClear(&value_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* Get() { return &value_; }

private:
    VARIANT value_;
};

std::string StatusText(HRESULT status)
{
    char text[16];
    // For example, status E_NOINTERFACE prints as "0x80004002". Sixteen bytes hold "0x", eight
    // digits and the terminator.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

// The description the control left in the thread's error information; empty without one.
std::string ControlDescription()
{
    ComRef<IErrorInfo> info;
    std::u16string description;
    // GetErrorInfo returns S_FALSE when the thread has no error information. When it has some, it
    // hands that over and clears it, so the description can be read only once.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BStr text;
        if (SUCCEEDED(info->GetDescription(text.Out())))
            description = text.Text();
    }
    return Utf16ToUtf8(description);
}

// The control's description of the failure it just reported, if it left one.
std::string ErrorDescription(HRESULT status, const char* what)
{
    const std::string description = ControlDescription();
    if (description.empty())
        return std::string(what) + " failed with status " + StatusText(status);
    return description;
}

void Check(HRESULT status, const char* what)
{
    // Success codes such as S_FALSE pass; only failure codes throw.
    if (FAILED(status))
        throw EOleException(ErrorDescription(status, what), status);
}

bool IsTrue(VARIANT_BOOL value)
{
    // Any nonzero value counts as true, not only VARIANT_TRUE (-1).
    return value != VARIANT_FALSE;
}

} // namespace

std::string StoredControlState()
{
    // The control's tag, then ComNumber 0, ConnectionMode 0, Width 32 and Height 32, each a
    // 32-bit little-endian number. The form places the control itself at (152, 12).
    static const char kState[] = {'V', 'F', 'C', '1', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0, 0, 32, 0, 0, 0};
    // The explicit length keeps the zero bytes; the 20 bytes are the 4-byte tag and four 4-byte
    // numbers.
    return std::string(kState, sizeof kState);
}

// The host's end of the control's progress events: hands each to the wrapper's OnProgress,
// on the thread the control fires them on, which is the host's. Counted on its own, since
// the control holds it while the wrapper is advised; the wrapper's part is cut when the
// wrapper goes, so that a control that keeps it longer calls nothing that has gone.
class ProgressSink final
    : public com::ComObject<com::Implements<IDispatch, IID_IDispatch, tessel::DIID_IVistafoldProgress>> {
public:
    // The owner is not counted: the sink must not keep the wrapper alive, and Forget clears the
    // pointer when the wrapper goes.
    explicit ProgressSink(TVistafold& owner) : owner_(&owner) {}

    void Forget() { owner_ = nullptr; }

    // No type information is offered, so the control has to call Invoke with the Progress DISPID
    // directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    // Progress(BytesDone, BytesTotal), its arguments in Invoke's reverse order.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*,
                                     EXCEPINFO*, UINT*) override
    {
        if (member != dispid::Progress)
            return DISP_E_MEMBERNOTFOUND;
        // Invoke's arguments arrive last first: rgvarg[1] is BytesDone and rgvarg[0] is
        // BytesTotal.
        if (!parameters || parameters->cArgs != 2 || !parameters->rgvarg)
            return DISP_E_BADPARAMCOUNT;
        Variant done, total;
        // Each argument is converted to a 32-bit integer, so a short or a double argument is
        // accepted too. An argument that cannot be converted gives DISP_E_TYPEMISMATCH.
        if (FAILED(VariantChangeType(done.Get(), &parameters->rgvarg[1], 0, VT_I4)) ||
            FAILED(VariantChangeType(total.Get(), &parameters->rgvarg[0], 0, VT_I4)))
            return DISP_E_TYPEMISMATCH;
        // After Forget, or with no handler set, the event is acknowledged with S_OK and nothing is
        // called.
        if (owner_ && owner_->OnProgress) {
            // A host's handler throws into nothing that could take it: the control's wait.
            try {
                owner_->OnProgress(done.Get()->lVal, total.Get()->lVal);
            } catch (...) {
            }
        }
        return S_OK;
    }

private:
    TVistafold* owner_;
};

struct TVistafold::Com {
    ComRef<IDispatch> dispatch;              // kept from the creation on
    ComRef<IVistafold> FControlInterface;    // queried at the first method call
    ComRef<IVistafold2> second;              // queried at the first IVistafold2 call
    // The progress connection, when the control offers one.
    ComRef<IConnectionPoint> progress_point;
    ComRef<ProgressSink> progress_sink;
    DWORD progress_cookie = 0;

    // A query that succeeds but returns no pointer is reported as E_NOINTERFACE.
    IVistafold2* SecondInterface()
    {
        if (!second) {
            const HRESULT status = dispatch->QueryInterface(tessel::IID_IVistafold2, second.Out());
            if (FAILED(status) || !second)
                throw EOleException("the control does not offer the IVistafold2 interface",
                                    FAILED(status) ? status : E_NOINTERFACE);
        }
        return second.Get();
    }

    // Hands the control a sink for its progress events; a control without them gets none.
    void AdviseProgress(TVistafold& owner)
    {
        ComRef<IConnectionPointContainer> container;
        // Each missing piece ends the setup quietly; the wrapper then simply gets no progress
        // events.
        if (FAILED(dispatch->QueryInterface(IID_IConnectionPointContainer, container.Out())) || !container)
            return;
        if (FAILED(container->FindConnectionPoint(tessel::DIID_IVistafoldProgress, progress_point.Put())) ||
            !progress_point)
            return;
        *progress_sink.Put() = new ProgressSink(owner);
        // If Advise fails, the connection point is dropped and the cookie stays 0, so
        // UnadviseProgress only has to call Forget on the sink.
        if (FAILED(progress_point->Advise(progress_sink.Get(), &progress_cookie))) {
            progress_point.Reset();
            progress_cookie = 0;
        }
    }

    void UnadviseProgress()
    {
        // Forget comes first, so an event the control fires during or after Unadvise finds no
        // owner to call.
        if (progress_sink)
            progress_sink->Forget();
        if (progress_point && progress_cookie != 0)
            progress_point->Unadvise(progress_cookie);
        progress_cookie = 0;
        progress_point.Reset();
    }

    // Counts each query attempt in `queries`: one after a success, and one more on every call
    // while the query keeps failing.
    IVistafold* ControlInterface(int& queries)
    {
        if (!FControlInterface) {
            ++queries;
            const HRESULT status = dispatch->QueryInterface(tessel::IID_IVistafold, FControlInterface.Out());
            if (FAILED(status) || !FControlInterface)
                throw EOleException("the control does not offer the IVistafold interface", FAILED(status) ? status : E_NOINTERFACE);
        }
        return FControlInterface.Get();
    }

    void Invoke(DISPID member, WORD flags, VARIANT* argument, VARIANT* result, const char* what)
    {
        DISPID named_put = DISPID_PROPERTYPUT;
        // A property put must name its single argument DISPID_PROPERTYPUT, or IDispatch rejects
        // the call; a get passes no arguments.
        DISPPARAMS parameters{argument, argument ? &named_put : nullptr, argument ? 1u : 0u, argument ? 1u : 0u};
        EXCEPINFO exception{};
        UINT bad_argument = 0;
        const HRESULT status =
            dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result, &exception, &bad_argument);
        // The description is copied before the exception's strings are freed. The three frees are
        // harmless when the control filled none of them.
        const std::u16string description = WideText(exception.bstrDescription);
        SysFreeString(exception.bstrSource);
        SysFreeString(exception.bstrDescription);
        SysFreeString(exception.bstrHelpFile);
        if (FAILED(status)) {
            if (!description.empty())
                throw EOleException(Utf16ToUtf8(description), exception.scode ? exception.scode : status);
            throw EOleException(ErrorDescription(status, what), status);
        }
    }

    VARIANT Get(DISPID member, VARTYPE type, const char* what, Variant& holder)
    {
        Invoke(member, DISPATCH_PROPERTYGET, nullptr, holder.Get(), what);
        // A different type is converted in place: for example, a State returned as a 2-byte
        // integer becomes a 4-byte one, and anything that cannot be converted throws.
        if (holder.Get()->vt != type) {
            const HRESULT status = VariantChangeType(holder.Get(), holder.Get(), 0, type);
            Check(status, what);
        }
        // This is a shallow copy, so a string in it still belongs to `holder` and is valid only
        // while the caller keeps `holder`.
        return *holder.Get();
    }

    void Put(DISPID member, VARIANT value, const char* what) { Invoke(member, DISPATCH_PROPERTYPUT, &value, nullptr, what); }
};

TVistafold::TVistafold() : com_(std::make_unique<Com>())
{
    // Advising comes last in the constructor, so a throw from any earlier step leaves no sink
    // registered with the control.
    Check(CoCreateInstance(tessel::CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, com_->dispatch.Out()),
          "Creating the Vistafold control");

    ComRef<IPersistStreamInit> persist;
    // Loading the stored state from the stream sets the control's initial properties; a control
    // without IPersistStreamInit keeps its own defaults.
    if (SUCCEEDED(com_->dispatch->QueryInterface(IID_IPersistStreamInit, persist.Out())) && persist) {
        ComRef<IStream> stream;
        // The second argument lets the stream free its memory when it is released.
        Check(CreateStreamOnHGlobal(nullptr, 1, stream.Put()), "Making the control's stored state");
        const std::string state = StoredControlState();
        ULONG written = 0;
        Check(stream->Write(state.data(), static_cast<ULONG>(state.size()), &written),
              "Making the control's stored state");
        LARGE_INTEGER start{};
        // Write leaves the position at the end, and Load reads from the current position, so the
        // stream is rewound first.
        Check(stream->Seek(start, STREAM_SEEK_SET, nullptr), "Making the control's stored state");
        Check(persist->Load(stream.Get()), "Loading the control's stored state");
    }
    com_->AdviseProgress(*this);
}

// An existing control is taken as it is: no state is loaded, and only the progress sink is added.
// A null control throws E_POINTER.
TVistafold::TVistafold(IUnknown* control) : com_(std::make_unique<Com>())
{
    if (!control)
        throw EOleException("there is no control to wrap", E_POINTER);
    Check(control->QueryInterface(IID_IDispatch, com_->dispatch.Out()), "Asking the control for IDispatch");
    com_->AdviseProgress(*this);
}

TVistafold::~TVistafold()
{
    com_->UnadviseProgress();
}

bool TVistafold::Open()
{
    VARIANT_BOOL result = VARIANT_FALSE;
    open_failure_.clear();
    // A false result is not an exception. The reason the control left in the thread's error
    // information is kept instead, and it is cleared first so that a stale reason cannot outlive a
    // later success.
    const HRESULT status = com_->ControlInterface(interface_queries_)->Open(&result);
    Check(status, "Open");
    if (!IsTrue(result))
        open_failure_ = ControlDescription();
    return IsTrue(result);
}

void TVistafold::Close()
{
    Check(com_->ControlInterface(interface_queries_)->Close(), "Close");
}

bool TVistafold::GetGalleryParameters()
{
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->GetGalleryParameters(&result), "GetGalleryParameters");
    return IsTrue(result);
}

bool TVistafold::GetObjectParameters(std::int32_t object_code)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->GetObjectParameters(object_code, &result), "GetObjectParameters");
    return IsTrue(result);
}

bool TVistafold::GetFirst()
{
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->GetFirst(&result), "GetFirst");
    return IsTrue(result);
}

bool TVistafold::GetNext()
{
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->GetNext(&result), "GetNext");
    return IsTrue(result);
}

std::int32_t TVistafold::CreateFolder(std::int32_t folder_code, const std::u16string& folder_name)
{
    // The BStr arguments live until the call returns, and their destructors free them even when
    // Check throws.
    BStr name(folder_name);
    LONG result = 0;
    Check(com_->ControlInterface(interface_queries_)->CreateFolder(folder_code, name.Get(), &result), "CreateFolder");
    return result;
}

bool TVistafold::DeleteObject(std::int32_t object_code)
{
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->DeleteObject(object_code, &result), "DeleteObject");
    return IsTrue(result);
}

bool TVistafold::UploadFile(std::int32_t folder_code, const std::u16string& file_path, const std::u16string& file_name)
{
    BStr path(file_path);
    BStr name(file_name);
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->UploadFile(folder_code, path.Get(), name.Get(), &result),
          "UploadFile");
    return IsTrue(result);
}

bool TVistafold::DownloadFile(std::int32_t file_code, const std::u16string& file_path)
{
    BStr path(file_path);
    VARIANT_BOOL result = VARIANT_FALSE;
    Check(com_->ControlInterface(interface_queries_)->DownloadFile(file_code, path.Get(), &result), "DownloadFile");
    return IsTrue(result);
}

std::int32_t TVistafold::GetFreeMemory()
{
    LONG result = 0;
    Check(com_->ControlInterface(interface_queries_)->GetFreeMemory(&result), "GetFreeMemory");
    return result;
}

namespace {

// These variants own no memory, so they can be passed by value to Put without clearing.
VARIANT LongValue(std::int32_t value)
{
    VARIANT variant{};
    variant.vt = VT_I4;
    variant.lVal = value;
    return variant;
}

VARIANT ShortValue(std::int16_t value)
{
    VARIANT variant{};
    variant.vt = VT_I2;
    variant.iVal = value;
    return variant;
}

VARIANT BoolValue(bool value)
{
    VARIANT variant{};
    variant.vt = VT_BOOL;
    variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return variant;
}

} // namespace

std::int32_t TVistafold::ComNumber()
{
    Variant holder;
    // Each property getter keeps its own holder, which clears the returned variant when the getter
    // ends.
    return com_->Get(dispid::ComNumber, VT_I4, "Reading ComNumber", holder).lVal;
}

void TVistafold::SetComNumber(std::int32_t value)
{
    com_->Put(dispid::ComNumber, LongValue(value), "Writing ComNumber");
}

std::int32_t TVistafold::ConnectionMode()
{
    Variant holder;
    return com_->Get(dispid::ConnectionMode, VT_I4, "Reading ConnectionMode", holder).lVal;
}

void TVistafold::SetConnectionMode(std::int32_t value)
{
    com_->Put(dispid::ConnectionMode, LongValue(value), "Writing ConnectionMode");
}

std::int16_t TVistafold::Cursor()
{
    Variant holder;
    return com_->Get(dispid::Cursor, VT_I2, "Reading Cursor", holder).iVal;
}

void TVistafold::SetCursor(std::int16_t value)
{
    com_->Put(dispid::Cursor, ShortValue(value), "Writing Cursor");
}

std::int32_t TVistafold::State()
{
    Variant holder;
    return com_->Get(dispid::State, VT_I4, "Reading State", holder).lVal;
}

std::u16string TVistafold::IMEI()
{
    Variant holder;
    // WideText copies the string while `holder` still owns it, before it is freed.
    const VARIANT value = com_->Get(dispid::IMEI, VT_BSTR, "Reading IMEI", holder);
    return WideText(value.bstrVal);
}

std::u16string TVistafold::ObjectName()
{
    Variant holder;
    const VARIANT value = com_->Get(dispid::ObjectName, VT_BSTR, "Reading ObjectName", holder);
    return WideText(value.bstrVal);
}

std::int32_t TVistafold::ObjectSize()
{
    Variant holder;
    return com_->Get(dispid::ObjectSize, VT_I4, "Reading ObjectSize", holder).lVal;
}

std::int32_t TVistafold::ObjectCode()
{
    Variant holder;
    return com_->Get(dispid::ObjectCode, VT_I4, "Reading ObjectCode", holder).lVal;
}

void TVistafold::SetObjectCode(std::int32_t value)
{
    com_->Put(dispid::ObjectCode, LongValue(value), "Writing ObjectCode");
}

platform::DateTime TVistafold::ObjectDate()
{
    Variant holder;
    // The date arrives as a double; a variant of any other type is converted to one first.
    return com_->Get(dispid::ObjectDate, VT_R8, "Reading ObjectDate", holder).dblVal;
}

bool TVistafold::IsDir()
{
    Variant holder;
    return IsTrue(com_->Get(dispid::IsDir, VT_BOOL, "Reading IsDir", holder).boolVal);
}

bool TVistafold::Visible()
{
    Variant holder;
    return IsTrue(com_->Get(dispid::Visible, VT_BOOL, "Reading Visible", holder).boolVal);
}

void TVistafold::SetVisible(bool value)
{
    com_->Put(dispid::Visible, BoolValue(value), "Writing Visible");
}

bool TVistafold::Enabled()
{
    Variant holder;
    return IsTrue(com_->Get(dispid::Enabled, VT_BOOL, "Reading Enabled", holder).boolVal);
}

void TVistafold::SetEnabled(bool value)
{
    com_->Put(dispid::Enabled, BoolValue(value), "Writing Enabled");
}

void TVistafold::Cancel()
{
    // A control without IVistafold2 makes this call, like the other IVistafold2 calls, throw
    // EOleException.
    Check(com_->SecondInterface()->Cancel(), "Cancel");
}

std::u16string TVistafold::LastErrorText()
{
    BStr text;
    Check(com_->SecondInterface()->get_LastErrorText(text.Out()), "Reading LastErrorText");
    return text.Text();
}

std::u16string TVistafold::PortName()
{
    BStr text;
    Check(com_->SecondInterface()->get_PortName(text.Out()), "Reading PortName");
    return text.Text();
}

void TVistafold::SetPortName(const std::u16string& value)
{
    BStr text(value);
    Check(com_->SecondInterface()->put_PortName(text.Get()), "Writing PortName");
}

std::u16string TVistafold::Model()
{
    BStr text;
    Check(com_->SecondInterface()->get_Model(text.Out()), "Reading Model");
    return text.Text();
}

std::int32_t TVistafold::BatteryLevel()
{
    // Starts at -1, so a call that reports success without writing the level returns -1.
    LONG level = -1;
    Check(com_->SecondInterface()->get_BatteryLevel(&level), "Reading BatteryLevel");
    return level;
}

std::int32_t TVistafold::SignalLevel()
{
    LONG level = -1;
    Check(com_->SecondInterface()->get_SignalLevel(&level), "Reading SignalLevel");
    return level;
}

} // namespace vistafold::demo
