// Values of the automation types and the conversions between them that automation
// clients rely on: a script sends small numbers as 16-bit integers, text for numbers and
// numbers for text, and arguments by reference.
//
// Text and numbers convert by one set of rules whatever the process's locale (a Qt host
// sets it from LANG): a full stop is the decimal point, there are no group separators, and
// a number written as text reads back as the same number.
#include "ComApi.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace {

// A value with its references followed, in the kinds the conversions tell apart. Whole
// numbers stay whole so that 64-bit values convert exactly; a date is a real number that
// must stay within the calendar.
struct Date {
    double days;
};
using Plain = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, double, Date, std::u16string>;

// A number as the numeric targets take it.
using Number = std::variant<std::int64_t, std::uint64_t, double>;

// The dates the automation types hold: 1 January 100 up to the end of 31 December 9999.
constexpr double kFirstDate = -657434.0;
constexpr double kAfterLastDate = 2958466.0;

template <class Value>
Value Read(const VARIANT& value, Value VARIANT::*field, Value* VARIANT::*pointer, bool byref)
{
    return byref ? *(value.*pointer) : value.*field;
}

// Follows a reference (and one variant by reference, which may itself hold a reference) to
// the plain value; nullopt for what the conversions do not take.
std::optional<Plain> Follow(const VARIANT& value)
{
    const bool byref = (value.vt & VT_BYREF) != 0;
    if (byref && !value.byref)
        return std::nullopt;
    switch (value.vt & ~VT_BYREF) {
    case VT_EMPTY:
        return byref ? std::nullopt : std::optional<Plain>(std::monostate{});
    case VT_I1:
        return std::int64_t{Read(value, &VARIANT::cVal, &VARIANT::pcVal, byref)};
    case VT_UI1:
        return std::int64_t{Read(value, &VARIANT::bVal, &VARIANT::pbVal, byref)};
    case VT_I2:
        return std::int64_t{Read(value, &VARIANT::iVal, &VARIANT::piVal, byref)};
    case VT_UI2:
        return std::int64_t{Read(value, &VARIANT::uiVal, &VARIANT::puiVal, byref)};
    case VT_I4:
        return std::int64_t{Read(value, &VARIANT::lVal, &VARIANT::plVal, byref)};
    case VT_UI4:
        return std::int64_t{Read(value, &VARIANT::ulVal, &VARIANT::pulVal, byref)};
    case VT_INT:
        return std::int64_t{Read(value, &VARIANT::intVal, &VARIANT::pintVal, byref)};
    case VT_UINT:
        return std::int64_t{Read(value, &VARIANT::uintVal, &VARIANT::puintVal, byref)};
    case VT_I8:
        return std::int64_t{Read(value, &VARIANT::llVal, &VARIANT::pllVal, byref)};
    case VT_UI8:
        return std::uint64_t{byref ? *reinterpret_cast<const ULONGLONG*>(value.byref) : value.ullVal};
    case VT_R4:
        return Read(value, &VARIANT::fltVal, &VARIANT::pfltVal, byref);
    case VT_R8:
        return Read(value, &VARIANT::dblVal, &VARIANT::pdblVal, byref);
    case VT_DATE:
        return Date{Read(value, &VARIANT::date, &VARIANT::pdate, byref)};
    case VT_BOOL:
        return Read(value, &VARIANT::boolVal, &VARIANT::pboolVal, byref) != VARIANT_FALSE;
    case VT_BSTR: {
        const BSTR text = Read(value, &VARIANT::bstrVal, &VARIANT::pbstrVal, byref);
        return std::u16string(text ? text : u"", SysStringLen(text));
    }
    case VT_VARIANT:
        // Only by reference, and not to another variant by reference.
        if (byref && value.pvarVal->vt != (VT_BYREF | VT_VARIANT))
            return Follow(*value.pvarVal);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool SameLetters(std::string_view text, std::string_view lower_case)
{
    if (text.size() != lower_case.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + ('a' - 'A')) : text[i];
        if (c != lower_case[i])
            return false;
    }
    return true;
}

// Whether `text` is a decimal number: an optional sign, digits with at most one full stop
// among or around them, and an optional exponent.
bool IsDecimal(std::string_view text, bool& whole)
{
    std::size_t at = text.starts_with('+') || text.starts_with('-') ? 1 : 0;
    std::size_t digits = 0;
    bool point = false;
    for (; at < text.size(); ++at) {
        if (text[at] >= '0' && text[at] <= '9')
            ++digits;
        else if (text[at] == '.' && !point)
            point = true;
        else
            break;
    }
    whole = !point && at == text.size();
    if (digits == 0)
        return false;
    if (at == text.size())
        return true;
    if (text[at] != 'e' && text[at] != 'E')
        return false;
    if (++at < text.size() && (text[at] == '+' || text[at] == '-'))
        ++at;
    if (at == text.size())
        return false;
    for (; at < text.size(); ++at)
        if (text[at] < '0' || text[at] > '9')
            return false;
    return true;
}

// Text as a number: "True" and "False" as for a boolean, else a decimal number with blanks
// around it, whole numbers read exactly while they fit 64 bits. DISP_E_TYPEMISMATCH for
// text that is no number, DISP_E_OVERFLOW for one beyond every type.
HRESULT ParseNumber(std::u16string_view text, Number& number)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    std::string ascii;
    for (const char16_t c : text) {
        if (c > 0x7F)
            return DISP_E_TYPEMISMATCH;
        ascii += static_cast<char>(c);
    }
    if (SameLetters(ascii, "true") || SameLetters(ascii, "false")) {
        number = std::int64_t{SameLetters(ascii, "true") ? -1 : 0};
        return S_OK;
    }
    bool whole = false;
    if (!IsDecimal(ascii, whole))
        return DISP_E_TYPEMISMATCH;
    // from_chars takes no plus sign.
    const std::string_view digits = ascii.starts_with('+') ? std::string_view(ascii).substr(1) : ascii;
    const char* const end = digits.data() + digits.size();
    if (whole) {
        std::int64_t signed_value = 0;
        if (std::from_chars(digits.data(), end, signed_value).ec == std::errc{}) {
            number = signed_value;
            return S_OK;
        }
        std::uint64_t unsigned_value = 0;
        if (std::from_chars(digits.data(), end, unsigned_value).ec == std::errc{}) {
            number = unsigned_value;
            return S_OK;
        }
    }
    double real = 0;
    const auto read = std::from_chars(digits.data(), end, real);
    if (read.ec == std::errc::result_out_of_range)
        return DISP_E_OVERFLOW;
    if (read.ec != std::errc{} || read.ptr != end)
        return DISP_E_TYPEMISMATCH;
    number = real;
    return S_OK;
}

