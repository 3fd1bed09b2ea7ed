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
    // Each UTF-16 unit becomes one char, which keeps ASCII names as they are.
    const std::u16string wide = Text(text);
    return std::string(wide.begin(), wide.end());
}

VARTYPE TypeOf(const std::string& idl_type)
{
    // Maps the IDL type names used for parameters and results to the variant types the type
    // library records for them.
    static const std::map<std::string, VARTYPE> types = {
        {"long", VT_I4}, {"short", VT_I2}, {"VARIANT_BOOL", VT_BOOL}, {"double", VT_R8}, {"BSTR", VT_BSTR}};
    // An IDL type missing from the table throws std::out_of_range, which fails the test.
    return types.at(idl_type);
}

using WindowsServerTest = ServerFixture;

TEST_F(WindowsServerTest, TheCompiledTypeLibraryAgreesWithItsSourceAndWithInvoke)
{
    // The parsed IDL source is the expectation that each type library entry is held to.
    const IdlFile idl = ReadIdl(TESSEL_IDL);
    ComRef<IVistafold> control = CreateControl();
    UINT count = 0;
    ASSERT_EQ(control->GetTypeInfoCount(&count), S_OK);
    ASSERT_EQ(count, 1u);
    ComRef<ITypeInfo> described;
    ASSERT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, described.Put()), S_OK);

    // The library.
    ComRef<ITypeLib> library;
    UINT index = 0;
    // The control's type information leads to the type library that holds it.
    ASSERT_EQ(described->GetContainingTypeLib(library.Put(), &index), S_OK);
    TLIBATTR* library_attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&library_attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(library_attributes->guid, LIBID_Tessel));
    EXPECT_EQ(library_attributes->wMajorVerNum, 1);
    EXPECT_EQ(library_attributes->wMinorVerNum, 0);
    // Locale 0 marks the library as language neutral.
    EXPECT_EQ(library_attributes->lcid, 0u);
    EXPECT_TRUE(library_attributes->wLibFlags & LIBFLAG_FCONTROL);
    library->ReleaseTLibAttr(library_attributes);
    BSTR name = nullptr, help = nullptr;
    // Index -1 asks for the library's own name and help string rather than those of one of its
    // types.
    ASSERT_EQ(library->GetDocumentation(-1, &name, &help, nullptr, nullptr), S_OK);
    EXPECT_EQ(Narrow(name), "Tessel");
    EXPECT_EQ(Narrow(help), "Tessel Vistafold ActiveX Control");
    SysFreeString(name);
    SysFreeString(help);

    // The virtual table side of the dual interface.
    ComRef<ITypeInfo> interface_info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IVistafold, interface_info.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(interface_info->GetTypeAttr(&attributes), S_OK);
    // A dual interface's type information may be its dispatch side; the implemented type at index
    // -1 is then the virtual table side, whose functions carry slot offsets.
    if (attributes->typekind == TKIND_DISPATCH) {
        HREFTYPE reference = 0;
        ASSERT_EQ(interface_info->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference), S_OK);
        interface_info->ReleaseTypeAttr(attributes);
        ComRef<ITypeInfo> vtable_side;
        ASSERT_EQ(interface_info->GetRefTypeInfo(reference, vtable_side.Put()), S_OK);
        interface_info = std::move(vtable_side);
        ASSERT_EQ(interface_info->GetTypeAttr(&attributes), S_OK);
    }
    EXPECT_EQ(attributes->typekind, TKIND_INTERFACE);
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    // One function per IDL member; cFuncs counts only the interface's own functions, not inherited
    // ones.
    ASSERT_EQ(attributes->cFuncs, idl.members.size());
    const WORD functions = attributes->cFuncs;
    interface_info->ReleaseTypeAttr(attributes);

    for (UINT i = 0; i < functions; ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(interface_info->GetFuncDesc(i, &function), S_OK);
        // The first seven slots belong to IUnknown's three methods and IDispatch's four; on a
        // 64-bit build, oVft 56 gives 56/8 - 7 = 0, the first IDL member.
        const std::size_t slot = static_cast<std::size_t>(function->oVft) / sizeof(void*) - 7;
        // Guards the index before it is used on the IDL members.
        ASSERT_LT(slot, idl.members.size());
        const IdlMember& expected = idl.members[slot];
        SCOPED_TRACE(expected.name);
        BSTR member_name = nullptr;
        UINT names = 0;
        ASSERT_EQ(interface_info->GetNames(function->memid, &member_name, 1, &names), S_OK);
        EXPECT_EQ(Narrow(member_name), expected.name);
        SysFreeString(member_name);
        EXPECT_EQ(function->memid, expected.dispid);
        // Maps the IDL member's kind to the invoke kind the type library should record for it.
        const INVOKEKIND kind = expected.kind == IdlMember::Kind::PropertyGet   ? INVOKE_PROPERTYGET
                                : expected.kind == IdlMember::Kind::PropertyPut ? INVOKE_PROPERTYPUT
                                                                                : INVOKE_FUNC;
        EXPECT_EQ(function->invkind, kind);
        EXPECT_EQ((function->wFuncFlags & FUNCFLAG_FHIDDEN) != 0, expected.hidden);
        // A result is recorded as one more, trailing parameter; for example, a property get with
        // no inputs and a long result has cParams 1.
        const std::size_t parameters = expected.parameters.size() + (expected.result.empty() ? 0 : 1);
        ASSERT_EQ(static_cast<std::size_t>(function->cParams), parameters);
        for (std::size_t p = 0; p < expected.parameters.size(); ++p)
            EXPECT_EQ(function->lprgelemdescParam[p].tdesc.vt, TypeOf(expected.parameters[p])) << "parameter " << p;
        if (!expected.result.empty()) {
            const TYPEDESC& out = function->lprgelemdescParam[parameters - 1].tdesc;
            // That trailing parameter is a pointer to the result type, for example VT_PTR to VT_I4
            // for a long.
            ASSERT_EQ(out.vt, VT_PTR);
            EXPECT_EQ(out.lptdesc->vt, TypeOf(expected.result));
        }
        interface_info->ReleaseFuncDesc(function);

        // The dispatch table agrees: the same DISPID by name.
        std::u16string wide(expected.name.begin(), expected.name.end());
        // Ole gives the pointer type that GetIDsOfNames takes; wide must outlive the call.
        LPOLESTR lookup[] = {Ole(wide.data())};
        DISPID id = 0;
        // The control's own IDispatch must resolve each name to the same DISPID that the type
        // library and the IDL give.
        ASSERT_EQ(control->GetIDsOfNames(IID_NULL, lookup, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected.dispid);
    }
}

