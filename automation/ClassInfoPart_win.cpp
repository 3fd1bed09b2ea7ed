// IProvideClassInfo2: the class's description from the type library compiled into the
// library, and its outgoing interface, for containers that hook up events.
#include "automation/EmbeddedControl.h"

#include "automation/ComErrors.h"
#include "automation/ServerPlatform.h"
#include "automation/Tessel_TLB.h"

#include <string>

namespace tessel {
namespace {

// IProvideClassInfo2 derives from IProvideClassInfo, so one pointer answers both IIDs; any other
// IID gives null.
class ClassInfoPart final : public PartOf<IProvideClassInfo2> {
public:
    using PartOf::PartOf;

    void* Find(REFIID riid) override
    {
        if (riid == IID_IProvideClassInfo || riid == IID_IProvideClassInfo2)
            return static_cast<IProvideClassInfo2*>(this);
        return nullptr;
    }

    // Loads the type library from the module's own file without registering it (REGKIND_NONE) and
    // hands back the type info of the CLSID_Vistafold class; the caller owns the returned
    // reference.
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        // `hr` carries a failure that a COM call returns as a code, while `outcome` carries one
        // that escaped as an exception; an exception's code takes precedence.
        HRESULT hr = S_OK;
        const HRESULT outcome = ComResultOf([&] {
            const std::u16string module_path = ModulePath();
            const std::wstring path(module_path.begin(), module_path.end());
            ComRef<ITypeLib> library;
            hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Put());
            if (SUCCEEDED(hr))
                hr = library->GetTypeInfoOfGuid(CLSID_Vistafold, info);
        });
        return FAILED(outcome) ? outcome : hr;
    }
    // Only the default source dispinterface kind is answered; any other kind clears the GUID to
    // GUID_NULL and gives E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override
    {
        if (!guid)
            return E_POINTER;
        if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
            *guid = GUID_NULL;
            return E_INVALIDARG;
        }
        *guid = DIID_IVistafoldEvents;
        return S_OK;
    }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakeClassInfoPart(EmbeddedControl& owner)
{
    return std::make_unique<ClassInfoPart>(owner);
}

} // namespace tessel
