// IVistafold2 through COM, beside IVistafold: Cancel, LastErrorText, PortName and the
// phone's status by the virtual table and by DISPID, and the progress of a transfer reaching every sink a host
// advised, on the host's thread, against the emulated phone.
#include "PhoneFixture.h"
#include "platform/TextEncoding.h"

#include <fstream>
#include <functional>
#include <vector>

namespace tessel::testing {
namespace {

// A host's sink for the progress events: what it was called with, and what it does then.
class ProgressSink final : public IDispatch {
public:
    struct Report {
        LONG done, total;
    };

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IVistafoldProgress) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* parameters, VARIANT*,
                                     EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(member, dispid::Progress);
        EXPECT_TRUE(flags & DISPATCH_METHOD);
        if (!parameters || parameters->cArgs != 2 || parameters->rgvarg[0].vt != VT_I4 ||
            parameters->rgvarg[1].vt != VT_I4) {
            ADD_FAILURE() << "not two longs";
            return DISP_E_BADPARAMCOUNT;
        }
        // In Invoke's reverse order: BytesTotal, then BytesDone.
        reports.push_back({parameters->rgvarg[1].lVal, parameters->rgvarg[0].lVal});
        if (on_report)
            on_report(reports.back());
        return S_OK;
    }

    ULONG references = 1;
    std::vector<Report> reports;
    std::function<void(const Report&)> on_report;
};

class SecondInterfaceTest : public PhoneTest {
protected:
    void SetUp() override
    {
        PhoneTest::SetUp();
        ASSERT_EQ(control_->QueryInterface(IID_IVistafold2, control2_.Out()), S_OK);
        ComRef<IConnectionPointContainer> container;
        ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, container.Out()), S_OK);
        ASSERT_EQ(container->FindConnectionPoint(DIID_IVistafoldProgress, progress_.Put()), S_OK);
        // Slow enough that a download takes a while and a cancel lands in its middle.
        phone_->Configure([](EmulatorOptions& options) { options.baud = 115200; });
    }
    void TearDown() override
    {
        progress_.Reset();
        control2_.Reset();
        PhoneTest::TearDown();
    }

    std::u16string LastErrorText()
    {
        BSTR text = nullptr;
        EXPECT_EQ(control2_->get_LastErrorText(&text), S_OK);
        const std::u16string value = Text(text);
        SysFreeString(text);
        return value;
    }
    bool Download(const std::u16string& path, const fs::path& target)
    {
        BSTR name = SysAllocString(Ole(fs::path(target).u16string().c_str()));
        VARIANT_BOOL done = 5;
        EXPECT_EQ(control_->DownloadFile(static_cast<LONG>(*phone_->CodeOf(path)), name, &done), S_OK);
        SysFreeString(name);
        return done == VARIANT_TRUE;
    }

    ComRef<IVistafold2> control2_;
    ComRef<IConnectionPoint> progress_;
};

TEST_F(SecondInterfaceTest, IsTheSameObjectAsIVistafold)
{
    ComRef<IUnknown> first, second;
    ASSERT_EQ(control_->QueryInterface(IID_IUnknown, first.Out()), S_OK);
    ASSERT_EQ(control2_->QueryInterface(IID_IUnknown, second.Out()), S_OK);
    EXPECT_EQ(first.Get(), second.Get());
    ComRef<ISupportErrorInfo> errors;
    ASSERT_EQ(control_->QueryInterface(IID_ISupportErrorInfo, errors.Out()), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IVistafold2), S_OK);
    IID iid{};
    ASSERT_EQ(progress_->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID_IVistafoldProgress));
}

