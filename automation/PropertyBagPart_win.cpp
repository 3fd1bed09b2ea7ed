// IPersistPropertyBag: the control's settings as named properties, for containers that
// keep a form as text (a page's parameters, a designer's form file) rather than as a
// stream.
#include "automation/EmbeddedControl.h"

#include "automation/ComErrors.h"
#include "automation/Tessel_TLB.h"
#include "control/VistafoldComp.h"

#include <optional>
#include <string>

namespace tessel {
namespace {

// A setting by the name the bag knows it by, and the name messages give it.
struct Setting {
    const wchar_t* name;
    const char* text;
};
constexpr Setting kComNumber{L"ComNumber", "ComNumber"};
constexpr Setting kConnectionMode{L"ConnectionMode", "ConnectionMode"};

// Tells the container's error log, when it keeps one, what went wrong with a property.
void LogError(IErrorLog* log, const Setting& setting, HRESULT code, const wchar_t* text)
{
    if (!log)
        return;
    EXCEPINFO error{};
    error.scode = code;
    error.bstrSource = ::SysAllocString(L"Tessel.Vistafold");
    error.bstrDescription = ::SysAllocString(text);
    log->AddError(setting.name, &error);
    ::SysFreeString(error.bstrSource);
    ::SysFreeString(error.bstrDescription);
}

// The property as a 32-bit number; nullopt when the bag does not hold it.
std::optional<LONG> ReadNumber(IPropertyBag& bag, IErrorLog* log, const Setting& setting)
{
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_I4;
    HRESULT hr = bag.Read(setting.name, &value, log);
    if (hr == E_INVALIDARG)
        return std::nullopt;
    if (FAILED(hr))
        throw ComError(hr, std::string("the control's setting ") + setting.text + " could not be read");
    hr = ::VariantChangeType(&value, &value, 0, VT_I4);
    const LONG number = hr == S_OK ? value.lVal : 0;
    ::VariantClear(&value);
    if (FAILED(hr)) {
        LogError(log, setting, hr, L"not a number");
        throw ComError(hr, std::string("the control's setting ") + setting.text + " is not a number");
    }
    return number;
}

HRESULT WriteNumber(IPropertyBag& bag, const Setting& setting, LONG number)
{
    VARIANT value;
    ::VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = number;
    return bag.Write(setting.name, &value);
}

class PropertyBagPart final : public PartOf<IPersistPropertyBag> {
public:
    using PartOf::PartOf;

    void* Find(REFIID riid) override
    {
        return riid == IID_IPersistPropertyBag ? static_cast<IPersistPropertyBag*>(this) : nullptr;
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_Vistafold;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InitNew() override
    {
        owner_.Dirty() = false;
        return S_OK;
    }
    // All or nothing: a setting out of range or of the wrong kind changes none of them.
    // A setting the bag lacks keeps its value.
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override
    {
        if (!bag)
            return E_POINTER;
        return ComResultOf([&] {
            vistafold::TTesselVistafold& control = owner_.Control();
            const LONG com_number = ReadNumber(*bag, log, kComNumber).value_or(control.ComNumber());
            const LONG mode = ReadNumber(*bag, log, kConnectionMode).value_or(control.ConnectionMode());
            if (com_number < 0) {
                LogError(log, kComNumber, E_INVALIDARG, L"out of range");
                throw ComError(E_FAIL, "the stored settings of the control are out of range");
            }
            if (mode < 0 || mode > 2) {
                LogError(log, kConnectionMode, E_INVALIDARG, L"out of range");
                throw ComError(E_FAIL, "the stored settings of the control are out of range");
            }
            control.SetComNumber(com_number);
            control.SetConnectionMode(mode);
            control.Loaded();
            owner_.Dirty() = false;
        });
    }
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clear_dirty, BOOL) override
    {
        if (!bag)
            return E_POINTER;
        const vistafold::TTesselVistafold& control = owner_.Control();
        HRESULT hr = WriteNumber(*bag, kComNumber, control.ComNumber());
        if (SUCCEEDED(hr))
            hr = WriteNumber(*bag, kConnectionMode, control.ConnectionMode());
        if (SUCCEEDED(hr) && clear_dirty)
            owner_.Dirty() = false;
        return hr;
    }
};

} // namespace

std::unique_ptr<EmbeddingPart> MakePropertyBagPart(EmbeddedControl& owner)
{
    return std::make_unique<PropertyBagPart>(owner);
}

} // namespace tessel
