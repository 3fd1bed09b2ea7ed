#include "automation/VistafoldImpl.h"

#include "automation/ComErrors.h"
#include "automation/DispatchTable.h"
#include "automation/Embedding.h"
#include "automation/ServerPlatform.h"
#include "control/VistafoldComp.h"
#include "pictures/NokiaGraphic.h"
#include "platform/MessageLoop.h"
#include "platform/TextEncoding.h"
#include "platform/com/ComObject.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessel {
namespace {

using vistafold::TTesselVistafold;

// Live control objects and server locks (factory references count as locks): the
// library may be unloaded when both are gone.
std::atomic<long> live_objects{0};
std::atomic<long> server_locks{0};

const OLECHAR* Ole(const std::u16string& text)
{
    return reinterpret_cast<const OLECHAR*>(text.c_str());
}

// A count for an event's argument; a file is never near 2 GB, but a count stays a count.
VARIANT LongArgument(std::uint64_t value)
{
    VARIANT argument;
    VariantInit(&argument);
    argument.vt = VT_I4;
    argument.lVal = static_cast<LONG>(std::min<std::uint64_t>(value, std::numeric_limits<LONG>::max()));
    return argument;
}

VARIANT_BOOL AsVariantBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The state a host keeps for the control: a tag, then ComNumber, ConnectionMode, Width
// and Height as 32-bit little-endian numbers.
constexpr char kStateTag[4] = {'V', 'F', 'C', '1'};
constexpr ULONG kStateSize = 4 + 4 * 4;

void PutInt(BYTE* at, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<BYTE>(bits >> (8 * i));
}

std::int32_t GetInt(const BYTE* at)
{
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return static_cast<std::int32_t>(bits);
}

// The thread that created an object: an apartment object is called on it alone.
class Apartment {
public:
    bool IsCurrent() const { return std::this_thread::get_id() == thread_; }

private:
    std::thread::id thread_ = std::this_thread::get_id();
};

// How a host's call enters the control object (IUnknown's members excepted, which any
// thread may call). From another thread it is refused with RPC_E_WRONG_THREAD, as a call
// to an apartment object without a proxy would be. On its own thread the object is held
// for the length of the call: members wait for the phone and run the host's events
// meanwhile, and a host may release its last reference from one of them. Nothing the
// body lets out leaves the call.
template <class Body>
HRESULT EnterCall(const Apartment& apartment, IUnknown& object, Body&& body) noexcept
{
    if (!apartment.IsCurrent())
        return RPC_E_WRONG_THREAD;
    object.AddRef();
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = body();
    } catch (...) {
    }
    object.Release();
    return hr;
}

