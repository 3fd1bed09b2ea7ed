// The library under the system's COM runtime: registered by regsvr32, its compiled type
// library held to the source and to the dispatch table, and a script client.
#include "IdlReader.h"
#include "ServerFixture.h"

#include <cstdio>
#include <fstream>
#include <map>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

std::string Narrow(BSTR text)
{
    const std::u16string wide = Text(text);
    return std::string(wide.begin(), wide.end());
}

VARTYPE TypeOf(const std::string& idl_type)
{
    static const std::map<std::string, VARTYPE> types = {
        {"long", VT_I4}, {"short", VT_I2}, {"VARIANT_BOOL", VT_BOOL}, {"double", VT_R8}, {"BSTR", VT_BSTR}};
    return types.at(idl_type);
}

using WindowsServerTest = ServerFixture;

TEST_F(WindowsServerTest, TheCompiledTypeLibraryAgreesWithItsSourceAndWithInvoke)
{
    const IdlFile idl = ReadIdl(TESSEL_IDL);
    ComPtr<IVistafold> control = CreateControl();
    UINT count = 0;
    ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ComPtr<ITypeInfo> described;
    ASSERT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, described.Put()), S_OK);

    // The library.
    ComPtr<ITypeLib> library;
    UINT index = 0;
    ASSERT_EQ(described->GetContainingTypeLib(library.Put(), &index), S_OK);
    TLIBATTR* library_attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&library_attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(library_attributes->guid, LIBID_Tessel));
    EXPECT_EQ(library_attributes->wMajorVerNum, 1);
    EXPECT_EQ(library_attributes->wMinorVerNum, 0);
    EXPECT_EQ(library_attributes->lcid, 0u);
    EXPECT_TRUE(library_attributes->wLibFlags & LIBFLAG_FCONTROL);
    library->ReleaseTLibAttr(library_attributes);
    BSTR name = nullptr, help = nullptr;
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Narrow(name), "Tessel");
    EXPECT_EQ(Narrow(help), "Tessel Vistafold ActiveX Control");
    SysFreeString(name);
    SysFreeString(help);

    // The virtual table side of the dual interface.
    ComPtr<ITypeInfo> interface_info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IVistafold, interface_info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(interface_info->GetTypeAttr(&attributes), S_OK);
    if (attributes->typekind == TKIND_DISPATCH) {
        HREFTYPE reference = 0;
        ASSERT_EQ(interface_info->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference), S_OK);
        interface_info->ReleaseTypeAttr(attributes);
        ComPtr<ITypeInfo> vtable_side;
        ASSERT_EQ(interface_info->GetRefTypeInfo(reference, vtable_side.Put()), S_OK);
        interface_info = std::move(vtable_side);
        ASSERT_EQ(interface_info->GetTypeAttr(&attributes), S_OK);
    }
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    ASSERT_EQ(attributes->cFuncs, idl.members.size());
    const WORD functions = attributes->cFuncs;
    interface_info->ReleaseTypeAttr(attributes);

    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(interface_info->GetFuncDesc(i, &function), S_OK);
        const std::size_t slot = static_cast<std::size_t>(function->oVft) / sizeof(void*) - 7;
        ASSERT_LT(slot, idl.members.size());
        const IdlMember& expected = idl.members[slot];
        SCOPED_TRACE(expected.name);
        BSTR member_name = nullptr;
        UINT names = 0;
        ASSERT_EQ(interface_info->GetNames(function->memid, &member_name, 1, &names), S_OK);
        EXPECT_EQ(Narrow(member_name), expected.name);
        SysFreeString(member_name);
        EXPECT_EQ(function->memid, expected.dispid);
        const INVOKEKIND kind = expected.kind == IdlMember::Kind::PropertyGet   ? INVOKE_PROPERTYGET
                                : expected.kind == IdlMember::Kind::PropertyPut ? INVOKE_PROPERTYPUT
                                                                                : INVOKE_FUNC;
        EXPECT_EQ(function->invkind, kind);
        EXPECT_EQ((function->wFuncFlags & FUNCFLAG_FHIDDEN) != 0, expected.hidden);
        const std::size_t parameters = expected.parameters.size() + (expected.result.empty() ? 0 : 1);
        ASSERT_EQ(static_cast<std::size_t>(function->cParams), parameters);
        for (std::size_t p = 0; p < expected.parameters.size(); ++p)
            EXPECT_EQ(function->lprgelemdescParam[p].tdesc.vt, TypeOf(expected.parameters[p])) << "parameter " << p;
        if (!expected.result.empty()) {
            const TYPEDESC& out = function->lprgelemdescParam[parameters - 1].tdesc;
            ASSERT_EQ(out.vt, VT_PTR);
            EXPECT_EQ(out.lptdesc->vt, TypeOf(expected.result));
        }
        interface_info->ReleaseFuncDesc(function);

        // The dispatch table agrees: the same DISPID by name.
        std::u16string wide(expected.name.begin(), expected.name.end());
        LPOLESTR lookup[] = {Ole(wide.data())};
        DISPID id = 0;
        ASSERT_EQ(control->GetIDsOfNames(IID_NULL, lookup, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected.dispid);
    }
}

TEST_F(WindowsServerTest, AScriptCreatesTheControlByItsProgIdAndCallsItByName)
{
    const fs::path script = directory_ / "control.vbs";
    const fs::path output = directory_ / "control.txt";
    {
        std::ofstream out(script);
        out << "Set control = CreateObject(\"Tessel.Vistafold\")\r\n"
               "control.ComNumber = 3\r\n"
               "control.objectcode = 42\r\n"
               "control.Enabled = 1\r\n"
               "WScript.Echo control.ComNumber & \" \" & control.ObjectCode & \" \" & control.Enabled & \" \" & "
               "control.GetFirst() & \" \" & control.State & \" [\" & control.ObjectName & \"]\"\r\n";
    }
    const std::string command =
        "cscript //nologo \"" + script.string() + "\" > \"" + output.string() + "\" 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    EXPECT_EQ(line, "3 42 True False 0 []");
}

} // namespace
} // namespace tessel::testing
