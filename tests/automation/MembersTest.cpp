// Every member of IVistafold on a control without a phone, called through the virtual
// table, through Invoke by DISPID and by name, the way automation clients call them.
#include "IdlReader.h"
#include "ServerFixture.h"

#include <cstring>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tessel::testing {
namespace {

// A value as the tests state it: a number of some VARTYPE, or text.
struct Expected {
    // type is the VARTYPE the result must carry. number holds every numeric kind, and text is
    // compared only for VT_BSTR.
    VARTYPE type;
    double number = 0;
    std::u16string text;
};
// True is held as -1 and false as 0, so Bool(true) compares equal to VARIANT_TRUE.
Expected Bool(bool value) { return {VT_BOOL, value ? -1.0 : 0.0, {}}; }
Expected Long(double value) { return {VT_I4, value, {}}; }
Expected Short(double value) { return {VT_I2, value, {}}; }
Expected Double(double value) { return {VT_R8, value, {}}; }
Expected String(std::u16string value) { return {VT_BSTR, 0, std::move(value)}; }
// Marks a member that returns nothing, whose VARIANT must come back VT_EMPTY.
const Expected kNone{VT_EMPTY, 0, {}};

// Owns a VARIANT.
struct Value {
    // VariantClear on destruction frees a BSTR the control returned. Copying is deleted because
    // two copies would clear the same BSTR twice.
    VARIANT v;
    Value() { VariantInit(&v); }
    ~Value() { VariantClear(&v); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
};

void ExpectValue(const VARIANT& value, const Expected& expected)
{
    // ASSERT in a void helper returns only from the helper, so a wrong type skips the value check
    // while the caller goes on.
    ASSERT_EQ(value.vt, expected.type);
    switch (expected.type) {
    case VT_EMPTY:
        break;
    case VT_BOOL:
        // Each field is compared against the double number; every expected value here is a whole
        // number, so the conversion is exact.
        EXPECT_EQ(value.boolVal, expected.number);
        break;
    case VT_I4:
        EXPECT_EQ(value.lVal, expected.number);
        break;
    case VT_I2:
        EXPECT_EQ(value.iVal, expected.number);
        break;
    case VT_R8:
        EXPECT_EQ(value.dblVal, expected.number);
        break;
    case VT_BSTR:
        EXPECT_EQ(Text(value.bstrVal), expected.text);
        break;
    default:
        FAIL() << "unexpected type";
    }
}

// Arguments in declaration order; the helpers build them as a script would send them.
using Arguments = std::vector<std::function<void(VARIANT&)>>;
// Each helper returns a writer that fills a VARIANT as a script's argument arrives. The BSTR made
// by Str is cleared by Call after Invoke.
std::function<void(VARIANT&)> I4(LONG n)
{
    return [n](VARIANT& v) { v.vt = VT_I4; v.lVal = n; };
}
std::function<void(VARIANT&)> I2(SHORT n)
{
    return [n](VARIANT& v) { v.vt = VT_I2; v.iVal = n; };
}
std::function<void(VARIANT&)> Str(const char16_t* text)
{
    return [text](VARIANT& v) { v.vt = VT_BSTR; v.bstrVal = SysAllocString(Ole(text)); };
}

// One call of one member: how to make it through the virtual table, how through Invoke,
// and what it answers on a control without a phone.
struct MemberCall {
    const char* name;
    WORD flags;  // for Invoke
    Arguments arguments;
    // Calls the member directly and leaves its result in the Value; flags and arguments are used
    // only for the Invoke paths.
    std::function<HRESULT(IVistafold&, Value&)> by_vtable;
    Expected expected;
};

template <class T>
std::function<HRESULT(IVistafold&, Value&)> Out(HRESULT (STDMETHODCALLTYPE IVistafold::*member)(T*), VARTYPE type)
{
    // vt is set first, then the out pointer aims at the start of the VARIANT's data union, which
    // every union member shares. For example, a VT_BOOL member writes boolVal, and the VARIANT
    // then reads like one Invoke returned.
    return [member, type](IVistafold& c, Value& r) {
        r.v.vt = type;
        return (c.*member)(reinterpret_cast<T*>(&r.v.llVal));
    };
}

// A script cannot tell a method from a property get, so it sends both flags; the kCall rows check
// that members accept that.
constexpr WORD kCall = DISPATCH_METHOD | DISPATCH_PROPERTYGET;  // what scripts send
constexpr WORD kGet = DISPATCH_PROPERTYGET;
constexpr WORD kMethod = DISPATCH_METHOD;

// Each row is a read and what it answers on a control without a phone. Phone operations still
// return S_OK but report false or zero, properties give their defaults, and Enabled starts true.
std::vector<MemberCall> Reads()
{
    using I = IVistafold;
    return {
        {"Open", kCall, {}, Out(&I::Open, VT_BOOL), Bool(false)},
        {"Close", kMethod, {}, [](I& c, Value&) { return c.Close(); }, kNone},
        {"GetGalleryParameters", kMethod, {}, Out(&I::GetGalleryParameters, VT_BOOL), Bool(false)},
        {"GetObjectParameters", kMethod, {I2(5)},
         [](I& c, Value& r) { r.v.vt = VT_BOOL; return c.GetObjectParameters(5, &r.v.boolVal); }, Bool(false)},
        {"GetFirst", kCall, {}, Out(&I::GetFirst, VT_BOOL), Bool(false)},
        {"GetNext", kCall, {}, Out(&I::GetNext, VT_BOOL), Bool(false)},
        {"CreateFolder", kMethod, {I4(65538), Str(u"New")},
         [](I& c, Value& r) {
             // The table path passes the same values listed for Invoke, so both paths make the
             // same call.
             BSTR name = SysAllocString(Ole(u"New"));
             r.v.vt = VT_I4;
             const HRESULT hr = c.CreateFolder(65538, name, &r.v.lVal);
             SysFreeString(name);
             return hr;
         },
         Long(0)},
        {"DeleteObject", kMethod, {I4(5)},
         [](I& c, Value& r) { r.v.vt = VT_BOOL; return c.DeleteObject(5, &r.v.boolVal); }, Bool(false)},
        {"UploadFile", kMethod, {I4(65538), Str(u"/nonexistent/file.bin"), Str(u"file.bin")},
         [](I& c, Value& r) {
             // Neither path names an existing file, so the upload fails with false.
             BSTR path = SysAllocString(Ole(u"/nonexistent/file.bin")), name = SysAllocString(Ole(u"file.bin"));
             r.v.vt = VT_BOOL;
             const HRESULT hr = c.UploadFile(65538, path, name, &r.v.boolVal);
             SysFreeString(path);
             SysFreeString(name);
             return hr;
         },
         Bool(false)},
        {"DownloadFile", kMethod, {I4(5), Str(u"/nonexistent/target.bin")},
         [](I& c, Value& r) {
             // The target directory does not exist and no phone is open, so the download reports
             // false.
             BSTR path = SysAllocString(Ole(u"/nonexistent/target.bin"));
             r.v.vt = VT_BOOL;
             const HRESULT hr = c.DownloadFile(5, path, &r.v.boolVal);
             SysFreeString(path);
             return hr;
         },
         Bool(false)},
        {"GetFreeMemory", kCall, {}, Out(&I::GetFreeMemory, VT_I4), Long(0)},
        {"GetPhoneTime", kCall, {}, Out(&I::GetPhoneTime, VT_R8), Double(0)},
        {"IMEI", kGet, {}, Out(&I::get_IMEI, VT_BSTR), String(u"")},
        {"State", kGet, {}, Out(&I::get_State, VT_I4), Long(0)},
        {"ObjectName", kGet, {}, Out(&I::get_ObjectName, VT_BSTR), String(u"")},
        {"ObjectSize", kGet, {}, Out(&I::get_ObjectSize, VT_I4), Long(0)},
        {"ObjectCode", kGet, {}, Out(&I::get_ObjectCode, VT_I4), Long(0)},
        {"ObjectDate", kGet, {}, Out(&I::get_ObjectDate, VT_R8), Double(0)},
        {"IsDir", kGet, {}, Out(&I::get_IsDir, VT_BOOL), Bool(false)},
        {"ComNumber", kGet, {}, Out(&I::get_ComNumber, VT_I4), Long(0)},
        {"ConnectionMode", kGet, {}, Out(&I::get_ConnectionMode, VT_I4), Long(0)},
        {"DoubleBuffered", kGet, {}, Out(&I::get_DoubleBuffered, VT_BOOL), Bool(false)},
        {"VisibleDockClientCount", kGet, {}, Out(&I::get_VisibleDockClientCount, VT_I4), Long(0)},
        {"DrawTextBiDiModeFlagsReadingOnly", kCall, {}, Out(&I::DrawTextBiDiModeFlagsReadingOnly, VT_I4), Long(0)},
        {"Enabled", kGet, {}, Out(&I::get_Enabled, VT_BOOL), Bool(true)},
        {"IsRightToLeft", kCall, {}, Out(&I::IsRightToLeft, VT_BOOL), Bool(false)},
        {"UseRightToLeftReading", kCall, {}, Out(&I::UseRightToLeftReading, VT_BOOL), Bool(false)},
        {"UseRightToLeftScrollBar", kCall, {}, Out(&I::UseRightToLeftScrollBar, VT_BOOL), Bool(false)},
        {"Visible", kGet, {}, Out(&I::get_Visible, VT_BOOL), Bool(false)},
        {"Cursor", kGet, {}, Out(&I::get_Cursor, VT_I2), Short(0)},
    };
}

// A property written and read back.
struct PropertyWrite {
    // value is the put argument as Invoke receives it, by_vtable is the typed write, read is the
    // typed read back, and expected is what both reads must give.
    const char* name;
    std::function<void(VARIANT&)> value;                // as Invoke sends it
    std::function<HRESULT(IVistafold&)> by_vtable;       // the same write through the table
    std::function<HRESULT(IVistafold&, Value&)> read;    // the read through the table
    Expected expected;
};

// The read-backs show the conversions. I2(3) becomes ComNumber 3 read as VT_I4, I2(-1) becomes
// DoubleBuffered true, and Str(u"-3") becomes Cursor -3.
std::vector<PropertyWrite> Writes()
{
    using I = IVistafold;
    return {
        // Writing the current object's code sends nothing and only changes the code.
        {"ObjectCode", I4(42), [](I& c) { return c.put_ObjectCode(42); }, Out(&I::get_ObjectCode, VT_I4), Long(42)},
        {"ComNumber", I2(3), [](I& c) { return c.put_ComNumber(3); }, Out(&I::get_ComNumber, VT_I4), Long(3)},
        {"ConnectionMode", I4(2), [](I& c) { return c.put_ConnectionMode(2); }, Out(&I::get_ConnectionMode, VT_I4),
         Long(2)},
        // A mode that does not exist is accepted and ignored.
        {"ConnectionMode", I4(5), [](I& c) { return c.put_ConnectionMode(5); }, Out(&I::get_ConnectionMode, VT_I4),
         Long(0)},
        {"DoubleBuffered", I2(-1), [](I& c) { return c.put_DoubleBuffered(VARIANT_TRUE); },
         Out(&I::get_DoubleBuffered, VT_BOOL), Bool(true)},
        {"Enabled", I2(0), [](I& c) { return c.put_Enabled(VARIANT_FALSE); }, Out(&I::get_Enabled, VT_BOOL),
         Bool(false)},
        // Any non-zero value is true, as a script's 1 is.
        {"Visible", I2(1), [](I& c) { return c.put_Visible(1); }, Out(&I::get_Visible, VT_BOOL), Bool(true)},
        {"Cursor", I4(-2), [](I& c) { return c.put_Cursor(-2); }, Out(&I::get_Cursor, VT_I2), Short(-2)},
        {"Cursor", Str(u"-3"), [](I& c) { return c.put_Cursor(-3); }, Out(&I::get_Cursor, VT_I2), Short(-3)},
    };
}

class MembersTest : public ServerFixture {
protected:
    // change_case swaps the case of each ASCII letter, so "ComNumber" becomes "cOMnUMBER", and
    // GetIDsOfNames must still find the member. Other characters are kept.
    static DISPID IdOf(IVistafold& control, const char* name, bool change_case)
    {
        std::u16string wide;
        for (const char* c = name; *c; ++c) {
            char letter = *c;
            if (change_case && letter >= 'a' && letter <= 'z')
                letter = static_cast<char>(letter - 'a' + 'A');
            else if (change_case && letter >= 'A' && letter <= 'Z')
                letter = static_cast<char>(letter - 'A' + 'a');
            wide += static_cast<char16_t>(letter);
        }
        // names points into wide, which lives until GetIDsOfNames returns.
        LPOLESTR names[] = {Ole(wide.data())};
        DISPID id = 0;
        EXPECT_EQ(control.GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK) << name;
        return id;
    }