// A connection point of the control: where a host hands in its sink for one outgoing
// interface. It lives inside the control and shares its reference count. Every connection
// has a cookie of its own, so that a holder of an old one cannot end the next client's.
class SinkConnectionPoint final : public IConnectionPoint {
public:
    // `most_sinks` 0: no limit.
    SinkConnectionPoint(IConnectionPointContainer& owner, const Apartment& apartment, const IID& iid,
                        std::size_t most_sinks)
        : owner_(owner), apartment_(apartment), iid_(iid), most_sinks_(most_sinks)
    {
    }
    ~SinkConnectionPoint() { Disconnect(); }
    SinkConnectionPoint(const SinkConnectionPoint&) = delete;
    SinkConnectionPoint& operator=(const SinkConnectionPoint&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
            *object = static_cast<IConnectionPoint*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_.AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_.Release(); }

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override
    {
        return EnterCall(apartment_, owner_, [&] {
            if (!iid)
                return E_POINTER;
            *iid = iid_;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override
    {
        return EnterCall(apartment_, owner_, [&] {
            if (!container)
                return E_POINTER;
            *container = &owner_;
            owner_.AddRef();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override
    {
        return EnterCall(apartment_, owner_, [&] {
            if (!sink || !cookie)
                return E_POINTER;
            *cookie = 0;
            if (most_sinks_ != 0 && sinks_.size() >= most_sinks_)
                return CONNECT_E_ADVISELIMIT;
            void* events = nullptr;
            if (FAILED(sink->QueryInterface(iid_, &events)) && FAILED(sink->QueryInterface(IID_IDispatch, &events)))
                return CONNECT_E_CANNOTCONNECT;
            try {
                sinks_.push_back({next_cookie_, static_cast<IDispatch*>(events)});
            } catch (...) {
                static_cast<IDispatch*>(events)->Release();
                return E_OUTOFMEMORY;
            }
            *cookie = next_cookie_++;
            if (next_cookie_ == 0)
                next_cookie_ = 1;  // 0 is no cookie
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override
    {
        return EnterCall(apartment_, owner_, [&] {
            const auto found = std::find_if(sinks_.begin(), sinks_.end(),
                                            [cookie](const Connection& connection) { return connection.cookie == cookie; });
            if (cookie == 0 || found == sinks_.end())
                return CONNECT_E_NOCONNECTION;
            IDispatch* sink = found->sink;
            sinks_.erase(found);
            sink->Release();  // last: a sink's release may reach back in
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override
    {
        return EnterCall(apartment_, owner_, [&] {
            if (connections)
                *connections = nullptr;
            return E_NOTIMPL;  // optional for a connection point
        });
    }

    // Lets go of every sink. A sink's release may reach back (to unadvise): each is out of
    // the list before it is released.
    void Disconnect()
    {
        while (!sinks_.empty()) {
            IDispatch* sink = sinks_.back().sink;
            sinks_.pop_back();
            sink->Release();
        }
    }

    // Calls `member` of every sink with `arguments` (in Invoke's reverse order). The sinks
    // are held for the round, so that one that unadvises itself or another meanwhile is
    // still there to be called or released; what they answer does not matter here.
    void Fire(DISPID member, std::vector<VARIANT> arguments)
    {
        std::vector<IDispatch*> sinks;
        sinks.reserve(sinks_.size());
        for (const Connection& connection : sinks_) {
            connection.sink->AddRef();
            sinks.push_back(connection.sink);
        }
        for (IDispatch* sink : sinks) {
            DISPPARAMS parameters{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
            sink->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, nullptr, nullptr,
                         nullptr);
        }
        for (IDispatch* sink : sinks)
            sink->Release();
    }

private:
    struct Connection {
        DWORD cookie;
        IDispatch* sink;  // a reference of its own
    };

    IConnectionPointContainer& owner_;
    const Apartment& apartment_;
    const IID iid_;
    const std::size_t most_sinks_;
    std::vector<Connection> sinks_;
    DWORD next_cookie_ = 1;
};

// The connection points of the control, for hosts that look for them by enumeration. The
// enumeration holds the control through them.
class ConnectionPointEnumerator final
    : public vistafold::com::ComObject<vistafold::com::Implements<IEnumConnectionPoints, IID_IEnumConnectionPoints>> {
public:
    static constexpr ULONG kPoints = 2;

    ConnectionPointEnumerator(const std::array<IConnectionPoint*, kPoints>& points, ULONG position)
        : points_(points), position_(position)
    {
        for (IConnectionPoint* point : points_)
            point->AddRef();
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint** points, ULONG* fetched) override
    {
        if (!points || (count > 1 && !fetched))
            return E_POINTER;
        ULONG given = 0;
        while (given < count && position_ < kPoints) {
            points[given] = points_[position_];
            points[given]->AddRef();
            ++position_;
            ++given;
        }
        if (fetched)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        const bool all = count <= kPoints - position_;
        position_ = all ? position_ + count : kPoints;
        return all ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints** copy) override
    {
        if (!copy)
            return E_POINTER;
        *copy = new (std::nothrow) ConnectionPointEnumerator(points_, position_);
        return *copy ? S_OK : E_OUTOFMEMORY;
    }

private:
    ~ConnectionPointEnumerator() override
    {
        for (IConnectionPoint* point : points_)
            point->Release();
    }

    const std::array<IConnectionPoint*, kPoints> points_;
    ULONG position_;
};

// The control object: IVistafold and IVistafold2 over one hosted TTesselVistafold, with
// error information, persistence of its settings and the connection points of its events
// and its progress. It belongs to the thread that created it, where its session, link and
// timers run.
class TVistafold final : public IVistafold2,
                         public ISupportErrorInfo,
                         public IPersistStreamInit,
                         public IConnectionPointContainer {
public:
    explicit TVistafold(std::unique_ptr<TTesselVistafold> control)
        : control_(std::move(control)), events_(*this, apartment_, DIID_IVistafoldEvents, 1),
          progress_(*this, apartment_, DIID_IVistafoldProgress, 0), loop_(vistafold::platform::MessageLoop::Main()),
          embedding_(Embedding::Create({static_cast<IVistafold&>(*this), *control_, dirty_}))
    {
        // On the control's thread, from inside the transfer's waits, as often as the control
        // reports (at most ten times a second, and the last).
        control_->OnProgress = [this](std::uint64_t done, std::uint64_t total) {
            progress_.Fire(dispid::Progress, {LongArgument(total), LongArgument(done)});
        };
        ++live_objects;
    }
    TVistafold(const TVistafold&) = delete;
    TVistafold& operator=(const TVistafold&) = delete;

    // IUnknown: any thread.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IVistafold || riid == IID_IVistafold2)
            *object = static_cast<IVistafold2*>(this);
        else if (riid == IID_ISupportErrorInfo)
            *object = static_cast<ISupportErrorInfo*>(this);
        else if (riid == IID_IPersist || riid == IID_IPersistStreamInit)
            *object = static_cast<IPersistStreamInit*>(this);
        else if (riid == IID_IConnectionPointContainer)
            *object = static_cast<IConnectionPointContainer*>(this);
        else if (void* embedding = embedding_->Find(riid))
            *object = embedding;
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            Destroy();
        return left;
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        return Call([&] {
            if (!count)
                return E_POINTER;
            *count = TypeInfoCount();
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override
    {
        return Call([&] {
            if (!info)
                return E_POINTER;
            *info = nullptr;
            if (index != 0)
                return DISP_E_BADINDEX;
            return VistafoldTypeInfo(info);
        });
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        return Call([&] {
            if (!(riid == IID_NULL))
                return DISP_E_UNKNOWNINTERFACE;
            return GetMemberIds(names, count, ids);
        });
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID, WORD flags, DISPPARAMS* parameters,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument_error) override
    {
        return Call([&] {
            if (!(riid == IID_NULL))
                return DISP_E_UNKNOWNINTERFACE;
            return InvokeMember(*this, member, flags, parameters, result, exception, argument_error);
        });
    }

    // IVistafold
    HRESULT STDMETHODCALLTYPE Open(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] {
            // Why no phone was connected (the port's group, the program holding the port,
            // the mode that got no answer) goes to the host as the error information.
            const bool opened = control_->Open();
            ExplainNo(opened ? std::string() : control_->LastError());
            return opened;
        });
    }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        return Guarded([&] { control_->Close(); });
    }
    HRESULT STDMETHODCALLTYPE GetGalleryParameters(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->GetGalleryParameters(); });
    }
    HRESULT STDMETHODCALLTYPE GetObjectParameters(LONG ObjectCode, VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->GetObjectParameters(static_cast<std::uint32_t>(ObjectCode)); });
    }
    HRESULT STDMETHODCALLTYPE GetFirst(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->GetFirst(); });
    }
    HRESULT STDMETHODCALLTYPE GetNext(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->GetNext(); });
    }
    HRESULT STDMETHODCALLTYPE CreateFolder(LONG FolderCode, BSTR FolderName, LONG* Value) override
    {
        return Answer(Value, [&] {
            return control_->CreateFolder(static_cast<std::uint32_t>(FolderCode), FromBstr(FolderName));
        });
    }
    HRESULT STDMETHODCALLTYPE DeleteObject(LONG ObjectCode, VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->DeleteObject(static_cast<std::uint32_t>(ObjectCode)); });
    }
    HRESULT STDMETHODCALLTYPE UploadFile(LONG FolderCode, BSTR FilePath, BSTR FileName, VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] {
            return control_->UploadFile(static_cast<std::uint32_t>(FolderCode), FromBstr(FilePath),
                                        FromBstr(FileName));
        });
    }
    HRESULT STDMETHODCALLTYPE DownloadFile(LONG FileCode, BSTR FilePath, VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] {
            return control_->DownloadFile(static_cast<std::uint32_t>(FileCode), FromBstr(FilePath));
        });
    }
    HRESULT STDMETHODCALLTYPE GetFreeMemory(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->GetFreeMemory(); });
    }
    HRESULT STDMETHODCALLTYPE GetPhoneTime(DOUBLE* Value) override
    {
        return Answer(Value, [&] { return control_->GetPhoneTime(); });
    }
    HRESULT STDMETHODCALLTYPE get_IMEI(BSTR* Value) override
    {
        return Answer(Value, [&] { return control_->GetIMEI(); });
    }
    HRESULT STDMETHODCALLTYPE get_State(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->GetState(); });
    }
    HRESULT STDMETHODCALLTYPE get_ObjectName(BSTR* Value) override
    {
        return Answer(Value, [&] { return control_->ObjectName(); });
    }
    HRESULT STDMETHODCALLTYPE get_ObjectSize(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->ObjectSize(); });
    }
    HRESULT STDMETHODCALLTYPE get_ObjectCode(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->ObjectCode(); });
    }
    HRESULT STDMETHODCALLTYPE put_ObjectCode(LONG Value) override
    {
        return Guarded([&] { control_->SetObjectCode(static_cast<std::uint32_t>(Value)); });
    }
    HRESULT STDMETHODCALLTYPE get_ObjectDate(DOUBLE* Value) override
    {
        return Answer(Value, [&] { return control_->ObjectDate(); });
    }
    HRESULT STDMETHODCALLTYPE get_IsDir(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->IsDir(); });
    }
    HRESULT STDMETHODCALLTYPE get_ComNumber(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->ComNumber(); });
    }
    HRESULT STDMETHODCALLTYPE put_ComNumber(LONG Value) override
    {
        return Guarded([&] {
            control_->SetComNumber(Value);
            dirty_ = true;
        });
    }
    HRESULT STDMETHODCALLTYPE get_ConnectionMode(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->ConnectionMode(); });
    }
    HRESULT STDMETHODCALLTYPE put_ConnectionMode(LONG Value) override
    {
        return Guarded([&] {
            control_->SetConnectionMode(Value);
            dirty_ = true;
        });
    }
    HRESULT STDMETHODCALLTYPE get_DoubleBuffered(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->DoubleBuffered(); });
    }
    HRESULT STDMETHODCALLTYPE put_DoubleBuffered(VARIANT_BOOL Value) override
    {
        return Guarded([&] { control_->SetDoubleBuffered(Value != 0); });
    }
    HRESULT STDMETHODCALLTYPE get_VisibleDockClientCount(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->VisibleDockClientCount(); });
    }
    HRESULT STDMETHODCALLTYPE DrawTextBiDiModeFlagsReadingOnly(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->DrawTextBiDiModeFlagsReadingOnly(); });
    }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->Enabled(); });
    }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL Value) override
    {
        return Guarded([&] { control_->SetEnabled(Value != 0); });
    }
    HRESULT STDMETHODCALLTYPE IsRightToLeft(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->IsRightToLeft(); });
    }
    HRESULT STDMETHODCALLTYPE UseRightToLeftReading(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->UseRightToLeftReading(); });
    }
    HRESULT STDMETHODCALLTYPE UseRightToLeftScrollBar(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->UseRightToLeftScrollBar(); });
    }
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* Value) override
    {
        return Answer(Value, [&] { return control_->Visible(); });
    }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL Value) override
    {
        return Guarded([&] { control_->SetVisible(Value != 0); });
    }
    HRESULT STDMETHODCALLTYPE get_Cursor(SHORT* Value) override
    {
        return Answer(Value, [&] { return control_->Cursor(); });
    }
    HRESULT STDMETHODCALLTYPE put_Cursor(SHORT Value) override
    {
        return Guarded([&] { control_->SetCursor(Value); });
    }

    // IVistafold2
    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        return Guarded([&] { control_->Cancel(); });
    }
    HRESULT STDMETHODCALLTYPE get_LastErrorText(BSTR* Value) override
    {
        return Answer(Value, [&] { return vistafold::Utf8ToUtf16(control_->LastError()); });
    }
    HRESULT STDMETHODCALLTYPE get_PortName(BSTR* Value) override
    {
        return Answer(Value, [&] { return control_->PortName(); });
    }
    HRESULT STDMETHODCALLTYPE put_PortName(BSTR Value) override
    {
        return Guarded([&] { control_->SetPortName(FromBstr(Value)); });
    }
    HRESULT STDMETHODCALLTYPE get_Model(BSTR* Value) override
    {
        return Answer(Value, [&] { return vistafold::Utf8ToUtf16(control_->Model()); });
    }
    HRESULT STDMETHODCALLTYPE get_BatteryLevel(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->BatteryLevel(); });
    }
    HRESULT STDMETHODCALLTYPE get_SignalLevel(LONG* Value) override
    {
        return Answer(Value, [&] { return control_->SignalLevel(); });
    }

    // ISupportErrorInfo: asked after a failure, before the thread's error information,
    // which it leaves alone.
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override
    {
        return Call([&] { return riid == IID_IVistafold || riid == IID_IVistafold2 ? S_OK : S_FALSE; });
    }

    // IPersistStreamInit: the settings a host stores with its form.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        return Call([&] {
            if (!clsid)
                return E_POINTER;
            *clsid = CLSID_Vistafold;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override
    {
        return Call([&] { return dirty_ ? S_OK : S_FALSE; });
    }
    HRESULT STDMETHODCALLTYPE Load(LPSTREAM stream) override
    {
        return Guarded([&] {
            if (!stream)
                throw ComError(E_POINTER, "no stream was given to load the control's settings from");
            BYTE state[kStateSize];
            ULONG read = 0;
            const HRESULT hr = stream->Read(state, kStateSize, &read);
            if (FAILED(hr))
                throw ComError(hr, "the control's stored settings could not be read");
            if (read != kStateSize || std::memcmp(state, kStateTag, sizeof kStateTag) != 0)
                throw ComError(E_FAIL, "the stream does not hold a Vistafold control's settings");
            const std::int32_t com_number = GetInt(state + 4), mode = GetInt(state + 8);
            const std::int32_t width = GetInt(state + 12), height = GetInt(state + 16);
            if (com_number < 0 || mode < 0 || mode > 2 || width < 0 || height < 0)
                throw ComError(E_FAIL, "the stored settings of the control are out of range");
            control_->SetComNumber(com_number);
            control_->SetConnectionMode(mode);
            control_->SetWidth(width);
            control_->SetHeight(height);
            control_->Loaded();
            dirty_ = false;
        });
    }
    HRESULT STDMETHODCALLTYPE Save(LPSTREAM stream, BOOL clear_dirty) override
    {
        return Guarded([&] {
            if (!stream)
                throw ComError(E_POINTER, "no stream was given to store the control's settings in");
            BYTE state[kStateSize];
            std::memcpy(state, kStateTag, sizeof kStateTag);
            PutInt(state + 4, control_->ComNumber());
            PutInt(state + 8, control_->ConnectionMode());
            PutInt(state + 12, control_->Width());
            PutInt(state + 16, control_->Height());
            ULONG written = 0;
            const HRESULT hr = stream->Write(state, kStateSize, &written);
            if (FAILED(hr) || written != kStateSize)
                throw ComError(FAILED(hr) ? hr : STG_E_MEDIUMFULL, "the control's settings could not be stored");
            if (clear_dirty)
                dirty_ = false;
        });
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override
    {
        return Call([&] {
            if (!size)
                return E_POINTER;
            size->QuadPart = kStateSize;
            return S_OK;
        });
    }
    HRESULT STDMETHODCALLTYPE InitNew() override
    {
        return Call([&] {
            dirty_ = false;
            return S_OK;
        });
    }

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override
    {
        return Call([&] {
            if (!points)
                return E_POINTER;
            *points = new (std::nothrow) ConnectionPointEnumerator({&events_, &progress_}, 0);
            return *points ? S_OK : E_OUTOFMEMORY;
        });
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override
    {
        return Call([&] {
            if (!point)
                return E_POINTER;
            *point = nullptr;
            if (riid == DIID_IVistafoldEvents)
                *point = &events_;
            else if (riid == DIID_IVistafoldProgress)
                *point = &progress_;
            else
                return CONNECT_E_NOCONNECTION;
            AddRef();
            return S_OK;
        });
    }

private:
    // The count while the object is destroyed: whatever its destruction calls (a host's
    // sink whose last release reaches back to unadvise, as hosts do) counts up and down
    // from here and never reaches 0 a second time.
    static constexpr ULONG kCountWhileDestroyed = std::numeric_limits<ULONG>::max() / 2;

    ~TVistafold()
    {
        control_->OnProgress = nullptr;
        events_.Disconnect();
        progress_.Disconnect();
        embedding_.reset();
        control_.reset();
        --live_objects;
    }

    // On the object's own thread, where its session and timers live; a last reference
    // released on another thread hands the destruction to that thread's loop.
    void Destroy() noexcept
    {
        references_ = kCountWhileDestroyed;
        if (apartment_.IsCurrent()) {
            delete this;
            return;
        }
        try {
            loop_.Post([this] { delete this; });
        } catch (...) {
            // Without memory to hand it over the object stays; freeing it here would free
            // its session under its own thread.
        }
    }

    template <class Body>
    HRESULT Call(Body&& body) noexcept
    {
        return EnterCall(apartment_, *static_cast<IVistafold2*>(this), std::forward<Body>(body));
    }

    // A call of the control whose failure the thread's error information describes.
    HRESULT Guarded(const std::function<void()>& body)
    {
        return Call([&] { return ComResultOf(body); });
    }

    // Runs `read` and stores its value in `out` in the out-value's type; a bool becomes
    // VARIANT_TRUE or VARIANT_FALSE.
    template <class Out, class Read>
    HRESULT Answer(Out* out, Read read)
    {
        return Guarded([&] {
            if (!out)
                throw ComError(E_POINTER, "no place was given for the member's result");
            if constexpr (std::is_same_v<Out, BSTR>)
                *out = nullptr;
            auto value = read();
            // VARIANT_BOOL and SHORT are one type: the control's result says which is meant.
            if constexpr (std::is_same_v<Out, BSTR>)
                *out = ToBstr(value);
            else if constexpr (std::is_same_v<decltype(value), bool>)
                *out = AsVariantBool(value);
            else
                *out = static_cast<Out>(value);
        });
    }

    std::atomic<ULONG> references_{1};
    const Apartment apartment_;
    std::unique_ptr<TTesselVistafold> control_;
    SinkConnectionPoint events_;    // the host's IVistafoldEvents: one, never called
    SinkConnectionPoint progress_;  // every host's IVistafoldProgress
    vistafold::platform::MessageLoop& loop_;  // the loop of the object's thread
    bool dirty_ = false;
    std::unique_ptr<Embedding> embedding_;  // what a container embeds: the OLE interfaces, the window
};

// The factory of the Vistafold class: one for the library, created when it loads.
class VistafoldFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++server_locks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--server_locks); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return ComResultOf([&] {
            PrepareControlThread();
            const HRESULT hr = CreateVistafold(std::make_unique<TTesselVistafold>(), riid, object);
            if (FAILED(hr))
                throw ComError(hr, "the control does not offer the interface asked for");
        });
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        if (lock)
            ++server_locks;
        else
            --server_locks;
        return S_OK;
    }
};

