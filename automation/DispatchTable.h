#pragma once
// The members of IVistafold and IVistafold2 as automation clients reach them: by name and DISPID, with
// the types of their arguments and result. IDispatch::Invoke and GetIDsOfNames work from
// this table; it must agree with the type library (a test compares it with Tessel.idl).
#include "automation/Tessel_TLB.h"

#include <span>
#include <string_view>
#include <vector>

namespace tessel {

enum class MemberKind { Method, PropertyGet, PropertyPut };

struct DispatchMember {
    std::string_view name;
    DISPID dispid;
    MemberKind kind;
    bool hidden;
    // The types of the parameters in declaration order (VT_I4, VT_I2, VT_BOOL, VT_R8, VT_BSTR),
    // the property value of a put included.
    std::vector<VARTYPE> parameters;
    // The type of the out-value, VT_EMPTY for none.
    VARTYPE result;
    // Calls the member through the virtual table with arguments of exactly those types
    // (in declaration order) and stores the out-value in `result`.
    HRESULT (*call)(IVistafold2& control, VARIANT* arguments, VARIANT* result);
};

// The 44 members in the slot order of the virtual table: IVistafold's 37, then the 7 that
// IVistafold2 adds.
std::span<const DispatchMember> VistafoldMembers();

// The DISPID of a member name, letter case ignored; DISPID_UNKNOWN for none.
DISPID FindDispatchId(std::u16string_view name);

// IDispatch::GetIDsOfNames: the first name is the member's, the others would be its
// parameters', which cannot be named here (DISPID_UNKNOWN, DISP_E_UNKNOWNNAME).
HRESULT GetMemberIds(LPOLESTR* names, UINT count, DISPID* ids);

// IDispatch::Invoke on `control`: finds the member by DISPID and kind, converts the
// arguments (given in reverse order, by value or by reference) to the member's types,
// calls it through the virtual table and hands back its out-value. A member that fails
// gives DISP_E_EXCEPTION with its error information in `exception`; any other failure
// leaves no error information on the thread.
HRESULT InvokeMember(IVistafold2& control, DISPID member, WORD flags, DISPPARAMS* parameters, VARIANT* result,
                     EXCEPINFO* exception, UINT* argument_error);

} // namespace tessel