    // Invoke with the arguments in declaration order, sent in reverse as clients do.
    static HRESULT Call(IVistafold& control, DISPID id, WORD flags, const Arguments& arguments, Value& result,
                        EXCEPINFO* exception = nullptr, UINT* argument_error = nullptr)
    {
        // IDispatch takes the last argument first. For DownloadFile(5, path), reversed[0] is the
        // path and reversed[1] the code, which is the numbering argument_error uses.
        std::vector<VARIANT> reversed(arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            VariantInit(&reversed[arguments.size() - 1 - i]);
            arguments[i](reversed[arguments.size() - 1 - i]);
        }
        // A property put must name its single value DISPID_PROPERTYPUT; other calls name no
        // arguments.
        DISPID put_id = DISPID_PROPERTYPUT;
        const bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
        DISPPARAMS parameters{reversed.data(), put ? &put_id : nullptr, static_cast<UINT>(reversed.size()),
                              put ? 1u : 0u};
        const HRESULT hr = control.Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, &result.v,
                                          exception, argument_error);
        // Clearing after Invoke frees the BSTRs that the Str writers allocated.
        for (auto& argument : reversed)
            VariantClear(&argument);
        return hr;
    }
};

TEST_F(MembersTest, EveryReadAnswersTheSameThroughTheTableByDispidAndByName)
{
    const IdlFile idl = ReadIdl(TESSEL_IDL);
    for (const auto& call : Reads()) {
        SCOPED_TRACE(call.name);
        DISPID idl_id = 0;
        // Takes the IDL's DISPID for this name, skipping the propput entry of a read-write
        // property. A name not in the IDL leaves 0.
        for (const auto& member : idl.members)
            if (member.name == call.name && member.kind != IdlMember::Kind::PropertyPut)
                idl_id = member.dispid;
        // Three paths, each on a fresh control: the table, Invoke with the IDL's DISPID, and
        // Invoke with the DISPID looked up by the case-swapped name, which must equal the IDL's.
        for (int path = 0; path < 3; ++path) {
            ComRef<IVistafold> control = CreateControl();
            Value result;
            if (path == 0) {
                ASSERT_EQ(call.by_vtable(*control, result), S_OK);
                if (call.expected.type == VT_EMPTY)
                    result.v.vt = VT_EMPTY;
            } else {
                const DISPID id = path == 1 ? idl_id : IdOf(*control, call.name, true);
                EXPECT_EQ(id, idl_id);
                ASSERT_EQ(Call(*control, id, call.flags, call.arguments, result), S_OK);
            }
            ExpectValue(result.v, call.expected);
        }
    }
}

TEST_F(MembersTest, EveryWriteIsReadBackThroughTheTableAndThroughInvoke)
{
    for (const auto& write : Writes()) {
        SCOPED_TRACE(write.name);
        // Each write goes on a fresh control, once through the table and once through Invoke by
        // name as spelled. Then it is read back through the table and through Invoke by the
        // case-swapped name.
        for (int path = 0; path < 2; ++path) {
            ComRef<IVistafold> control = CreateControl();
            if (path == 0) {
                ASSERT_EQ(write.by_vtable(*control), S_OK);
            } else {
                Value ignored;
                ASSERT_EQ(Call(*control, IdOf(*control, write.name, false), DISPATCH_PROPERTYPUT, {write.value},
                               ignored),
                          S_OK);
            }
            Value read;
            ASSERT_EQ(write.read(*control, read), S_OK);
            ExpectValue(read.v, write.expected);
            Value through_invoke;
            ASSERT_EQ(Call(*control, IdOf(*control, write.name, true), DISPATCH_PROPERTYGET, {}, through_invoke), S_OK);
            ExpectValue(through_invoke.v, write.expected);
        }
    }
}

TEST_F(MembersTest, AScriptsOneEnablesTheControlAgain)
{
    ComRef<IVistafold> control = CreateControl();
    ASSERT_EQ(control->put_Enabled(VARIANT_FALSE), S_OK);
    Value ignored;
    // A script's 1 arrives as VT_I2 through Invoke, and the raw value 1 then goes through the
    // table; both must read back as VARIANT_TRUE (-1).
    ASSERT_EQ(Call(*control, dispid::Enabled, DISPATCH_PROPERTYPUT, {I2(1)}, ignored), S_OK);
    VARIANT_BOOL enabled = VARIANT_FALSE;
    ASSERT_EQ(control->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE);
    ASSERT_EQ(control->put_Enabled(VARIANT_FALSE), S_OK);
    ASSERT_EQ(control->put_Enabled(1), S_OK);
    ASSERT_EQ(control->get_Enabled(&enabled), S_OK);
    EXPECT_EQ(enabled, VARIANT_TRUE) << "any non-zero value is true, and reads back as -1";
}

TEST_F(MembersTest, TheVirtualTableHasTheSlotsOfTheTypeLibrary)
{
    // Distinct values, so that a read from a neighbouring slot would show.
    ComRef<IVistafold> control = CreateControl();
    ASSERT_EQ(control->put_ComNumber(7), S_OK);
    ASSERT_EQ(control->put_ConnectionMode(2), S_OK);
    ASSERT_EQ(control->put_ObjectCode(42), S_OK);
    ASSERT_EQ(control->put_Cursor(-2), S_OK);
    ASSERT_EQ(control->put_Visible(VARIANT_TRUE), S_OK);
    ASSERT_EQ(control->put_Enabled(VARIANT_FALSE), S_OK);

    const IdlFile idl = ReadIdl(TESSEL_IDL);
    // The slot walk below depends on IVistafold's 37 members being in table order.
    ASSERT_EQ(idl.members.size(), 37u);
    // What a C client does: the member's slot follows the seven of IDispatch.
    using Slot = HRESULT (*)(IVistafold*, void*);
    // The object's first pointer-sized word is its virtual table. Member i sits in slot 7 + i,
    // after IUnknown's three slots and IDispatch's four.
    auto* const* table = *reinterpret_cast<void* const* const*>(control.Get());
    int checked = 0;
    for (std::size_t i = 0; i < idl.members.size(); ++i) {
        const IdlMember& member = idl.members[i];
        // Only members with no inputs and one non-BSTR result are called raw, since they need no
        // arguments and nothing has to be freed.
        if (!member.parameters.empty() || member.result.empty() || member.result == "BSTR")
            continue;
        SCOPED_TRACE(member.name);
        // raw is 8 zeroed bytes, enough for any of these results. Only the IDL type's width is
        // compared: 8 bytes for double, 4 for long, and 2 otherwise.
        std::uint64_t raw = 0;
        // The six distinct values written above mean that a slot off by one would answer with its
        // neighbour's value.
        const auto slot = reinterpret_cast<Slot>(table[7 + i]);
        ASSERT_EQ(slot(control.Get(), &raw), S_OK);
        Value by_dispid;
        ASSERT_EQ(Call(*control, member.dispid, kCall, {}, by_dispid), S_OK);
        EXPECT_EQ(std::memcmp(&raw, &by_dispid.v.llVal, member.result == "double" ? 8 : member.result == "long" ? 4 : 2),
                  0);
        ++checked;
    }
    // At least 20 members must qualify, so the walk cannot pass by checking almost nothing.
    EXPECT_GE(checked, 20);
}

TEST_F(MembersTest, InvokeRefusesWhatDoesNotFitAMember)
{
    ComRef<IVistafold> control = CreateControl();
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        Arguments arguments;
        HRESULT expected;
        // Counts in the reversed order. For DownloadFile("five", "/tmp/x"), the bad code comes
        // first when declared and so sits at position 1.
        UINT argument_error;  // position in the reversed arguments, when a conversion failed
    };
    // No member has DISPID 24. The value 70000 does not fit the short Cursor, so its conversion
    // overflows.
    const Case cases[] = {
        {"unknown DISPID", 24, kCall, {}, DISP_E_MEMBERNOTFOUND, 0},
        {"a method has no put", dispid::Open, DISPATCH_PROPERTYPUT, {I4(1)}, DISP_E_MEMBERNOTFOUND, 0},
        {"a read-only property", dispid::State, DISPATCH_PROPERTYPUT, {I4(1)}, DISP_E_MEMBERNOTFOUND, 0},
        {"an argument too few", dispid::DownloadFile, kMethod, {I4(5)}, DISP_E_BADPARAMCOUNT, 0},
        {"an argument too many", dispid::GetFirst, kMethod, {I4(5)}, DISP_E_BADPARAMCOUNT, 0},
        {"text that is no number", dispid::DownloadFile, kMethod, {Str(u"five"), Str(u"/tmp/x")}, DISP_E_TYPEMISMATCH,
         1},
        {"a number out of range", dispid::Cursor, DISPATCH_PROPERTYPUT, {I4(70000)}, DISP_E_OVERFLOW, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Value result;
        // 99 marks a position the control never wrote.
        UINT argument_error = 99;
        EXPECT_EQ(Call(*control, c.id, c.flags, c.arguments, result, nullptr, &argument_error), c.expected);
        // argument_error is checked only for conversion failures.
        if (c.expected == DISP_E_TYPEMISMATCH || c.expected == DISP_E_OVERFLOW) {
            EXPECT_EQ(argument_error, c.argument_error);
        }
    }

    // A put must name its value DISPID_PROPERTYPUT.
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 3;
    // The value is sent first with no name and then with the wrong name 5; both are refused at
    // position 0.
    DISPPARAMS unnamed{&value, nullptr, 1, 0};
    UINT argument_error = 99;
    EXPECT_EQ(control->Invoke(dispid::ComNumber, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr,
                              &argument_error),
              DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(argument_error, 0u) << "the value that is not named";
    DISPID wrong_name = 5;
    DISPPARAMS misnamed{&value, &wrong_name, 1, 1};
    argument_error = 99;
    EXPECT_EQ(control->Invoke(dispid::ComNumber, IID_NULL, 0, DISPATCH_PROPERTYPUT, &misnamed, nullptr, nullptr,
                              &argument_error),
              DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(argument_error, 0u) << "the argument named other than the value";
    // A riid other than IID_NULL is refused with DISP_E_UNKNOWNINTERFACE.
    EXPECT_EQ(control->Invoke(dispid::State, IID_IVistafold, 0, kGet, &unnamed, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);

    // The member name is matched regardless of case and still gets its DISPID, but the unknown
    // parameter name gets DISPID_UNKNOWN and fails the lookup.
    std::u16string unknown = u"Format", member = u"downloadfile", parameter = u"FilePath";
    LPOLESTR names[] = {Ole(member.data()), Ole(parameter.data())};
    DISPID ids[2] = {};
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, names, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], dispid::DownloadFile);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    LPOLESTR unknown_names[] = {Ole(unknown.data())};
    EXPECT_EQ(control->GetIDsOfNames(IID_NULL, unknown_names, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
}

TEST_F(MembersTest, AFailureTheControlDoesNotDescribeShowsNoEarlierFailuresDescription)
{
    ComRef<IVistafold> control = CreateControl();
    ComRef<IPersistStreamInit> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.Out()), S_OK);
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        Arguments arguments;
        HRESULT expected;
    };
    const Case cases[] = {
        {"text that is no number", dispid::ComNumber, DISPATCH_PROPERTYPUT, {Str(u"abc")}, DISP_E_TYPEMISMATCH},
        {"no such member", 24, kCall, {}, DISP_E_MEMBERNOTFOUND},
        {"an argument too many", dispid::GetFirst, kMethod, {I4(5)}, DISP_E_BADPARAMCOUNT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // First a failure the control describes: a stream that holds no settings.
        ComRef<IStream> junk;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, junk.Put()), S_OK);
        ASSERT_EQ(junk->Write("junk", 4, nullptr), S_OK);
        const LARGE_INTEGER start{};
        ASSERT_EQ(junk->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        // Four bytes of junk make Load fail with an error the control describes. The Invoke
        // failure that follows must leave no description, so GetErrorInfo returns S_FALSE.
        ASSERT_EQ(persist->Load(junk.Get()), E_FAIL);

        Value result;
        EXPECT_EQ(Call(*control, c.id, c.flags, c.arguments, result), c.expected);
        ComRef<IErrorInfo> error;
        EXPECT_EQ(GetErrorInfo(0, error.Put()), S_FALSE) << "the stream's failure still showed";
    }
}

TEST_F(MembersTest, AMissingPlaceForTheResultIsRefusedWithoutACall)
{
    ComRef<IVistafold> control = CreateControl();
    // A null result pointer is refused with E_POINTER, and State still reading 0 afterwards shows
    // Open did not start.
    EXPECT_EQ(control->Open(nullptr), E_POINTER);
    EXPECT_EQ(control->get_IMEI(nullptr), E_POINTER);
    LONG state = -1;
    ASSERT_EQ(control->get_State(&state), S_OK);
    EXPECT_EQ(state, 0);
}

} // namespace
} // namespace tessel::testing
