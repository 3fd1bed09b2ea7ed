// The library as an in-process server: its registration, activation, unloading,
// persistence and event connection, loaded through the COM layer.
#include "ServerFixture.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <fstream>
#include <regex>
#include <set>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// Every value of the registry file as "key | name = value".
std::set<std::string> RegistryValues(const fs::path& file)
{
    // An absent file, or one left with only key lines, gives the empty set that a fully
    // unregistered registry is compared against.
    std::ifstream in(file);
    std::set<std::string> values;
    std::string line, key;
    while (std::getline(in, line)) {
        // A line "[name]" sets the key under which every later value line is filed; for example
        // [K] followed by @="x" gives K | @ = "x".
        if (line.starts_with("["))
            key = line.substr(1, line.size() - 2);
        else if (line.starts_with("@="))
            values.insert(key + " | @ = " + line.substr(2));
        else if (line.starts_with("\""))
            values.insert(key + " | " + line.substr(0, line.find('=')) + " = " + line.substr(line.find('=') + 1));
    }
    // A set ignores order and repeats, so the comparisons below test which values exist, not how
    // the file lists them.
    return values;
}

using ServerTest = ServerFixture;

TEST_F(ServerTest, RegistrationWritesExactlyTheClassAndTypeLibraryEntriesAndUnregistrationRemovesThem)
{
    // The registered paths are held to the resolved absolute path of the library, so a relative or
    // linked VISTAFOLD_LIBRARY still matches.
    const std::string path = fs::canonical(VISTAFOLD_LIBRARY).string();
    const std::string clsid = "HKEY_CLASSES_ROOT\\CLSID\\{517E0281-FF3C-41FE-B15E-6A595DE7F61E}";
    const std::string libid = "{8ACCE3C8-C4A7-4DEE-BAE8-740BDE0A2DF5}";
    const std::string typelib = "HKEY_CLASSES_ROOT\\TypeLib\\" + libid + "\\1.0";
    const std::string iid = "HKEY_CLASSES_ROOT\\Interface\\{6B6D8A3C-EDEA-48AD-AAA3-3560861E789D}";
    const std::string diid = "HKEY_CLASSES_ROOT\\Interface\\{FB2D34DC-2E18-45B0-96E6-DEDEAA662026}";
    const std::string iid2 = "HKEY_CLASSES_ROOT\\Interface\\{11B4535E-313E-451D-BDDC-40A32F689B4E}";
    const std::string progress = "HKEY_CLASSES_ROOT\\Interface\\{46453053-2BDC-42EA-9CC1-6A7DA6522862}";
    // Each string is one value in the form RegistryValues produces; set equality below demands
    // exactly these, none missing and none extra.
    const std::set<std::string> expected = {
        clsid + " | @ = \"Tessel Vistafold ActiveX Control\"",
        clsid + "\\InprocServer32 | @ = \"" + path + "\"",
        clsid + "\\InprocServer32 | \"ThreadingModel\" = \"Apartment\"",
        clsid + "\\ProgID | @ = \"Tessel.Vistafold\"",
        clsid + "\\Control | @ = \"\"",
        clsid + "\\MiscStatus | @ = \"0\"",
        clsid + "\\MiscStatus\\1 | @ = \"131473\"",
        clsid + "\\ToolboxBitmap32 | @ = \"" + path + ",1\"",
        clsid + "\\TypeLib | @ = \"" + libid + "\"",
        clsid + "\\Version | @ = \"1.0\"",
        "HKEY_CLASSES_ROOT\\Tessel.Vistafold | @ = \"Tessel Vistafold ActiveX Control\"",
        "HKEY_CLASSES_ROOT\\Tessel.Vistafold\\CLSID | @ = \"{517E0281-FF3C-41FE-B15E-6A595DE7F61E}\"",
        typelib + " | @ = \"Tessel Vistafold ActiveX Control\"",
        typelib + "\\FLAGS | @ = \"2\"",
        typelib + "\\0\\linux64 | @ = \"" + path + "\"",
        typelib + "\\HELPDIR | @ = \"" + fs::path(path).parent_path().string() + "/\"",
        iid + " | @ = \"IVistafold\"",
        iid + "\\ProxyStubClsid32 | @ = \"{00020424-0000-0000-C000-000000000046}\"",
        iid + "\\TypeLib | @ = \"" + libid + "\"",
        iid + "\\TypeLib | \"Version\" = \"1.0\"",
        diid + " | @ = \"IVistafoldEvents\"",
        diid + "\\ProxyStubClsid32 | @ = \"{00020420-0000-0000-C000-000000000046}\"",
        diid + "\\TypeLib | @ = \"" + libid + "\"",
        diid + "\\TypeLib | \"Version\" = \"1.0\"",
        iid2 + " | @ = \"IVistafold2\"",
        iid2 + "\\ProxyStubClsid32 | @ = \"{00020424-0000-0000-C000-000000000046}\"",
        iid2 + "\\TypeLib | @ = \"" + libid + "\"",
        iid2 + "\\TypeLib | \"Version\" = \"1.0\"",
        progress + " | @ = \"IVistafoldProgress\"",
        progress + "\\ProxyStubClsid32 | @ = \"{00020420-0000-0000-C000-000000000046}\"",
        progress + "\\TypeLib | @ = \"" + libid + "\"",
        progress + "\\TypeLib | \"Version\" = \"1.0\"",
    };
    EXPECT_EQ(RegistryValues(registry_), expected);

    // Registering again changes nothing; removing leaves no value behind.
    ASSERT_EQ(RunRegsvr(LibraryArgument()), 0);
    // The second registration must neither add nor change a value.
    EXPECT_EQ(RegistryValues(registry_), expected);
    ASSERT_EQ(RunRegsvr("-u " + LibraryArgument()), 0);
    // After unregistration not one value is left.
    EXPECT_EQ(RegistryValues(registry_), std::set<std::string>{});
    ComRef<IVistafold> control;
    // With the class gone from the registry, COM cannot find a server for it.
    EXPECT_EQ(CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out()),
              REGDB_E_CLASSNOTREG);
}