std::u16string Widen(std::string_view text)
{
    return {text.begin(), text.end()};
}

// A floating-point number in as few digits as read back to the same number: plainly from
// 0.0001 to below 10^15, else with an exponent ("1E+15", "2.5E-07"), as the runtime writes
// numbers for scripts.
template <class Real>
std::u16string FormatReal(Real value)
{
    if (value == 0)
        return u"0";  // also for -0
    if (std::isnan(value))
        return u"NaN";
    if (std::isinf(value))
        return value > 0 ? u"Infinity" : u"-Infinity";
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));  // "-1.25e+03"
    const std::size_t e = scientific.find('e');
    const bool negative = scientific.starts_with('-');
    std::string digits;  // the significant digits, without the point
    for (const char c : scientific.substr(0, e))
        if (c >= '0' && c <= '9')
            digits += c;
    int exponent = 0;
    std::from_chars(scientific.data() + e + (scientific[e + 1] == '+' ? 2 : 1), scientific.data() + scientific.size(),
                    exponent);

    std::string text = negative ? "-" : "";
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        } else {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            if (digits.size() <= whole)
                text += digits + std::string(whole - digits.size(), '0');
            else
                text += digits.substr(0, whole) + "." + digits.substr(whole);
        }
        return Widen(text);
    }
    text += digits.substr(0, 1);
    if (digits.size() > 1)
        text += "." + digits.substr(1);
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof exponent_text, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    return Widen(text + exponent_text);
}

template <class Integer>
std::u16string FormatInteger(Integer value)
{
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return Widen(std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)));
}

std::u16string ToText(const Plain& value, USHORT flags)
{
    struct Visitor {
        USHORT flags;
        std::u16string operator()(std::monostate) const { return {}; }
        std::u16string operator()(bool b) const
        {
            if (flags & VARIANT_ALPHABOOL)
                return b ? u"True" : u"False";
            return b ? u"-1" : u"0";
        }
        std::u16string operator()(std::int64_t n) const { return FormatInteger(n); }
        std::u16string operator()(std::uint64_t n) const { return FormatInteger(n); }
        std::u16string operator()(float r) const { return FormatReal(r); }
        std::u16string operator()(double r) const { return FormatReal(r); }
        std::u16string operator()(Date d) const { return FormatReal(d.days); }
        std::u16string operator()(const std::u16string& text) const { return text; }
    };
    return std::visit(Visitor{flags}, value);
}

// The value as a number; for text, as ParseNumber reads it.
HRESULT ToNumber(const Plain& value, Number& number)
{
    struct Visitor {
        Number& number;
        HRESULT Take(Number n) const
        {
            number = n;
            return S_OK;
        }
        HRESULT operator()(std::monostate) const { return Take(std::int64_t{0}); }
        HRESULT operator()(bool b) const { return Take(std::int64_t{b ? -1 : 0}); }
        HRESULT operator()(std::int64_t n) const { return Take(n); }
        HRESULT operator()(std::uint64_t n) const { return Take(n); }
        HRESULT operator()(float r) const { return Take(double{r}); }
        HRESULT operator()(double r) const { return Take(r); }
        HRESULT operator()(Date d) const { return Take(d.days); }
        HRESULT operator()(const std::u16string& text) const { return ParseNumber(text, number); }
    };
    return std::visit(Visitor{number}, value);
}

double ToReal(const Number& number)
{
    return std::visit([](auto n) { return static_cast<double>(n); }, number);
}