// The members by their table and by their names, as a script reaches them.
TEST_F(SecondInterfaceTest, MembersAnswerByTheTableAndByDispid)
{
    const auto invoke = [&](DISPID id, WORD flags, VARIANT* argument, VARIANT* result) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS parameters{argument, argument ? &named : nullptr, argument ? 1u : 0u, argument ? 1u : 0u};
        return control2_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result, nullptr, nullptr);
    };
    for (const auto& [name, id] :
         {std::pair{u"Cancel", dispid::Cancel}, std::pair{u"lasterrortext", dispid::LastErrorText},
          std::pair{u"PortName", dispid::PortName}, std::pair{u"Model", dispid::Model},
          std::pair{u"batterylevel", dispid::BatteryLevel}, std::pair{u"SignalLevel", dispid::SignalLevel}}) {
        std::u16string text = name;
        LPOLESTR names[] = {Ole(text.data())};
        DISPID found = 0;
        ASSERT_EQ(control2_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &found), S_OK);
        EXPECT_EQ(found, id);
    }

    // The phone's status, the same by the table and by DISPID: nothing known without a
    // phone; the emulated 6610's model and battery (75 % in its sevenths) once connected,
    // its signal still unknown (such a phone reports it only unasked).
    const auto expect_status = [&](const std::u16string& model, LONG battery, LONG signal) {
        BSTR model_read = nullptr;
        LONG battery_read = 0, signal_read = 0;
        ASSERT_EQ(control2_->get_Model(&model_read), S_OK);
        ASSERT_EQ(control2_->get_BatteryLevel(&battery_read), S_OK);
        ASSERT_EQ(control2_->get_SignalLevel(&signal_read), S_OK);
        EXPECT_EQ(Text(model_read), model);
        SysFreeString(model_read);
        EXPECT_EQ(battery_read, battery);
        EXPECT_EQ(signal_read, signal);
        VARIANT by_id[3];
        for (VARIANT& value : by_id)
            VariantInit(&value);
        ASSERT_EQ(invoke(dispid::Model, DISPATCH_PROPERTYGET, nullptr, &by_id[0]), S_OK);
        ASSERT_EQ(invoke(dispid::BatteryLevel, DISPATCH_PROPERTYGET | DISPATCH_METHOD, nullptr, &by_id[1]), S_OK);
        ASSERT_EQ(invoke(dispid::SignalLevel, DISPATCH_PROPERTYGET, nullptr, &by_id[2]), S_OK);
        ASSERT_EQ(by_id[0].vt, VT_BSTR);
        EXPECT_EQ(Text(by_id[0].bstrVal), model);
        ASSERT_EQ(by_id[1].vt, VT_I4);
        EXPECT_EQ(by_id[1].lVal, battery);
        ASSERT_EQ(by_id[2].vt, VT_I4);
        EXPECT_EQ(by_id[2].lVal, signal);
        for (VARIANT& value : by_id)
            VariantClear(&value);
    };
    expect_status(u"", -1, -1);

    // PortName written by name, read by the table, and the other way round.
    VARIANT port;
    VariantInit(&port);
    port.vt = VT_BSTR;
    port.bstrVal = SysAllocString(Ole(u"/dev/no-such-vistafold-port"));
    ASSERT_EQ(invoke(dispid::PortName, DISPATCH_PROPERTYPUT, &port, nullptr), S_OK);
    VariantClear(&port);
    BSTR read = nullptr;
    ASSERT_EQ(control2_->get_PortName(&read), S_OK);
    EXPECT_EQ(Text(read), u"/dev/no-such-vistafold-port");
    SysFreeString(read);

    // It decides where Open looks, whatever ComNumber says; the reason says what it found.
    VARIANT_BOOL opened = VARIANT_TRUE;
    ASSERT_EQ(control_->Open(&opened), S_OK);
    EXPECT_EQ(opened, VARIANT_FALSE);
    const std::u16string reason = LastErrorText();
    EXPECT_NE(reason.find(u"/dev/no-such-vistafold-port"), std::u16string::npos);
    VARIANT by_name;
    VariantInit(&by_name);
    ASSERT_EQ(invoke(dispid::LastErrorText, DISPATCH_PROPERTYGET, nullptr, &by_name), S_OK);
    ASSERT_EQ(by_name.vt, VT_BSTR);
    EXPECT_EQ(Text(by_name.bstrVal), reason);
    VariantClear(&by_name);

    BSTR device = SysAllocString(Ole(vistafold::Utf8ToUtf16(phone_->DevicePath()).c_str()));
    ASSERT_EQ(control2_->put_PortName(device), S_OK);
    SysFreeString(device);
    ASSERT_EQ(control_->put_ComNumber(0), S_OK);
    ASSERT_EQ(control_->Open(&opened), S_OK);
    EXPECT_EQ(opened, VARIANT_TRUE) << vistafold::Utf16ToUtf8(LastErrorText());
    EXPECT_EQ(LastErrorText(), u"");
    expect_status(u"6610", 71, -1);

    // Cancel with nothing running does nothing, by either way.
    EXPECT_EQ(control2_->Cancel(), S_OK);
    EXPECT_EQ(invoke(dispid::Cancel, DISPATCH_METHOD, nullptr, nullptr), S_OK);
    EXPECT_EQ(Flag(&IVistafold::GetGalleryParameters), VARIANT_TRUE);
}