// The machine's registry, which every user's layers over: what the packages register in.
TEST_F(ServerTest, RegistrationForTheMachineServesEveryUserAndGoesAgainWholly)
{
    // Removing the user's own entries first means any class found later can only come from the
    // machine registry.
    ASSERT_EQ(RunRegsvr("-u " + LibraryArgument()), 0);  // none of this user's own
    const fs::path machine = directory_ / "machine" / "registry";
    const char* before = std::getenv("VISTAFOLD_SYSTEM_REGISTRY");
    // The earlier value is kept so the variable can be put back as it was at the end.
    const std::string saved = before ? before : "";
    setenv("VISTAFOLD_SYSTEM_REGISTRY", machine.c_str(), 1);
    // A umask that withholds every permission from group and others, so the modes checked below
    // can only come from the tool setting them itself.
    const mode_t umask_before = ::umask(077);

    ASSERT_EQ(RunRegsvr("--system " + LibraryArgument()), 0);
    ::umask(umask_before);
    // A machine registration writes nothing into the user's file.
    EXPECT_EQ(RegistryValues(registry_), std::set<std::string>{}) << "the user's registry stays as it was";
    EXPECT_TRUE(RegistryValues(machine).count("HKEY_CLASSES_ROOT\\Tessel.Vistafold\\CLSID | @ = "
                                              "\"{517E0281-FF3C-41FE-B15E-6A595DE7F61E}\""));
    // Every user reads it, whatever the umask of the one who registered.
    EXPECT_EQ(fs::status(machine).permissions(), fs::perms(0644));
    EXPECT_EQ(fs::status(machine.parent_path()).permissions(), fs::perms(0755));
    {
        CLSID clsid{};
        // Lookup by ProgID and creation both succeed through the machine registry alone.
        ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
        ComRef<IVistafold> control = CreateControl();
        EXPECT_TRUE(control);
    }

    ASSERT_EQ(RunRegsvr("--system -u " + LibraryArgument()), 0);
    // Unregistering from the machine empties its file as well.
    EXPECT_EQ(RegistryValues(machine), std::set<std::string>{});
    ComRef<IVistafold> control;
    EXPECT_EQ(CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out()),
              REGDB_E_CLASSNOTREG);
    if (before)
        setenv("VISTAFOLD_SYSTEM_REGISTRY", saved.c_str(), 1);
    else
        unsetenv("VISTAFOLD_SYSTEM_REGISTRY");
}