// IVistafold2 beside IVistafold: what IDispatch describes (the interface a host that asks
// for it calls, with IVistafold's members inherited), its own members as the source has
// them, the progress events' dispatch interface, and the class listing both, the progress
// as its second source.
TEST_F(WindowsServerTest, TheTypeLibraryDescribesTheSecondInterfaceAndTheProgressSource)
{
    const IdlFile idl = ReadIdl(TESSEL_IDL);
    ComRef<IVistafold> control = CreateControl();
    ComRef<ITypeInfo> described;
    ASSERT_EQ(control->GetTypeInfo(0, LOCALE_USER_DEFAULT, described.Put()), S_OK);
    ComRef<ITypeLib> library;
    UINT index = 0;
    ASSERT_EQ(described->GetContainingTypeLib(library.Put(), &index), S_OK);

    // The virtual table side of the dual interface, as the test above reads IVistafold's.
    ComRef<ITypeInfo> second;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID_IVistafold2, second.Put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(second->GetTypeAttr(&attributes), S_OK);
    // Same hop to the virtual table side as in the test above.
    if (attributes->typekind == TKIND_DISPATCH) {
        HREFTYPE reference = 0;
        ASSERT_EQ(second->GetRefTypeOfImplType(static_cast<UINT>(-1), &reference), S_OK);
        second->ReleaseTypeAttr(attributes);
        ComRef<ITypeInfo> vtable_side;
        ASSERT_EQ(second->GetRefTypeInfo(reference, vtable_side.Put()), S_OK);
        second = std::move(vtable_side);
        ASSERT_EQ(second->GetTypeAttr(&attributes), S_OK);
    }
    EXPECT_TRUE(attributes->wTypeFlags & TYPEFLAG_FDUAL);
    ASSERT_EQ(attributes->cFuncs, idl.members2.size());
    // Exactly one implemented type, which is its base interface.
    ASSERT_EQ(attributes->cImplTypes, 1);
    second->ReleaseTypeAttr(attributes);
    HREFTYPE base_reference = 0;
    ASSERT_EQ(second->GetRefTypeOfImplType(0, &base_reference), S_OK);
    ComRef<ITypeInfo> base;
    ASSERT_EQ(second->GetRefTypeInfo(base_reference, base.Put()), S_OK);
    ASSERT_EQ(base->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IVistafold)) << "it derives from IVistafold";
    base->ReleaseTypeAttr(attributes);
    for (UINT i = 0; i < idl.members2.size(); ++i) {
        FUNCDESC* function = nullptr;
        ASSERT_EQ(second->GetFuncDesc(i, &function), S_OK);
        // IVistafold2's slots follow IVistafold's; with N members in IVistafold, its first own
        // member sits at slot 7 + N, which maps to index 0.
        const std::size_t slot = static_cast<std::size_t>(function->oVft) / sizeof(void*) - 7 - idl.members.size();
        ASSERT_LT(slot, idl.members2.size());
        const IdlMember& expected = idl.members2[slot];
        SCOPED_TRACE(expected.name);
        BSTR member_name = nullptr;
        UINT names = 0;
        ASSERT_EQ(second->GetNames(function->memid, &member_name, 1, &names), S_OK);
        EXPECT_EQ(Narrow(member_name), expected.name);
        SysFreeString(member_name);
        EXPECT_EQ(function->memid, expected.dispid);
        second->ReleaseFuncDesc(function);
    }

    // What IDispatch describes is IVistafold2, or its dispatch side.
    ASSERT_EQ(described->GetTypeAttr(&attributes), S_OK);
    // The type information the control gives through IDispatch is IVistafold2's, not IVistafold's.
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IVistafold2));
    described->ReleaseTypeAttr(attributes);

    // The progress events.
    ComRef<ITypeInfo> progress;
    ASSERT_EQ(library->GetTypeInfoOfGuid(DIID_IVistafoldProgress, progress.Put()), S_OK);
    ASSERT_EQ(progress->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_DISPATCH);
    progress->ReleaseTypeAttr(attributes);
    MEMBERID progress_id = 0;
    std::u16string progress_name = u"Progress";
    LPOLESTR lookup[] = {Ole(progress_name.data())};
    // ITypeInfo's GetIDsOfNames takes no locale and yields member identifiers directly.
    ASSERT_EQ(progress->GetIDsOfNames(lookup, 1, &progress_id), S_OK);
    EXPECT_EQ(progress_id, dispid::Progress);

    // The class: IVistafold by default, IVistafold2 beside it; the events as the default
    // source and the progress as the other.
    ComRef<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_Vistafold, coclass.Put()), S_OK);
    ASSERT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    const WORD listed = attributes->cImplTypes;
    coclass->ReleaseTypeAttr(attributes);
    std::map<std::string, int> flags_of;
    for (UINT i = 0; i < listed; ++i) {
        HREFTYPE reference = 0;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &reference), S_OK);
        ComRef<ITypeInfo> implemented;
        ASSERT_EQ(coclass->GetRefTypeInfo(reference, implemented.Put()), S_OK);
        BSTR name = nullptr;
        // MEMBERID_NIL asks for the name of the type itself.
        ASSERT_EQ(implemented->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr), S_OK);
        INT flags = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
        // Keyed by name, so the order in which the class lists its types does not matter.
        flags_of[Narrow(name)] = flags;
        SysFreeString(name);
    }
    const std::map<std::string, int> expected_flags = {
        {"IVistafold", IMPLTYPEFLAG_FDEFAULT},
        {"IVistafold2", 0},
        {"IVistafoldEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
        {"IVistafoldProgress", IMPLTYPEFLAG_FSOURCE},
    };
    // Map equality demands exactly these four types with exactly these flags.
    EXPECT_EQ(flags_of, expected_flags);
}

