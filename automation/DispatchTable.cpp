/*
 * Implements IDispatch for the control from a fixed table of 44 members. Each entry holds a name,
 * DISPID, kind, parameter types, result type and a function that calls the interface method. A
 * property with both get and put has two entries that share one DISPID. GetMemberIds resolves
 * names regardless of letter case. InvokeMember picks the entry by DISPID and flags, checks the
 * argument count and naming, and converts each argument with VariantChangeType into a
 * ConvertedArguments that clears them on exit. It then calls the entry and gives its out-value the
 * entry's result type.
 */
#include "automation/DispatchTable.h"

#include "automation/ComErrors.h"

#include <array>

namespace tessel {
namespace {

using enum MemberKind;

// One line per member, in slot order; `a` are the arguments, `r` the out-value.
const std::array<DispatchMember, 44> kMembers = {{
    {"Open", dispid::Open, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.Open(&r->boolVal); }},
    {"Close", dispid::Close, Method, false, {}, VT_EMPTY,
     [](IVistafold2& c, VARIANT*, VARIANT*) { return c.Close(); }},
    {"GetGalleryParameters", dispid::GetGalleryParameters, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.GetGalleryParameters(&r->boolVal); }},
    {"GetObjectParameters", dispid::GetObjectParameters, Method, false, {VT_I4}, VT_BOOL,
     [](IVistafold2& c, VARIANT* a, VARIANT* r) { return c.GetObjectParameters(a[0].lVal, &r->boolVal); }},
    {"GetFirst", dispid::GetFirst, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.GetFirst(&r->boolVal); }},
    {"GetNext", dispid::GetNext, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.GetNext(&r->boolVal); }},
    {"CreateFolder", dispid::CreateFolder, Method, false, {VT_I4, VT_BSTR}, VT_I4,
     [](IVistafold2& c, VARIANT* a, VARIANT* r) { return c.CreateFolder(a[0].lVal, a[1].bstrVal, &r->lVal); }},
    {"DeleteObject", dispid::DeleteObject, Method, false, {VT_I4}, VT_BOOL,
     [](IVistafold2& c, VARIANT* a, VARIANT* r) { return c.DeleteObject(a[0].lVal, &r->boolVal); }},
    {"UploadFile", dispid::UploadFile, Method, false, {VT_I4, VT_BSTR, VT_BSTR}, VT_BOOL,
     [](IVistafold2& c, VARIANT* a, VARIANT* r) {
         // The out-value goes straight into the union member of `r`; CallMember sets its vt only
         // after the call succeeds.
         return c.UploadFile(a[0].lVal, a[1].bstrVal, a[2].bstrVal, &r->boolVal);
     }},
    {"DownloadFile", dispid::DownloadFile, Method, false, {VT_I4, VT_BSTR}, VT_BOOL,
     [](IVistafold2& c, VARIANT* a, VARIANT* r) { return c.DownloadFile(a[0].lVal, a[1].bstrVal, &r->boolVal); }},
    {"GetFreeMemory", dispid::GetFreeMemory, Method, false, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.GetFreeMemory(&r->lVal); }},
    {"GetPhoneTime", dispid::GetPhoneTime, Method, false, {}, VT_R8,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.GetPhoneTime(&r->dblVal); }},
    {"IMEI", dispid::IMEI, PropertyGet, true, {}, VT_BSTR,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_IMEI(&r->bstrVal); }},
    {"State", dispid::State, PropertyGet, true, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_State(&r->lVal); }},
    {"ObjectName", dispid::ObjectName, PropertyGet, true, {}, VT_BSTR,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_ObjectName(&r->bstrVal); }},
    {"ObjectSize", dispid::ObjectSize, PropertyGet, true, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_ObjectSize(&r->lVal); }},
    {"ObjectCode", dispid::ObjectCode, PropertyGet, true, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_ObjectCode(&r->lVal); }},
    {"ObjectCode", dispid::ObjectCode, PropertyPut, true, {VT_I4}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_ObjectCode(a[0].lVal); }},
    {"ObjectDate", dispid::ObjectDate, PropertyGet, true, {}, VT_R8,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_ObjectDate(&r->dblVal); }},
    {"IsDir", dispid::IsDir, PropertyGet, true, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_IsDir(&r->boolVal); }},
    {"ComNumber", dispid::ComNumber, PropertyGet, false, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_ComNumber(&r->lVal); }},
    {"ComNumber", dispid::ComNumber, PropertyPut, false, {VT_I4}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_ComNumber(a[0].lVal); }},
    {"ConnectionMode", dispid::ConnectionMode, PropertyGet, false, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_ConnectionMode(&r->lVal); }},
    {"ConnectionMode", dispid::ConnectionMode, PropertyPut, false, {VT_I4}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_ConnectionMode(a[0].lVal); }},
    {"DoubleBuffered", dispid::DoubleBuffered, PropertyGet, true, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_DoubleBuffered(&r->boolVal); }},
    {"DoubleBuffered", dispid::DoubleBuffered, PropertyPut, true, {VT_BOOL}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_DoubleBuffered(a[0].boolVal); }},
    {"VisibleDockClientCount", dispid::VisibleDockClientCount, PropertyGet, true, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_VisibleDockClientCount(&r->lVal); }},
    {"DrawTextBiDiModeFlagsReadingOnly", dispid::DrawTextBiDiModeFlagsReadingOnly, Method, false, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.DrawTextBiDiModeFlagsReadingOnly(&r->lVal); }},
    {"Enabled", dispid::Enabled, PropertyGet, true, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_Enabled(&r->boolVal); }},
    {"Enabled", dispid::Enabled, PropertyPut, true, {VT_BOOL}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_Enabled(a[0].boolVal); }},
    {"IsRightToLeft", dispid::IsRightToLeft, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.IsRightToLeft(&r->boolVal); }},
    {"UseRightToLeftReading", dispid::UseRightToLeftReading, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.UseRightToLeftReading(&r->boolVal); }},
    {"UseRightToLeftScrollBar", dispid::UseRightToLeftScrollBar, Method, false, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.UseRightToLeftScrollBar(&r->boolVal); }},
    {"Visible", dispid::Visible, PropertyGet, true, {}, VT_BOOL,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_Visible(&r->boolVal); }},
    {"Visible", dispid::Visible, PropertyPut, true, {VT_BOOL}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_Visible(a[0].boolVal); }},
    {"Cursor", dispid::Cursor, PropertyGet, false, {}, VT_I2,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_Cursor(&r->iVal); }},
    {"Cursor", dispid::Cursor, PropertyPut, false, {VT_I2}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_Cursor(a[0].iVal); }},
    {"Cancel", dispid::Cancel, Method, false, {}, VT_EMPTY,
     [](IVistafold2& c, VARIANT*, VARIANT*) { return c.Cancel(); }},
    {"LastErrorText", dispid::LastErrorText, PropertyGet, false, {}, VT_BSTR,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_LastErrorText(&r->bstrVal); }},
    {"PortName", dispid::PortName, PropertyGet, false, {}, VT_BSTR,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_PortName(&r->bstrVal); }},
    {"PortName", dispid::PortName, PropertyPut, false, {VT_BSTR}, VT_EMPTY,
     [](IVistafold2& c, VARIANT* a, VARIANT*) { return c.put_PortName(a[0].bstrVal); }},
    {"Model", dispid::Model, PropertyGet, false, {}, VT_BSTR,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_Model(&r->bstrVal); }},
    {"BatteryLevel", dispid::BatteryLevel, PropertyGet, false, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_BatteryLevel(&r->lVal); }},
    {"SignalLevel", dispid::SignalLevel, PropertyGet, false, {}, VT_I4,
     [](IVistafold2& c, VARIANT*, VARIANT* r) { return c.get_SignalLevel(&r->lVal); }},
}};