// What loading the library sets up: the picture formats and the class factory. Each
// thread's message loop goes with its thread.
struct LibraryUnits {
    LibraryUnits() { vistafold::RegisterNokiaGraphicFormats(); }
    VistafoldFactory factory;
};
LibraryUnits library_units;

// The registry entries of the class, below HKEY_CLASSES_ROOT.
struct ClassEntry {
    std::u16string key;
    const char16_t* value_name;  // null: the key's default value
    std::u16string value;
};

std::u16string GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return reinterpret_cast<const char16_t*>(text);
}

std::vector<ClassEntry> ClassEntries(const std::u16string& module_path)
{
    const std::u16string description = u"Tessel Vistafold ActiveX Control";
    const std::u16string prog_id = reinterpret_cast<const char16_t*>(kProgId);
    const std::u16string clsid = GuidText(CLSID_Vistafold);
    const std::u16string class_key = u"CLSID\\" + clsid;
    std::vector<ClassEntry> entries = {
        {class_key, nullptr, description},
        {class_key + u"\\InprocServer32", nullptr, module_path},
        {class_key + u"\\InprocServer32", u"ThreadingModel", u"Apartment"},
        {class_key + u"\\ProgID", nullptr, prog_id},
        {class_key + u"\\Control", nullptr, u""},
        {class_key + u"\\MiscStatus", nullptr, u"0"},
        {class_key + u"\\MiscStatus\\1", nullptr, u"131473"},
        {class_key + u"\\ToolboxBitmap32", nullptr, module_path + u",1"},
        {class_key + u"\\TypeLib", nullptr, GuidText(LIBID_Tessel)},
        {class_key + u"\\Version", nullptr, u"1.0"},
        {prog_id, nullptr, description},
        {prog_id + u"\\CLSID", nullptr, clsid},
    };
    for (const GUID& category : Embedding::ImplementedCategories())
        entries.push_back({class_key + u"\\Implemented Categories\\" + GuidText(category), nullptr, u""});
    return entries;
}