// The number as an Integer: whole numbers when they fit, real ones rounded to the nearest
// (halves to the even neighbour) when the result fits; nullopt otherwise, NaN included.
template <class Integer>
std::optional<Integer> ToInteger(const Number& number)
{
    if (const double* real = std::get_if<double>(&number)) {
        const double rounded = std::nearbyint(*real);
        // Both bounds are powers of two, exact as doubles; the upper one is outside the range.
        const double upper = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        const double lower = std::is_signed_v<Integer> ? -upper : 0.0;
        if (!(rounded >= lower && rounded < upper))
            return std::nullopt;
        return static_cast<Integer>(rounded);
    }
    return std::visit(
        [](auto whole) -> std::optional<Integer> {
            if constexpr (std::is_integral_v<decltype(whole)>) {
                if (std::in_range<Integer>(whole))
                    return static_cast<Integer>(whole);
            }
            return std::nullopt;
        },
        number);
}

template <class Integer, class Field>
HRESULT StoreInteger(const Number& number, Field& field)
{
    const auto value = ToInteger<Integer>(number);
    if (!value)
        return DISP_E_OVERFLOW;
    field = static_cast<Field>(*value);
    return S_OK;
}

// Stores the number as the value of type `to` in `out` (whose type is set by the caller).
HRESULT StoreNumber(const Number& number, VARTYPE to, VARIANT& out)
{
    const double real = ToReal(number);
    switch (to) {
    case VT_BOOL:
        if (std::isnan(real))
            return DISP_E_OVERFLOW;
        out.boolVal = real != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case VT_R8:
        out.dblVal = real;
        return S_OK;
    case VT_R4:
        if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max())
            return DISP_E_OVERFLOW;
        out.fltVal = static_cast<float>(real);
        return S_OK;
    case VT_DATE:
        if (!(real >= kFirstDate && real < kAfterLastDate))
            return DISP_E_OVERFLOW;
        out.date = real;
        return S_OK;
    case VT_I1: return StoreInteger<signed char>(number, out.cVal);
    case VT_UI1: return StoreInteger<BYTE>(number, out.bVal);
    case VT_I2: return StoreInteger<SHORT>(number, out.iVal);
    case VT_UI2: return StoreInteger<USHORT>(number, out.uiVal);
    case VT_I4: return StoreInteger<LONG>(number, out.lVal);
    case VT_UI4: return StoreInteger<ULONG>(number, out.ulVal);
    case VT_INT: return StoreInteger<INT>(number, out.intVal);
    case VT_UINT: return StoreInteger<UINT>(number, out.uintVal);
    case VT_I8: return StoreInteger<LONGLONG>(number, out.llVal);
    case VT_UI8: return StoreInteger<ULONGLONG>(number, out.ullVal);
    default:
        return DISP_E_BADVARTYPE;
    }
}

// The value as type `to` in `out`; `out` is left empty on failure.
HRESULT Convert(const Plain& from, VARTYPE to, USHORT flags, VARIANT& out)
{
    VariantInit(&out);
    if (to == VT_EMPTY)
        return S_OK;
    if (to == VT_BSTR) {
        const std::u16string text = ToText(from, flags);
        out.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!out.bstrVal)
            return E_OUTOFMEMORY;
        out.vt = VT_BSTR;
        return S_OK;
    }
    Number number;
    if (const HRESULT read = ToNumber(from, number); FAILED(read))
        return read;
    const HRESULT stored = StoreNumber(number, to, out);
    if (FAILED(stored)) {
        VariantInit(&out);
        return stored;
    }
    out.vt = to;
    return S_OK;
}

// The type of what `value` holds, references followed.
VARTYPE HeldType(const VARIANT& value)
{
    if (value.vt == (VT_BYREF | VT_VARIANT) && value.pvarVal)
        return value.pvarVal->vt & ~VT_BYREF;
    return value.vt & ~VT_BYREF;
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
            // By bytes: a string made by SysAllocStringByteLen may hold an odd number.
            copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(pvargSrc->bstrVal),
                                                 SysStringByteLen(pvargSrc->bstrVal));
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
try {
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    if (vt & (VT_BYREF | VT_ARRAY))
        return DISP_E_BADVARTYPE;
    const VARTYPE held = HeldType(*pvarSrc);
    if (held == vt && !(pvarSrc->vt & VT_BYREF) && vt != VT_BSTR)
        return pvargDest == pvarSrc ? S_OK : VariantCopy(pvargDest, pvarSrc);
    if (held == VT_NULL)
        return vt == VT_NULL ? VariantCopy(pvargDest, pvarSrc) : DISP_E_TYPEMISMATCH;
    const auto plain = Follow(*pvarSrc);
    if (!plain)
        return DISP_E_TYPEMISMATCH;
    VARIANT converted;
    const HRESULT hr = Convert(*plain, vt, wFlags, converted);
    if (FAILED(hr))
        return hr;
    VariantClear(pvargDest);
    *pvargDest = converted;
    return S_OK;
} catch (...) {
    return E_OUTOFMEMORY;  // the one failure its own work can raise
}