// Folds only ASCII capitals; every other character is compared exactly.
char16_t Lower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

// Member names are ASCII, so each char widens to char16_t unchanged: "open" and "OPEN" both match
// "Open". A length difference rejects the name before any character is compared.
bool SameName(std::u16string_view given, std::string_view member)
{
    if (given.size() != member.size())
        return false;
    for (std::size_t i = 0; i < given.size(); ++i)
        if (Lower(given[i]) != Lower(static_cast<char16_t>(member[i])))
            return false;
    return true;
}

// The member that a call with these flags means: a put for the put flags; otherwise the
// method or the property get (scripts send method calls and property reads with both
// the method and the get flag).
const DispatchMember* FindMember(DISPID member, WORD flags)
{
    // A put flag wins: flags that carry both put and get select the put entry.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool get = (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) != 0;
    // The first entry that fits is taken. For ObjectCode, a read finds the get entry, and a put
    // skips it for the put entry that follows.
    for (const auto& entry : kMembers) {
        if (entry.dispid != member)
            continue;
        if (put && entry.kind == PropertyPut)
            return &entry;
        if (!put && get && entry.kind != PropertyPut)
            return &entry;
    }
    // Null for an unknown DISPID, or for a kind the member lacks, such as a put on IMEI. The
    // caller turns this into DISP_E_MEMBERNOTFOUND.
    return nullptr;
}

