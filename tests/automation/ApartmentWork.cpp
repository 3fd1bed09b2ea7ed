/*
 * Drives the control the way one host thread would inside a single-threaded apartment of its own.
 * UseControlsInOwnApartment enters the apartment and runs the rounds. Each round first runs
 * ShortLives, which creates and drops many controls only to round-trip ComNumber. If that passes,
 * it runs OneRound, which opens the phone, checks its IMEI, finds Graphics/logo.bmp through the
 * gallery cursor (Children, Name) and compares a downloaded copy with the expected bytes
 * (ReadAll). Every step returns its first failure as text and an empty string on success, and the
 * outer loop stops after the first failing round.
 */
#include "ApartmentWork.h"

#include <fstream>
#include <map>

namespace tessel::testing {
namespace {

namespace fs = std::filesystem;

// One gallery entry as the cursor reports it: the object code used to list or download it, and
// whether it is a folder.
struct Child {
    LONG code = 0;
    VARIANT_BOOL is_dir = VARIANT_FALSE;
};

// Reads the name of the entry the cursor is on. The BSTR is copied by Text and then freed; a null
// BSTR becomes an empty string.
std::u16string Name(IVistafold& control)
{
    BSTR name = nullptr;
    control.get_ObjectName(&name);
    const std::u16string text = Text(name);
    SysFreeString(name);
    return text;
}

// The children of the folder read last, by name.
std::map<std::u16string, Child> Children(IVistafold& control)
{
    std::map<std::u16string, Child> children;
    VARIANT_BOOL more = VARIANT_FALSE;
    // GetFirst and GetNext walk the list that the last GetGalleryParameters or GetObjectParameters
    // loaded. Their HRESULTs are ignored, so a failed GetFirst leaves more false and gives an
    // empty map. When two entries share a name, the later one overwrites the earlier.
    for (control.GetFirst(&more); more; control.GetNext(&more)) {
        Child child;
        control.get_ObjectCode(&child.code);
        control.get_IsDir(&child.is_dir);
        children[Name(control)] = child;
    }
    return children;
}

std::string ReadAll(const fs::path& path)
{
    // Binary mode keeps every byte unchanged, so the comparison with the phone's bytes is exact. A
    // missing file reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Controls made, set, read and released in quick succession, as a host's form that is
// opened and closed does; what went wrong first, or nothing.
std::string ShortLives(int count)
{
    for (int i = 0; i < count; ++i) {
        ComRef<IVistafold> control;
        // Ports cycle from 1 to 16: for example, i = 17 writes 17 % 16 + 1 = 2. Each control is
        // released when its ComRef leaves the iteration.
        if (CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out()) != S_OK)
            return "a control could not be created";
        LONG number = 0;
        if (control->put_ComNumber(i % 16 + 1) != S_OK || control->get_ComNumber(&number) != S_OK ||
            number != i % 16 + 1)
            return "ComNumber did not read back";
    }
    return {};
}

// One round with the phone; what went wrong first, or nothing.
std::string OneRound(const ApartmentPhone& phone, const fs::path& target)
{
    ComRef<IVistafold> control;
    if (CoCreateInstance(CLSID_Vistafold, nullptr, CLSCTX_INPROC_SERVER, IID_IVistafold, control.Out()) != S_OK)
        return "the control could not be created";
    LONG number = 0, state = -1;
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (control->put_ComNumber(phone.com_number) != S_OK || control->put_ConnectionMode(0) != S_OK ||
        control->put_Enabled(VARIANT_TRUE) != S_OK)
        return "a property could not be written";
    // After the writes but before Open, State must still read 0.
    if (control->get_ComNumber(&number) != S_OK || number != phone.com_number ||
        control->get_Enabled(&flag) != S_OK || flag != VARIANT_TRUE || control->get_State(&state) != S_OK || state != 0)
        return "a property read back wrong";

    if (control->Open(&flag) != S_OK || flag != VARIANT_TRUE)
        return "Open failed";
    BSTR imei = nullptr;
    control->get_IMEI(&imei);
    const std::u16string answered = Text(imei);
    SysFreeString(imei);
    if (answered != phone.imei)
        return "the IMEI is not this thread's phone's";

    if (control->GetGalleryParameters(&flag) != S_OK || flag != VARIANT_TRUE)
        return "the root folder was not read";
    // Reads the root list that GetGalleryParameters just loaded. Graphics counts only if it is
    // marked as a folder.
    const auto root = Children(*control);
    const auto graphics = root.find(u"Graphics");
    if (graphics == root.end() || graphics->second.is_dir != VARIANT_TRUE)
        return "the root folder has no Graphics folder";
    if (control->GetObjectParameters(graphics->second.code, &flag) != S_OK || flag != VARIANT_TRUE)
        return "the Graphics folder was not read";
    const auto files = Children(*control);
    const auto logo = files.find(u"logo.bmp");
    if (logo == files.end())
        return "the Graphics folder has no logo.bmp";

    // The target path is copied into a BSTR for DownloadFile and freed before the result is
    // checked, so the early return below cannot leak it.
    BSTR path = SysAllocString(Ole(target.u16string().c_str()));
    const HRESULT downloaded = control->DownloadFile(logo->second.code, path, &flag);
    SysFreeString(path);
    if (downloaded != S_OK || flag != VARIANT_TRUE)
        return "the download failed";
    if (ReadAll(target) != phone.logo)
        return "the downloaded file differs from the phone's";

    // Close must leave State at 0 again.
    if (control->Close() != S_OK || control->get_State(&state) != S_OK || state != 0)
        return "Close did not close";
    return {};
}

} // namespace

std::vector<std::string> UseControlsInOwnApartment(const ApartmentPhone& phone, const fs::path& directory, int rounds)
{
    std::vector<std::string> failures;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return {"the apartment could not be entered"};
    // The loop also ends as soon as failures holds an entry, so at most one failure is ever
    // returned.
    for (int round = 0; round < rounds && failures.empty(); ++round) {
        std::string failure = ShortLives(20);
        if (failure.empty())
            failure = OneRound(phone, directory / ("logo-" + std::to_string(round) + ".bmp"));
        if (!failure.empty())
            failures.push_back("round " + std::to_string(round) + ": " + failure);
    }
    // Runs after failed rounds too. Only a failed CoInitializeEx returns without it, since no
    // apartment was entered then.
    CoUninitialize();
    return failures;
}

} // namespace tessel::testing
