// Values of the automation types and the conversions between them that automation
// clients rely on: a script sends small numbers as 16-bit integers, text for numbers and
// numbers for text, and arguments by reference.
#include "ComApi.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

namespace {

// A value reduced to what the conversions need.
struct Plain {
    enum class Kind { Empty, Number, Text } kind = Kind::Empty;
    double number = 0;
    std::u16string text;
};

std::optional<Plain> Reduce(const VARIANT& value)
{
    Plain plain;
    const bool byref = (value.vt & VT_BYREF) != 0;
    const VARTYPE type = value.vt & ~VT_BYREF;
    if (byref && !value.byref)
        return std::nullopt;
    auto number = [&](double n) {
        plain.kind = Plain::Kind::Number;
        plain.number = n;
        return plain;
    };
    switch (type) {
    case VT_EMPTY:
        return byref ? std::nullopt : std::optional<Plain>(plain);
    case VT_I1:
        return number(byref ? *value.pcVal : value.cVal);
    case VT_UI1:
        return number(byref ? *value.pbVal : value.bVal);
    case VT_I2:
        return number(byref ? *value.piVal : value.iVal);
    case VT_UI2:
        return number(byref ? *value.puiVal : value.uiVal);
    case VT_I4:
        return number(byref ? *value.plVal : value.lVal);
    case VT_UI4:
        return number(byref ? *value.pulVal : value.ulVal);
    case VT_INT:
        return number(byref ? *value.pintVal : value.intVal);
    case VT_UINT:
        return number(byref ? *value.puintVal : value.uintVal);
    case VT_I8:
        return number(static_cast<double>(byref ? *value.pllVal : value.llVal));
    case VT_R4:
        return number(byref ? *value.pfltVal : value.fltVal);
    case VT_R8:
        return number(byref ? *value.pdblVal : value.dblVal);
    case VT_DATE:
        return number(byref ? *value.pdate : value.date);
    case VT_BOOL:
        return number((byref ? *value.pboolVal : value.boolVal) ? -1 : 0);
    case VT_BSTR: {
        BSTR text = byref ? *value.pbstrVal : value.bstrVal;
        plain.kind = Plain::Kind::Text;
        plain.text.assign(text ? text : u"", SysStringLen(text));
        return plain;
    }
    case VT_VARIANT:
        if (byref && value.pvarVal && !(value.pvarVal->vt == (VT_BYREF | VT_VARIANT)))
            return Reduce(*value.pvarVal);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool IsSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Text as a number: decimal, with optional sign, fraction and exponent, blanks around it;
// "True" and "False" as for a boolean.
std::optional<double> ParseNumber(const std::u16string& text)
{
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsSpace(text[begin]))
        ++begin;
    while (end > begin && IsSpace(text[end - 1]))
        --end;
    std::string ascii;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] > 0x7F)
            return std::nullopt;
        ascii += static_cast<char>(text[i]);
    }
    std::string lower;
    for (char c : ascii)
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    if (lower == "true")
        return -1.0;
    if (lower == "false")
        return 0.0;
    if (ascii.empty())
        return std::nullopt;
    for (char c : ascii) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
        if (!allowed)
            return std::nullopt;
    }
    char* parsed_end = nullptr;
    const double value = std::strtod(ascii.c_str(), &parsed_end);
    if (parsed_end != ascii.c_str() + ascii.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::u16string FormatNumber(double value, bool is_integer)
{
    char buffer[64];
    if (is_integer)
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    else
        std::snprintf(buffer, sizeof buffer, "%.15g", value);
    std::u16string text;
    for (const char* c = buffer; *c; ++c)
        text += static_cast<char16_t>(*c);
    return text;
}

// Rounds to the nearest integer, halves to the even one, and checks the range.
template <class Integer>
std::optional<Integer> ToInteger(double value)
{
    const double rounded = std::nearbyint(value);
    if (!(rounded >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
          rounded <= static_cast<double>(std::numeric_limits<Integer>::max())))
        return std::nullopt;
    return static_cast<Integer>(rounded);
}

bool IsIntegerType(VARTYPE type)
{
    switch (type) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4:
    case VT_INT: case VT_UINT: case VT_I8: case VT_BOOL:
        return true;
    default:
        return false;
    }
}