// Open's result says no phone; its error information says why, for the host to show.
TEST_F(ServerTest, AnOpenThatFindsNoPhoneLeavesTheReasonAsErrorInformation)
{
    // Maps COM16 to /dev/null, a path that exists but is not a serial port, so Open fails on it.
    setenv("VISTAFOLD_COM16", "/dev/null", 1);
    ComRef<IVistafold> control = CreateControl();
    ASSERT_EQ(control->put_ComNumber(16), S_OK);
    VARIANT_BOOL opened = VARIANT_TRUE;
    // Open reports failure through its out flag, not its HRESULT, so the call itself still returns
    // S_OK.
    ASSERT_EQ(control->Open(&opened), S_OK);
    EXPECT_EQ(opened, VARIANT_FALSE);
    IErrorInfo* info = nullptr;
    // GetErrorInfo hands over the thread's error object and clears it, so info belongs to this
    // code and is released below.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR description = nullptr;
    ASSERT_EQ(info->GetDescription(&description), S_OK);
    // The length comes from SysStringLen rather than a terminator, and the BSTR is freed once it
    // has been copied.
    const std::u16string text(reinterpret_cast<const char16_t*>(description), SysStringLen(description));
    SysFreeString(description);
    info->Release();
    EXPECT_EQ(text, u"COM16 (/dev/null, DAU-9P cable): /dev/null is not a serial port (result 20)");
    unsetenv("VISTAFOLD_COM16");
}

TEST_F(ServerTest, TheRegistrationToolRefusesWhatIsNoServer)
{
    // Exit status 2 is expected when no library is named.
    EXPECT_EQ(RunRegsvr(""), 2);
    // Exit status 1 is expected both for a file that does not exist and for an existing file that
    // is not a library.
    EXPECT_EQ(RunRegsvr("'" + (directory_ / "missing.so").string() + "'"), 1);
    // SetUp's registration has already created the registry file, so this names a real file that
    // is not a library.
    EXPECT_EQ(RunRegsvr("'" + registry_.string() + "'"), 1) << "a file that is no library";
}

TEST_F(ServerTest, CreationByProgIdAnswersTheInterfacesOfAControl)
{
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Vistafold));
    ComRef<IUnknown> object;
    // The IUnknown asked for first is the identity that every interface's own IUnknown is compared
    // with.
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.Out()), S_OK);

    const IID* offered[] = {&IID_IVistafold, &IID_IDispatch, &IID_ISupportErrorInfo, &IID_IPersistStreamInit,
                            &IID_IPersist, &IID_IConnectionPointContainer};
    // Each listed interface must be answered, and its IUnknown must be the same pointer as the
    // object's.
    for (const IID* iid : offered) {
        ComRef<IUnknown> answer;
        EXPECT_EQ(object->QueryInterface(*iid, answer.Out()), S_OK);
        ComRef<IUnknown> identity;
        ASSERT_EQ(answer->QueryInterface(IID_IUnknown, identity.Out()), S_OK);
        EXPECT_EQ(identity.Get(), object.Get()) << "every interface leads back to one identity";
    }
    ComRef<IUnknown> refused;
    // The object does not answer for its factory's interface, and a refused query leaves the out
    // reference empty.
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, refused.Out()), E_NOINTERFACE);
    EXPECT_FALSE(refused);

    ComRef<ISupportErrorInfo> errors;
    ASSERT_EQ(object->QueryInterface(IID_ISupportErrorInfo, errors.Out()), S_OK);
    // S_OK here tells a host that IVistafold methods set error information.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IVistafold), S_OK);
}