// Owns converted arguments and clears them however the call ends.
struct ConvertedArguments {
    // Three slots, because no member takes more: UploadFile has the most parameters, with three.
    std::array<VARIANT, 3> values{};
    ConvertedArguments()
    {
        for (auto& value : values)
            VariantInit(&value);
    }
    // VariantClear frees any BSTR a conversion allocated, on every path, including a conversion
    // that fails halfway.
    ~ConvertedArguments()
    {
        for (auto& value : values)
            VariantClear(&value);
    }
    ConvertedArguments(const ConvertedArguments&) = delete;
    ConvertedArguments& operator=(const ConvertedArguments&) = delete;
};

// Whether the arguments fit the member in number and naming: a put names its one value
// DISPID_PROPERTYPUT, nothing else can be passed by name. `argument_error` gets the
// position of a named argument that is not the put's value.
HRESULT CheckArgumentShape(const DispatchMember& entry, const DISPPARAMS& given, UINT* argument_error)
{
    // The checks run in order: a null argument array first, then naming, then the count.
    if (given.cArgs && !given.rgvarg)
        return E_INVALIDARG;
    if (entry.kind != PropertyPut) {
        if (given.cNamedArgs != 0)
            return DISP_E_NONAMEDARGS;
    } else if (given.cNamedArgs != 1 || !given.rgdispidNamedArgs || given.rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
        // Named arguments come first in the array: the first that is not the value, or the
        // unnamed value itself.
        UINT position = 0;
        while (position < given.cNamedArgs && given.rgdispidNamedArgs &&
               given.rgdispidNamedArgs[position] == DISPID_PROPERTYPUT)
            ++position;
        if (argument_error)
            *argument_error = position;
        return DISP_E_PARAMNOTFOUND;
    }
    // For example, two arguments to GetObjectParameters, which takes one, give
    // DISP_E_BADPARAMCOUNT.
    return given.cArgs == entry.parameters.size() ? S_OK : DISP_E_BADPARAMCOUNT;
}

// Converts the arguments to the member's types, in declaration order. They are given in
// reverse order, except that a put's value comes first.
HRESULT ConvertArguments(const DispatchMember& entry, const DISPPARAMS& given, ConvertedArguments& arguments,
                         UINT* argument_error)
{
    const UINT count = static_cast<UINT>(entry.parameters.size());
    for (UINT i = 0; i < count; ++i) {
        // rgvarg holds the last parameter first. For UploadFile, parameter 0 comes from rgvarg[2]
        // and parameter 2 from rgvarg[0]. A put has one parameter, the named value at rgvarg[0].
        const UINT position = entry.kind == PropertyPut ? 0 : count - 1 - i;
        const HRESULT converted =
            VariantChangeType(&arguments.values[i], &given.rgvarg[position], 0, entry.parameters[i]);
        if (FAILED(converted)) {
            if (argument_error)
                *argument_error = position;
            // Any failure other than overflow is reported as a type mismatch, with
            // `argument_error` holding the argument's position in rgvarg.
            return converted == DISP_E_OVERFLOW ? DISP_E_OVERFLOW : DISP_E_TYPEMISMATCH;
        }
    }
    return S_OK;
}