HRESULT Convert(const Plain& from, VARTYPE from_type, VARTYPE to, USHORT flags, VARIANT& out)
{
    VariantInit(&out);
    if (to == VT_BSTR) {
        std::u16string text;
        if (from.kind == Plain::Kind::Text)
            text = from.text;
        else if (from.kind == Plain::Kind::Number && from_type == VT_BOOL)
            text = (flags & VARIANT_ALPHABOOL) ? (from.number != 0 ? u"True" : u"False")
                                               : (from.number != 0 ? u"-1" : u"0");
        else if (from.kind == Plain::Kind::Number)
            text = FormatNumber(from.number, IsIntegerType(from_type));
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    double number = 0;
    if (from.kind == Plain::Kind::Number) {
        number = from.number;
    } else if (from.kind == Plain::Kind::Text) {
        const auto parsed = ParseNumber(from.text);
        if (!parsed)
            return DISP_E_TYPEMISMATCH;
        number = *parsed;
    }
    out.vt = to;
    switch (to) {
    case VT_EMPTY:
        return S_OK;
    case VT_BOOL:
        out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case VT_R8:
        out.dblVal = number;
        return S_OK;
    case VT_DATE:
        out.date = number;
        return S_OK;
    case VT_R4:
        if (std::fabs(number) > std::numeric_limits<float>::max())
            break;
        out.fltVal = static_cast<float>(number);
        return S_OK;
    case VT_I1:
        if (auto v = ToInteger<signed char>(number)) { out.cVal = static_cast<CHAR>(*v); return S_OK; }
        break;
    case VT_UI1:
        if (auto v = ToInteger<BYTE>(number)) { out.bVal = *v; return S_OK; }
        break;
    case VT_I2:
        if (auto v = ToInteger<SHORT>(number)) { out.iVal = *v; return S_OK; }
        break;
    case VT_UI2:
        if (auto v = ToInteger<USHORT>(number)) { out.uiVal = *v; return S_OK; }
        break;
    case VT_I4:
        if (auto v = ToInteger<LONG>(number)) { out.lVal = *v; return S_OK; }
        break;
    case VT_INT:
        if (auto v = ToInteger<INT>(number)) { out.intVal = *v; return S_OK; }
        break;
    case VT_UI4:
        if (auto v = ToInteger<ULONG>(number)) { out.ulVal = *v; return S_OK; }
        break;
    case VT_UINT:
        if (auto v = ToInteger<UINT>(number)) { out.uintVal = *v; return S_OK; }
        break;
    case VT_I8:
        if (auto v = ToInteger<LONGLONG>(number)) { out.llVal = *v; return S_OK; }
        break;
    default:
        out.vt = VT_EMPTY;
        return DISP_E_BADVARTYPE;
    }
    out.vt = VT_EMPTY;
    return DISP_E_OVERFLOW;
}

} // namespace

COM_EXPORT void VariantInit(VARIANTARG* pvarg)
{
    if (!pvarg)
        return;
    pvarg->vt = VT_EMPTY;
    pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
    pvarg->llVal = 0;
    pvarg->brecVal = {nullptr, nullptr};
}

COM_EXPORT HRESULT VariantClear(VARIANTARG* pvarg)
{
    if (!pvarg)
        return E_INVALIDARG;
    if (!(pvarg->vt & VT_BYREF)) {
        switch (pvarg->vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
            if (pvarg->punkVal)
                pvarg->punkVal->Release();
            break;
        case VT_DISPATCH:
            if (pvarg->pdispVal)
                pvarg->pdispVal->Release();
            break;
        default:
            break;
        }
    }
    VariantInit(pvarg);
    return S_OK;
}

COM_EXPORT HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc)
{
    if (!pvargDest || !pvargSrc)
        return E_INVALIDARG;
    if (pvargDest == pvargSrc)
        return S_OK;
    VARIANT copy = *pvargSrc;
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt == VT_BSTR && copy.bstrVal) {
            copy.bstrVal = SysAllocStringLen(copy.bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal)
                return E_OUTOFMEMORY;
        } else if (copy.vt == VT_UNKNOWN && copy.punkVal) {
            copy.punkVal->AddRef();
        } else if (copy.vt == VT_DISPATCH && copy.pdispVal) {
            copy.pdispVal->AddRef();
        }
    }
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

COM_EXPORT HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    if (vt & (VT_BYREF | VT_ARRAY))
        return DISP_E_BADVARTYPE;
    const VARTYPE source_type = (pvarSrc->vt & VT_BYREF) && (pvarSrc->vt & VT_TYPEMASK) == VT_VARIANT &&
                                        pvarSrc->pvarVal
                                    ? pvarSrc->pvarVal->vt
                                    : static_cast<VARTYPE>(pvarSrc->vt & ~VT_BYREF);
    if (source_type == vt && !(pvarSrc->vt & VT_BYREF) && vt != VT_BSTR)
        return pvargDest == pvarSrc ? S_OK : VariantCopy(pvargDest, pvarSrc);
    if ((source_type == VT_UNKNOWN || source_type == VT_DISPATCH) && (vt == VT_UNKNOWN || vt == VT_DISPATCH))
        return DISP_E_TYPEMISMATCH;
    if (source_type == VT_NULL)
        return vt == VT_NULL ? VariantCopy(pvargDest, pvarSrc) : DISP_E_TYPEMISMATCH;
    const auto plain = Reduce(*pvarSrc);
    if (!plain)
        return DISP_E_TYPEMISMATCH;
    VARIANT converted;
    const HRESULT hr = Convert(*plain, source_type, vt, wFlags, converted);
    if (FAILED(hr))
        return hr;
    VariantClear(pvargDest);
    *pvargDest = converted;
    return S_OK;
}