// Every advised sink hears the download's progress, rising to the total; one that has
// unadvised hears no more, and the events' own connection point gets none of it.
TEST_F(SecondInterfaceTest, ProgressReachesEverySinkAdvised)
{
    ASSERT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    ProgressSink first, second, events;
    DWORD first_cookie = 0, second_cookie = 0, events_cookie = 0;
    ASSERT_EQ(progress_->Advise(&first, &first_cookie), S_OK);
    ASSERT_EQ(progress_->Advise(&second, &second_cookie), S_OK);
    EXPECT_NE(first_cookie, second_cookie);
    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(control_->QueryInterface(IID_IConnectionPointContainer, container.Out()), S_OK);
    ComRef<IConnectionPoint> events_point;
    ASSERT_EQ(container->FindConnectionPoint(DIID_IVistafoldEvents, events_point.Put()), S_OK);
    ASSERT_EQ(events_point->Advise(&events, &events_cookie), S_OK);

    const LONG size = static_cast<LONG>(phone_->FileContents(u"/Graphics/Sunset.bmp")->size());
    ASSERT_TRUE(Download(u"/Graphics/Sunset.bmp", directory_ / "sunset.bmp"));
    for (const ProgressSink* sink : {&first, &second}) {
        ASSERT_GT(sink->reports.size(), 1u);
        for (std::size_t i = 1; i < sink->reports.size(); ++i)
            EXPECT_GT(sink->reports[i].done, sink->reports[i - 1].done);
        EXPECT_EQ(sink->reports.back().done, size);
        EXPECT_EQ(sink->reports.back().total, size);
    }
    EXPECT_EQ(first.reports.size(), second.reports.size());
    EXPECT_TRUE(events.reports.empty());

    ASSERT_EQ(progress_->Unadvise(first_cookie), S_OK);
    EXPECT_EQ(first.references, 1u);
    const std::size_t heard = first.reports.size();
    second.reports.clear();
    ASSERT_TRUE(Download(u"/Graphics/logo.bmp", directory_ / "logo.bmp"));
    EXPECT_EQ(first.reports.size(), heard);
    EXPECT_FALSE(second.reports.empty());
    ASSERT_EQ(events_point->Unadvise(events_cookie), S_OK);
    control_.Reset();  // the control lets go of the sinks still advised as it goes
    control2_.Reset();
    progress_.Reset();
    events_point.Reset();
    container.Reset();
    EXPECT_EQ(second.references, 1u);
}

// A Cancel from the host's progress handler ends the transfer at its next block: the call
// answers false, nothing is left on the disk or on the phone, and LastErrorText says why.
TEST_F(SecondInterfaceTest, CancelDuringATransferLeavesNothingHalfWritten)
{
    ASSERT_EQ(Flag(&IVistafold::Open), VARIANT_TRUE);
    ProgressSink sink;
    DWORD cookie = 0;
    ASSERT_EQ(progress_->Advise(&sink, &cookie), S_OK);
    sink.on_report = [&](const ProgressSink::Report& report) {
        if (report.done * 3 >= report.total) {
            EXPECT_EQ(control2_->Cancel(), S_OK);
        }
    };

    const fs::path target = directory_ / "sunset.bmp";
    EXPECT_FALSE(Download(u"/Graphics/Sunset.bmp", target));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(LastErrorText().rfind(u"cancelled", 0), 0u) << vistafold::Utf16ToUtf8(LastErrorText());
    ASSERT_FALSE(sink.reports.empty());
    EXPECT_LT(sink.reports.back().done, sink.reports.back().total);

    std::string data(5000, 'u');
    const fs::path local = directory_ / "up.bin";
    std::ofstream(local, std::ios::binary) << data;
    BSTR path = SysAllocString(Ole(local.u16string().c_str()));
    BSTR name = SysAllocString(Ole(u"up.bin"));
    VARIANT_BOOL stored = VARIANT_TRUE;
    EXPECT_EQ(control_->UploadFile(static_cast<LONG>(*phone_->CodeOf(u"/Received files")), path, name, &stored), S_OK);
    SysFreeString(path);
    SysFreeString(name);
    EXPECT_EQ(stored, VARIANT_FALSE);
    EXPECT_FALSE(phone_->CodeOf(u"/Received files/up.bin")) << "the cut-short upload was deleted";
    EXPECT_EQ(LastErrorText().rfind(u"cancelled", 0), 0u) << vistafold::Utf16ToUtf8(LastErrorText());

    LONG state = 0;
    ASSERT_EQ(control_->get_State(&state), S_OK);
    EXPECT_EQ(state, 1) << "a cancel keeps the connection";
    ASSERT_EQ(progress_->Unadvise(cookie), S_OK);
}

} // namespace
} // namespace tessel::testing