TEST_F(ServerTest, AnUnknownClassCreatesNothing)
{
    // Releasing the object leaves the library loaded, because nothing calls CoFreeUnusedLibraries
    // in between; the dlopen with RTLD_NOLOAD below depends on this.
    ComRef<IVistafold> first = CreateControl();  // loads the library
    first.Reset();
    void* handle = ::dlopen(VISTAFOLD_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    const auto get_class_object =
        reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(::dlsym(handle, "DllGetClassObject"));
    ASSERT_NE(get_class_object, nullptr);
    // The control's class identifier with its last byte changed from 0x1E to 0x1F, so only an
    // exact comparison refuses it.
    const CLSID other = {0x517E0281, 0xFF3C, 0x41FE, {0xB1, 0x5E, 0x6A, 0x59, 0x5D, 0xE7, 0xF6, 0x1F}};
    // A non-null starting value, so the check below proves that the refusal writes null.
    void* factory = reinterpret_cast<void*>(1);
    EXPECT_EQ(get_class_object(other, IID_IClassFactory, &factory), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(factory, nullptr);
    // A refused request must leave no object or lock behind.
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "nothing was created and nothing is locked";
    ::dlclose(handle);
}

TEST_F(ServerTest, UnloadingIsRefusedWhileAnObjectOrALockLivesAndAgreedAfter)
{
    ComRef<IVistafold> control = CreateControl();
    ComRef<IVistafold> second = CreateControl();
    // With two live objects DllCanUnloadNow answers S_FALSE, so CoFreeUnusedLibraries must leave
    // the library loaded.
    EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(LibraryLoaded());
    control.Reset();
    EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE) << "one object is left";
    second.Reset();
    // The release of the last object makes the library free to go.
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK);

    ComRef<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_Vistafold, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.Out()),
              S_OK);
    // The lock keeps the library pinned even after the factory itself is released.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE) << "a server lock holds the library";
    ASSERT_EQ(CoGetClassObject(CLSID_Vistafold, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.Out()),
              S_OK);
    ComRef<IUnknown> aggregated;
    // Any non-null outer unknown asks for aggregation; the factory pointer serves only as such a
    // value, and the control refuses it.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.Get()), IID_IUnknown, aggregated.Out()),
              CLASS_E_NOAGGREGATION);
    // Each LockServer(TRUE) needs a matching LockServer(FALSE), or the library stays held and
    // teardown's check fails.
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

TEST_F(ServerTest, PersistenceRestoresTheSettingsAndRefusesAForeignStream)
{
    ComRef<IVistafold> control = CreateControl();
    ASSERT_EQ(control->put_ComNumber(4), S_OK);
    ASSERT_EQ(control->put_ConnectionMode(2), S_OK);
    ComRef<IPersistStreamInit> persist;
    ASSERT_EQ(control->QueryInterface(IID_IPersistStreamInit, persist.Out()), S_OK);
    // Setting properties makes the control dirty; the save below with fClearDirty TRUE turns
    // IsDirty to S_FALSE.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    CLSID clsid{};
    ASSERT_EQ(persist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_Vistafold));

    ComRef<IStream> stream;
    // With TRUE the stream owns its memory and frees it when released.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Put()), S_OK);
    ASSERT_EQ(persist->Save(stream.Get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);

    ComRef<IVistafold> restored = CreateControl();
    ComRef<IPersistStreamInit> restored_persist;
    ASSERT_EQ(restored->QueryInterface(IID_IPersistStreamInit, restored_persist.Out()), S_OK);
    LARGE_INTEGER start{};
    // Save left the position at the end of the stream, and Load reads from the current position,
    // so the stream is rewound first.
    ASSERT_EQ(stream->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(restored_persist->Load(stream.Get()), S_OK);
    LONG com_number = 0, mode = 0;
    ASSERT_EQ(restored->get_ComNumber(&com_number), S_OK);
    ASSERT_EQ(restored->get_ConnectionMode(&mode), S_OK);
    EXPECT_EQ(com_number, 4);
    EXPECT_EQ(mode, 2);

    // A stream of something else, or cut short, changes nothing.
    for (const std::string& foreign : {std::string("not a control's state at all"), std::string("VFC1\x05")}) {
        ComRef<IStream> other;
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, other.Put()), S_OK);
        ASSERT_EQ(other->Write(foreign.data(), static_cast<ULONG>(foreign.size()), nullptr), S_OK);
        ASSERT_EQ(other->Seek(start, STREAM_SEEK_SET, nullptr), S_OK);
        // A rejected Load returns E_FAIL and leaves error information, while the port number 4
        // restored earlier survives.
        EXPECT_EQ(restored_persist->Load(other.Get()), E_FAIL);
        ComRef<IErrorInfo> error;
        ASSERT_EQ(GetErrorInfo(0, error.Put()), S_OK);
        ASSERT_EQ(restored->get_ComNumber(&com_number), S_OK);
        EXPECT_EQ(com_number, 4);
    }
}