TEST_F(WindowsServerTest, AScriptCreatesTheControlByItsProgIdAndCallsItByName)
{
    const fs::path script = directory_ / "control.vbs";
    const fs::path output = directory_ / "control.txt";
    {
        std::ofstream out(script);
        // The lower-case objectcode must still reach ObjectCode, so lookup by name ignores case.
        out << "Set control = CreateObject(\"Tessel.Vistafold\")\r\n"
               "control.ComNumber = 3\r\n"
               "control.objectcode = 42\r\n"
               "control.Enabled = 1\r\n"
               "WScript.Echo control.ComNumber & \" \" & control.ObjectCode & \" \" & control.Enabled & \" \" & "
               "control.GetFirst() & \" \" & control.State & \" [\" & control.ObjectName & \"]\"\r\n";
    }
    // //nologo suppresses the banner, so the first output line is the echo.
    const std::string command =
        "cscript //nologo \"" + script.string() + "\" > \"" + output.string() + "\" 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(output);
    std::string line;
    std::getline(in, line);
    // cscript ends lines with CR LF; getline keeps the CR, so it is dropped before the comparison.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Enabled set from 1 reads back as True; the other values are what the control reports after
    // only these settings.
    EXPECT_EQ(line, "3 42 True False 0 []");
}

} // namespace
} // namespace tessel::testing