HRESULT UnregisterClass()
{
    bool removed = true;
    for (const std::u16string& key :
         {u"CLSID\\" + GuidText(CLSID_Vistafold), std::u16string(reinterpret_cast<const char16_t*>(kProgId))}) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, Ole(key));
        removed = removed && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    }
    return removed ? S_OK : SELFREG_E_CLASS;
}

} // namespace

HRESULT CreateVistafold(std::unique_ptr<TTesselVistafold> control, REFIID riid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    auto* created = new (std::nothrow) TVistafold(std::move(control));
    if (!created)
        return E_OUTOFMEMORY;
    const HRESULT hr = created->QueryInterface(riid, object);
    created->Release();
    return hr;
}

} // namespace tessel

using namespace tessel;

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (!(rclsid == CLSID_Vistafold))
        return CLASS_E_CLASSNOTAVAILABLE;
    return library_units.factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    return live_objects == 0 && server_locks == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
try {
    const std::u16string module_path = ModulePath();
    if (module_path.empty())
        return SELFREG_E_CLASS;
    HRESULT hr = RegisterTypeLibrary(module_path);
    if (SUCCEEDED(hr)) {
        for (const auto& entry : ClassEntries(module_path)) {
            const DWORD size = static_cast<DWORD>((entry.value.size() + 1) * sizeof(OLECHAR));
            if (RegSetKeyValueW(HKEY_CLASSES_ROOT, Ole(entry.key), reinterpret_cast<LPCWSTR>(entry.value_name), REG_SZ,
                                Ole(entry.value), size) != ERROR_SUCCESS) {
                hr = SELFREG_E_CLASS;
                break;
            }
        }
    }
    if (FAILED(hr)) {
        // Leave nothing half registered.
        UnregisterClass();
        UnregisterTypeLibrary();
    }
    return hr;
} catch (...) {
    return SELFREG_E_CLASS;  // no memory: what was written stays, as after a failed write
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
try {
    const HRESULT class_removed = UnregisterClass();
    const HRESULT library_removed = UnregisterTypeLibrary();
    return FAILED(class_removed) ? class_removed : library_removed;
} catch (...) {
    return SELFREG_E_CLASS;
}