// A host's event sink that counts its references.
class CountingSink final : public IDispatch {
public:
    // Answers for the events interface as well as IUnknown and IDispatch, so a query for the
    // connection's own interface succeeds.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IVistafoldEvents) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // The count starts at 1 for the test's stack instance and never triggers a delete, so it
    // measures only the references the control holds on top of that one.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Counts every event the control fires at the sink.
        ++events;
        return S_OK;
    }
    ULONG references = 1;
    int events = 0;
};

TEST_F(ServerTest, TheEventSinkIsKeptUntilUnadvisedOrTheControlGoes)
{
    CountingSink sink;
    {
        ComRef<IVistafold> control = CreateControl();
        ComRef<IConnectionPointContainer> container;
        ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.Out()), S_OK);
        ComRef<IConnectionPoint> point;
        // The container finds only its own event interfaces; plain IDispatch is not one of its
        // connection points.
        EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.Put()), CONNECT_E_NOCONNECTION);
        ASSERT_EQ(container->FindConnectionPoint(DIID_IVistafoldEvents, point.Put()), S_OK);
        IID iid{};
        ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
        EXPECT_TRUE(IsEqualIID(iid, DIID_IVistafoldEvents));

        DWORD cookie = 0;
        // Advise takes one reference on the sink, so the count goes from 1 to 2.
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        EXPECT_EQ(sink.references, 2u);
        DWORD second = 0;
        // A connection point holds one sink at a time, so a second Advise, even of the same sink,
        // is refused.
        EXPECT_EQ(point->Advise(&sink, &second), CONNECT_E_ADVISELIMIT);
        // An unknown cookie ends nothing and leaves the reference in place.
        EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
        ASSERT_EQ(point->Unadvise(cookie), S_OK);
        // Unadvise gives back the reference that Advise took.
        EXPECT_EQ(sink.references, 1u);

        // The next client's connection is its own: the old cookie does not end it.
        const DWORD stale = cookie;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        // The reconnection gets a new cookie, so a client that kept the old one cannot end it.
        EXPECT_NE(cookie, stale);
        EXPECT_EQ(point->Unadvise(stale), CONNECT_E_NOCONNECTION);
        EXPECT_EQ(sink.references, 2u);
        VARIANT_BOOL opened = VARIANT_TRUE;
        // No port is configured in this test, so Open fails, and the sink must still count 0
        // events at the end.
        ASSERT_EQ(control->Open(&opened), S_OK);  // no phone: fails, and fires nothing
    }
    // Leaving the scope destroys the control, which must drop its sink reference on the way.
    EXPECT_EQ(sink.references, 1u) << "the control let go of the sink when it went";
    EXPECT_EQ(sink.events, 0);
}

