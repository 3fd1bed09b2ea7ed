// The dispatch table that Invoke and GetIDsOfNames use agrees with the type library's
// source, member for member; errors leave members as COM codes with their descriptions.
#include "automation/ComErrors.h"
#include "automation/DispatchTable.h"
#include "platform/Exception.h"
#include "tests/automation/IdlReader.h"

#include <gtest/gtest.h>

#include <map>
#include <new>

namespace tessel::testing {
namespace {

// Maps an IDL type name to the VARTYPE the dispatch table should record. A name outside these
// five, such as "float", yields 0xFFFF, which equals none of the five listed codes, so the check
// fails and names the parameter.
VARTYPE TypeOf(const std::string& idl_type)
{
    static const std::map<std::string, VARTYPE> types = {
        {"long", VT_I4}, {"short", VT_I2}, {"VARIANT_BOOL", VT_BOOL}, {"double", VT_R8}, {"BSTR", VT_BSTR}};
    const auto found = types.find(idl_type);
    return found == types.end() ? VARTYPE{0xFFFF} : found->second;
}

TEST(DispatchTableTest, AgreesWithTheTypeLibrarySourceMemberForMember)
{
    const IdlFile idl = ReadIdl(TESSEL_IDL);
    const auto table = VistafoldMembers();
    // Fixed counts pin the parse of the source. If the reader drops or gains a member, the test
    // stops here rather than comparing shifted slots.
    ASSERT_EQ(idl.members.size(), 37u);
    ASSERT_EQ(idl.members2.size(), 7u);
    // IVistafold2's slots follow IVistafold's, which it leaves as they were.
    std::vector<IdlMember> slots = idl.members;
    // Slot 37, the first past IVistafold's 37 members, is expected to hold the first member of
    // IVistafold2. So the table must put every IVistafold2 member after all of IVistafold's.
    slots.insert(slots.end(), idl.members2.begin(), idl.members2.end());
    ASSERT_EQ(table.size(), slots.size());
    for (std::size_t slot = 0; slot < table.size(); ++slot) {
        const IdlMember& expected = slots[slot];
        const DispatchMember& member = table[slot];
        // Each failure below is reported with the source member's name, so a mismatch among the 44
        // slots points to one member.
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(member.name, expected.name);
        EXPECT_EQ(member.dispid, expected.dispid);
        // The two kind enums are compared as integers, so their enumerators must share numbering
        // as well as meaning.
        EXPECT_EQ(static_cast<int>(member.kind), static_cast<int>(expected.kind));
        EXPECT_EQ(member.hidden, expected.hidden);
        // ASSERT ends this member's checks when the counts differ, so the loop below never indexes
        // past either list.
        ASSERT_EQ(member.parameters.size(), expected.parameters.size());
        for (std::size_t i = 0; i < member.parameters.size(); ++i)
            EXPECT_EQ(member.parameters[i], TypeOf(expected.parameters[i])) << "parameter " << i;
        // A member whose source declares no result is expected to record VT_EMPTY. Any other
        // result type goes through the same mapping as the parameters.
        EXPECT_EQ(member.result, expected.result.empty() ? VARTYPE{VT_EMPTY} : TypeOf(expected.result));
    }
}

TEST(DispatchTableTest, TheIdentifiersAreThoseOfTheTypeLibrarySource)
{
    const IdlFile idl = ReadIdl(TESSEL_IDL);
    // Pairs each compiled-in identifier with the source name whose uuid it must equal. A name
    // missing from the source makes uuids.at throw, which fails the test.
    const std::map<std::string, GUID> declared = {{"Tessel", LIBID_Tessel},
                                                  {"IVistafold", IID_IVistafold},
                                                  {"IVistafold2", IID_IVistafold2},
                                                  {"IVistafoldEvents", DIID_IVistafoldEvents},
                                                  {"IVistafoldProgress", DIID_IVistafoldProgress},
                                                  {"Vistafold", CLSID_Vistafold}};
    // The base interfaces are declared there with their standard identifiers.
    EXPECT_EQ(idl.uuids.at("IDispatch"), "00020400-0000-0000-C000-000000000046");
    for (const auto& [name, guid] : declared) {
        OLECHAR text[39];
        // StringFromGUID2 returns the count of characters written, including the terminator. The
        // braced form is 38 characters, plus the null makes 39.
        ASSERT_EQ(StringFromGUID2(guid, text, 39), 39);
        // The OLECHAR buffer is read as char16_t, which holds only while OLECHAR units are 16 bits
        // wide.
        const std::u16string wide(reinterpret_cast<const char16_t*>(text));
        const std::string braced = "{" + idl.uuids.at(name) + "}";
        // Narrowing each unit to char is exact because a braced GUID holds only hex digits,
        // hyphens and braces. The source's uuid text must use the upper-case hex that
        // StringFromGUID2 writes.
        EXPECT_EQ(std::string(wide.begin(), wide.end()), braced) << name;
    }
}

TEST(DispatchTableTest, NamesAreFoundWhateverTheirLetterCase)
{
    // Lookup ignores letter case but not length. "GetFirs", a prefix of a real name, and the empty
    // name both give DISPID_UNKNOWN.
    EXPECT_EQ(FindDispatchId(u"GetFirst"), dispid::GetFirst);
    EXPECT_EQ(FindDispatchId(u"getfirst"), dispid::GetFirst);
    EXPECT_EQ(FindDispatchId(u"ENABLED"), dispid::Enabled);
    EXPECT_EQ(FindDispatchId(u"GetFirs"), DISPID_UNKNOWN);
    EXPECT_EQ(FindDispatchId(u""), DISPID_UNKNOWN);
}

// Takes the thread's error object with GetErrorInfo, which also clears it, so each call sees only
// what was set since the previous one. "(none)" stands for no error object at all.
std::u16string TakeDescription()
{
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return u"(none)";
    BSTR description = nullptr;
    info->GetDescription(&description);
    // The description BSTR belongs to the caller and does not depend on the interface, so
    // releasing info first is fine. The BSTR is freed after its text is copied.
    info->Release();
    const std::u16string text = FromBstr(description);
    SysFreeString(description);
    return text;
}

TEST(ComErrorsTest, AnEscapingExceptionBecomesItsCodeWithItsMessage)
{
    struct Case {
        const char* what;
        std::function<void()> body;
        HRESULT expected;
        std::u16string description;
    };
    // The cases run in order, and each one takes the thread's error object afterwards. So the
    // first case, which returns normally, expects "(none)", and a description from one case cannot
    // reach the next.
    const Case cases[] = {
        {"returns", [] {}, S_OK, u"(none)"},
        {"a control error", [] { throw vistafold::Exception("the phone session broke: Z\xC3\xBCrich"); },
         E_UNEXPECTED, u"the phone session broke: Z\u00FCrich"},
        {"an error with its own code", [] { throw ComError(E_ACCESSDENIED, "port in use"); }, E_ACCESSDENIED,
         u"port in use"},
        {"out of memory", [] { throw std::bad_alloc(); }, E_OUTOFMEMORY, u"out of memory"},
        {"not even an exception class", [] { throw 42; }, E_UNEXPECTED, u"unexpected failure in the control"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ComResultOf(c.body), c.expected);
        EXPECT_EQ(TakeDescription(), c.description);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// A control whose IMEI read fails as a broken phone session would; nothing else is
// called. The real control lets no exception out of any other member.
class FailingControl final : public IVistafold2 {
public:
    // Clears the out parameter before failing, so a caller never reads an uninitialised BSTR.
    // ComResultOf turns the thrown control error into E_UNEXPECTED and leaves its message as the
    // thread's error description.
    HRESULT STDMETHODCALLTYPE get_IMEI(BSTR* Value) override
    {
        *Value = nullptr;
        return ComResultOf([] { throw vistafold::Exception("the phone session broke"); });
    }

    // The object lives on the test's stack, so no reference count is kept; AddRef and Release
    // return a constant.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // The remaining members exist so the class can be instantiated; each only returns E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE Open(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGalleryParameters(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetObjectParameters(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFirst(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNext(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateFolder(LONG, BSTR, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteObject(LONG, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UploadFile(LONG, BSTR, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DownloadFile(LONG, BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFreeMemory(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPhoneTime(DOUBLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_State(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ObjectName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ObjectSize(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ObjectCode(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ObjectCode(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ObjectDate(DOUBLE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_IsDir(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ComNumber(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ComNumber(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ConnectionMode(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ConnectionMode(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_DoubleBuffered(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DoubleBuffered(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_VisibleDockClientCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DrawTextBiDiModeFlagsReadingOnly(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE IsRightToLeft(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UseRightToLeftReading(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UseRightToLeftScrollBar(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cursor(SHORT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Cursor(SHORT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LastErrorText(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_PortName(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_PortName(BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Model(BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_BatteryLevel(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_SignalLevel(LONG*) override { return E_NOTIMPL; }
};
#pragma GCC diagnostic pop

TEST(ComErrorsTest, InvokeHandsAFailedMembersDescriptionOnAsExcepInfo)
{
    FailingControl control;
    // Passes no arguments, as a property get takes: both argument arrays are null and both counts
    // are zero.
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT result;
    // VariantInit sets VT_EMPTY, so the later check of result.vt shows that a failed get leaves
    // the result untouched.
    VariantInit(&result);
    EXCEPINFO exception{};
    // A member that fails is reported as DISP_E_EXCEPTION, with the member's own HRESULT moved
    // into scode.
    EXPECT_EQ(InvokeMember(control, dispid::IMEI, DISPATCH_PROPERTYGET, &none, &result, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, E_UNEXPECTED);
    EXPECT_EQ(FromBstr(exception.bstrDescription), u"the phone session broke");
    EXPECT_EQ(FromBstr(exception.bstrSource), u"Tessel.Vistafold");
    EXPECT_EQ(result.vt, VT_EMPTY);
    // The two BSTRs in EXCEPINFO pass to the caller, who must free them.
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrSource);
    // The thread's error object is set as well as EXCEPINFO. Taking it here clears it, so the
    // check after the second call shows that call set it again.
    EXPECT_EQ(TakeDescription(), u"the phone session broke") << "the caller can still ask the thread";

    // Without a place for EXCEPINFO the failure still shows.
    EXPECT_EQ(InvokeMember(control, dispid::IMEI, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(TakeDescription(), u"the phone session broke");
}

} // namespace
} // namespace tessel::testing
