#pragma once
// The members of IVistafold as automation clients reach them: by name and DISPID, with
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
    HRESULT (*call)(IVistafold& control, VARIANT* arguments, VARIANT* result);
};

// The 37 members in the slot order of the virtual table.
std::span<const DispatchMember> VistafoldMembers();

// The DISPID of a member name, letter case ignored; DISPID_UNKNOWN for none.
DISPID FindDispatchId(std::u16string_view name);

} // namespace tessel
