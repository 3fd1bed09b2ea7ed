// The server on a system without a COM runtime of its own: our layer stands in for it.
// There is no compiled type library; its registration entries are written here.
#include "automation/ServerPlatform.h"

#include "automation/Tessel_TLB.h"
#include "platform/MessageLoop.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>

namespace tessel {
namespace {

std::u16string GuidText(REFGUID guid)
{
    OLECHAR text[39];
    StringFromGUID2(guid, text, 39);
    return text;
}

bool SetText(const std::u16string& key, const char16_t* name, const std::u16string& value)
{
    return RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// A thread's pump: its host's, where the host lent one for the thread, else the plain one.
// Other threads wake it through the thread's slot in the layer.
class SharedPump final : public vistafold::platform::MessagePump {
public:
    SharedPump() : own_(vistafold::platform::MakePlainPump()), host_thread_(VfCurrentHostThread()) {}
    ~SharedPump() override { VfReleaseHostThread(host_thread_); }
    SharedPump(const SharedPump&) = delete;
    SharedPump& operator=(const SharedPump&) = delete;

    void ProcessHostEvents() override
    {
        if (!VfHostProcessEvents())
            own_->ProcessHostEvents();
    }
    void WaitUntil(vistafold::platform::Deadline deadline) override
    {
        const std::int64_t deadline_ns =
            deadline ? std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count() : -1;
        if (!VfHostWaitUntil(deadline_ns))
            own_->WaitUntil(deadline);
    }
    void Wake() override
    {
        VfWakeHostThread(host_thread_);
        own_->Wake();
    }

private:
    std::unique_ptr<vistafold::platform::MessagePump> own_;
    VfHostThread* host_thread_;
};

} // namespace

std::u16string ModulePath()
{
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname)
        return {};
    char resolved[PATH_MAX];
    if (!::realpath(info.dli_fname, resolved))
        return vistafold::Utf8ToUtf16(info.dli_fname);
    return vistafold::Utf8ToUtf16(resolved);  // as the layer reads names back from the registry
}

HRESULT RegisterTypeLibrary(const std::u16string& module_path)
{
    const std::u16string library = u"TypeLib\\" + GuidText(LIBID_Tessel) + u"\\1.0";
    const std::u16string directory = module_path.substr(0, module_path.find_last_of(u'/') + 1);
    bool written = SetText(library, nullptr, u"Tessel Vistafold ActiveX Control") &&
                   SetText(library + u"\\FLAGS", nullptr, u"2") &&  // a library of controls
                   SetText(library + u"\\0\\linux64", nullptr, module_path) &&
                   SetText(library + u"\\HELPDIR", nullptr, directory);
    // The interfaces, as the system's type library registration describes them: dual ones
    // marshalled by their type library, dispatch interfaces by the dispatch marshaller.
    const struct {
        const IID& iid;
        const char16_t* name;
        const char16_t* proxy;
    } interfaces[] = {
        {IID_IVistafold, u"IVistafold", u"{00020424-0000-0000-C000-000000000046}"},
        {IID_IVistafold2, u"IVistafold2", u"{00020424-0000-0000-C000-000000000046}"},
        {DIID_IVistafoldEvents, u"IVistafoldEvents", u"{00020420-0000-0000-C000-000000000046}"},
        {DIID_IVistafoldProgress, u"IVistafoldProgress", u"{00020420-0000-0000-C000-000000000046}"},
    };
    for (const auto& entry : interfaces) {
        const std::u16string key = u"Interface\\" + GuidText(entry.iid);
        written = written && SetText(key, nullptr, entry.name) &&
                  SetText(key + u"\\ProxyStubClsid32", nullptr, entry.proxy) &&
                  SetText(key + u"\\TypeLib", nullptr, GuidText(LIBID_Tessel)) &&
                  SetText(key + u"\\TypeLib", u"Version", u"1.0");
    }
    return written ? S_OK : SELFREG_E_TYPELIB;
}

HRESULT UnregisterTypeLibrary()
{
    bool removed = true;
    for (const std::u16string& key :
         {u"TypeLib\\" + GuidText(LIBID_Tessel), u"Interface\\" + GuidText(IID_IVistafold),
          u"Interface\\" + GuidText(IID_IVistafold2), u"Interface\\" + GuidText(DIID_IVistafoldEvents),
          u"Interface\\" + GuidText(DIID_IVistafoldProgress)}) {
        const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
        removed = removed && (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
    }
    return removed ? S_OK : SELFREG_E_TYPELIB;
}

UINT TypeInfoCount()
{
    return 0;
}

HRESULT VistafoldTypeInfo(ITypeInfo** info)
{
    if (info)
        *info = nullptr;
    return DISP_E_BADINDEX;
}

void PrepareControlThread()
{
    // The system keeps the library loaded while a thread holds state in it. The host's
    // pump is lent once for each thread's loop, which lasts as long as the thread.
    thread_local bool shared = false;
    if (!shared) {
        vistafold::platform::MessageLoop::Main().SetPump(std::make_unique<SharedPump>());
        shared = true;
    }
}

} // namespace tessel

// The calling thread's loop, run by its host (see HostMessagePump.h). A host that lends
// its pump wakes on work handed over by other threads; these tell it when the timers are
// due and run them, so that the status timer works while the host's window is idle.
extern "C" std::int64_t VfNextMessageDue()
try {
    using vistafold::platform::MessageLoop;
    MessageLoop* loop = MessageLoop::StartedMain();
    if (!loop)
        return -1;
    const vistafold::platform::Deadline due = loop->NextMessageDue();
    if (!due)
        return -1;
    return std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count());
} catch (...) {
    return -1;
}

extern "C" void VfRunMessages()
{
    using vistafold::platform::MessageLoop;
    MessageLoop* loop = MessageLoop::StartedMain();
    if (!loop)
        return;
    try {
        loop->ProcessOwnMessages();
    } catch (...) {
        // The loop reports what its work lets out; nothing may cross into the host.
    }
}