TEST_F(ServerTest, TheConnectionPointsCanBeEnumerated)
{
    ComRef<IVistafold> control = CreateControl();
    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.Out()), S_OK);
    ComRef<IConnectionPoint> found, progress;
    ASSERT_EQ(container->FindConnectionPoint(DIID_IVistafoldEvents, found.Put()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID_IVistafoldProgress, progress.Put()), S_OK);

    ComRef<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
    IConnectionPoint* listed[3] = {};
    // Starts at 9, a value Next must overwrite, so the check below proves that fetched was
    // written.
    ULONG fetched = 9;
    // Asking for three of two points yields both, with S_FALSE for the shortfall.
    EXPECT_EQ(points->Next(3, listed, &fetched), S_FALSE) << "there are two: the events and the progress";
    ASSERT_EQ(fetched, 2u);
    EXPECT_EQ(listed[0], found.Get());
    EXPECT_EQ(listed[1], progress.Get());
    // Next hands out counted references, which the caller releases.
    listed[0]->Release();
    listed[1]->Release();
    // Once the enumeration is exhausted, Next fetches nothing.
    EXPECT_EQ(points->Next(1, listed, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    ASSERT_EQ(points->Reset(), S_OK);
    ComRef<IEnumConnectionPoints> copy;
    // The copy is taken right after Reset, so it starts at the first point.
    ASSERT_EQ(points->Clone(copy.Put()), S_OK);
    // Skipping past the end answers S_FALSE and moves only this enumerator.
    EXPECT_EQ(points->Skip(3), S_FALSE);
    ASSERT_EQ(copy->Next(1, listed, nullptr), S_OK) << "a copy keeps its own place";
    listed[0]->Release();
    found.Reset();
    progress.Reset();
    container.Reset();
    control.Reset();
    // Every other reference to the control is gone, yet the two enumerators still keep it alive.
    EXPECT_EQ(LibraryCanUnloadNow(), S_FALSE) << "an enumeration holds the control";
    points.Reset();
    copy.Reset();
    // Dropping both enumerators frees the control, and with it the library.
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK);
}

// A host's sink that unadvises itself when its last reference goes, as hosts do from
// their sink's clean-up; the control holds that reference until it goes itself.
class UnadvisingSink final : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == DIID_IVistafoldEvents) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Only when the count reaches zero and control has been set does the sink reach back into
        // the control to unadvise itself, keeping the result; nothing is deleted, because the sink
        // lives on the test's stack.
        if (--references == 0 && control) {
            ComRef<IConnectionPoint> point;
            if (control->FindConnectionPoint(DIID_IVistafoldEvents, point.Put()) == S_OK)
                unadvised = point->Unadvise(cookie);
        }
        return references;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return S_OK;
    }
    ULONG references = 1;
    // Because it holds no reference, this pointer cannot keep the control alive; the control's own
    // destruction is what drops the sink's last reference.
    IConnectionPointContainer* control = nullptr;  // not counted
    DWORD cookie = 0;
    HRESULT unadvised = S_OK;
};

TEST_F(ServerTest, ASinkThatReachesBackWhileTheControlGoesDoesNotFreeItTwice)
{
    UnadvisingSink sink;
    {
        ComRef<IVistafold> control = CreateControl();
        ComRef<IConnectionPointContainer> container;
        ASSERT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.Out()), S_OK);
        ComRef<IConnectionPoint> point;
        ASSERT_EQ(container->FindConnectionPoint(DIID_IVistafoldEvents, point.Put()), S_OK);
        // The cookie goes straight into the sink for its later Unadvise.
        ASSERT_EQ(point->Advise(&sink, &sink.cookie), S_OK);
        // It is set only after Advise, so that only the final release reaches back into the
        // control.
        sink.control = container.Get();
        sink.Release();  // the host's own reference: the control's is the last
    }
    // The control's destruction took the count to exactly zero, no further.
    EXPECT_EQ(sink.references, 0u);
    EXPECT_EQ(sink.unadvised, CONNECT_E_NOCONNECTION) << "the control had let go of the sink already";
    EXPECT_EQ(LibraryCanUnloadNow(), S_OK) << "the control is gone, once";
}

} // namespace
} // namespace tessel::testing
