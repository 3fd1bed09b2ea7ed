#pragma once
// Reads the members of IVistafold and IVistafold2 and the identifiers from
// automation/Tessel.idl, so that tests hold the code to the type library's source.
#include <map>
#include <string>
#include <vector>

namespace tessel::testing {

struct IdlMember {
    std::string name;
    long dispid = 0;
    enum class Kind { Method, PropertyGet, PropertyPut } kind = Kind::Method;
    bool hidden = false;
    std::vector<std::string> parameters;  // IDL types of the [in] parameters
    std::string result;                   // IDL type of the [out, retval] value, empty for none
};

struct IdlFile {
    std::vector<IdlMember> members;       // IVistafold's, in slot order
    std::vector<IdlMember> members2;      // what IVistafold2 adds, in slot order after IVistafold's
    std::map<std::string, std::string> uuids;  // "Tessel", "IVistafold", "IVistafold2", "Vistafold", ...
};

// Throws std::runtime_error when the file cannot be read or a member line not understood.
IdlFile ReadIdl(const std::string& path);

} // namespace tessel::testing