// Calls the member and hands its out-value to `result`; a failure becomes DISP_E_EXCEPTION
// with the member's error information.
HRESULT CallMember(IVistafold2& control, const DispatchMember& entry, ConvertedArguments& arguments, VARIANT* result,
                   EXCEPINFO* exception)
{
    VARIANT value;
    VariantInit(&value);
    const HRESULT hr = entry.call(control, arguments.values.data(), &value);
    if (FAILED(hr)) {
        if (entry.result == VT_BSTR)
            SysFreeString(value.bstrVal);
        // The member's own error information on the thread goes into `exception`, and the code
        // reports it as DISP_E_EXCEPTION.
        FillExcepInfo(hr, exception);
        return DISP_E_EXCEPTION;
    }
    // The call wrote only the union; setting vt makes it a valid VARIANT of the member's declared
    // type, for example VT_BOOL for Open.
    value.vt = entry.result;
    if (result) {
        // Whatever the caller's VARIANT held is cleared before it is overwritten. Without a result
        // slot, the value is cleared so a returned BSTR is freed.
        VariantClear(result);
        *result = value;
    } else {
        VariantClear(&value);
    }
    return S_OK;
}

} // namespace

std::span<const DispatchMember> VistafoldMembers()
{
    return kMembers;
}

DISPID FindDispatchId(std::u16string_view name)
{
    // Returns the first entry whose name matches. A property's get and put share the name and
    // DISPID, so either gives the same id.
    for (const auto& entry : kMembers)
        if (SameName(name, entry.name))
            return entry.dispid;
    return DISPID_UNKNOWN;
}

// Only the member name can be resolved. Any further names get DISPID_UNKNOWN and make the result
// DISP_E_UNKNOWNNAME even when the member was found: ["Open", "x"] gives [Open's id,
// DISPID_UNKNOWN].
HRESULT GetMemberIds(LPOLESTR* names, UINT count, DISPID* ids)
{
    if ((count && (!names || !ids)))
        return E_INVALIDARG;
    if (count == 0)
        return S_OK;
    HRESULT hr = S_OK;
    // A null name is treated as unknown.
    ids[0] = names[0] ? FindDispatchId(reinterpret_cast<const char16_t*>(names[0])) : DISPID_UNKNOWN;
    if (ids[0] == DISPID_UNKNOWN)
        hr = DISP_E_UNKNOWNNAME;
    for (UINT i = 1; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
        hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT InvokeMember(IVistafold2& control, DISPID member, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                     EXCEPINFO* exception, UINT* argument_error)
{
    // A failure before the member runs is not described; what the thread holds is an
    // earlier call's.
    SetErrorInfo(0, nullptr);
    const DispatchMember* entry = FindMember(member, flags);
    if (!entry)
        return DISP_E_MEMBERNOTFOUND;
    // Null parameters count as no arguments, so a member that takes parameters then fails the
    // count check.
    const DISPPARAMS none{nullptr, nullptr, 0, 0};
    const DISPPARAMS& given = parameters ? *parameters : none;
    if (const HRESULT shape = CheckArgumentShape(*entry, given, argument_error); FAILED(shape))
        return shape;
    // Created after the shape check and before any conversion, so every converted value is cleared
    // however the call ends.
    ConvertedArguments arguments;
    if (const HRESULT converted = ConvertArguments(*entry, given, arguments, argument_error); FAILED(converted))
        return converted;
    return CallMember(control, *entry, arguments, result, exception);
}

} // namespace tessel
