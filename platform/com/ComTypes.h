/*
 * Defines, under the Windows names, the integer, text, result-code, identifier and value types
 * that cross the boundary between servers and hosts. Sizes are fixed to those of 64-bit Windows
 * rather than to this system's C++ types, and struct and union members keep that order. Adding,
 * moving or resizing a field therefore breaks every module built against the layout. Results are
 * tested by their sign bit, GUIDs compare field by field, and a VARIANT pairs a type tag with a
 * union whose live member the tag selects.
 */
#pragma once
// The basic types, result codes and value containers of the component object model, with
// the names and the binary layout that in-process servers and their hosts exchange on
// Windows, so that code written against the system's headers compiles unchanged here.
#include <cstddef>
#include <cstdint>

// Integer types by their sizes on 64-bit Windows (long is 32-bit there).
using BYTE = std::uint8_t;
using CHAR = char;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using FLOAT = float;
using DOUBLE = double;
using BOOL = std::int32_t;
using ULONG_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPDWORD = DWORD*;

// These are the BOOL truth values. Automation booleans use VARIANT_TRUE instead, which is -1, not
// 1.
#define TRUE 1
#define FALSE 0

// Wide text is UTF-16 in 16-bit units.
using WCHAR = char16_t;
using OLECHAR = WCHAR;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// Pastes the u prefix: OLESTR("Name") becomes u"Name", a char16_t literal that fits LPCOLESTR.
#define OLESTR(text) u##text

// A string of the automation types: the pointer addresses the first of its UTF-16 units,
// preceded by its length in bytes (32-bit) and followed by a zero unit. Null is the
// empty string. Allocated and freed only by SysAllocString and its relatives.
using BSTR = OLECHAR*;

// Calls between modules use the platform's ordinary calling convention.
#define STDMETHODCALLTYPE
#define STDAPICALLTYPE
#define WINAPI

using HRESULT = std::int32_t;
using SCODE = std::int32_t;

// Success is a clear sign bit, so S_FALSE counts as success; code that must tell it apart from
// S_OK compares with S_OK directly.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// Turns an unsigned 32-bit literal into the signed result type: 0x80004005 becomes -2147467259,
// which FAILED sees as negative.
constexpr HRESULT HRESULT_CODE(std::uint32_t value) { return static_cast<HRESULT>(value); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT_CODE(0x80004001);
constexpr HRESULT E_NOINTERFACE = HRESULT_CODE(0x80004002);
constexpr HRESULT E_POINTER = HRESULT_CODE(0x80004003);
constexpr HRESULT E_ABORT = HRESULT_CODE(0x80004004);
constexpr HRESULT E_FAIL = HRESULT_CODE(0x80004005);
constexpr HRESULT E_UNEXPECTED = HRESULT_CODE(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = HRESULT_CODE(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = HRESULT_CODE(0x8007000E);
constexpr HRESULT E_INVALIDARG = HRESULT_CODE(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT_CODE(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT_CODE(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = HRESULT_CODE(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = HRESULT_CODE(0x80040151);
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT_CODE(0x80040154);
constexpr HRESULT RPC_E_WRONG_THREAD = HRESULT_CODE(0x8001010E);
constexpr HRESULT CO_E_NOTINITIALIZED = HRESULT_CODE(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = HRESULT_CODE(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = HRESULT_CODE(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = HRESULT_CODE(0x800401F9);
// These two share their values with CONNECT_E_NOCONNECTION and CONNECT_E_ADVISELIMIT, so such a
// code is read according to the call that returned it.
constexpr HRESULT SELFREG_E_TYPELIB = HRESULT_CODE(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = HRESULT_CODE(0x80040201);
constexpr HRESULT CONNECT_E_NOCONNECTION = HRESULT_CODE(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = HRESULT_CODE(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = HRESULT_CODE(0x80040202);
constexpr HRESULT CONNECT_E_NOCONNECTIONPOINT_NOTUSED = HRESULT_CODE(0x80040203);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HRESULT_CODE(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT_CODE(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = HRESULT_CODE(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT_CODE(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT_CODE(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = HRESULT_CODE(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = HRESULT_CODE(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = HRESULT_CODE(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = HRESULT_CODE(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = HRESULT_CODE(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT_CODE(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HRESULT_CODE(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HRESULT_CODE(0x8002802B);
constexpr HRESULT STG_E_INVALIDFUNCTION = HRESULT_CODE(0x80030001);
constexpr HRESULT STG_E_INVALIDPOINTER = HRESULT_CODE(0x80030009);
constexpr HRESULT STG_E_READFAULT = HRESULT_CODE(0x8003001E);
constexpr HRESULT STG_E_MEDIUMFULL = HRESULT_CODE(0x80030070);
constexpr HRESULT STG_E_INVALIDPARAMETER = HRESULT_CODE(0x80030057);

// Identifiers of classes and interfaces.
struct GUID {
    // Sixteen bytes in all. The text form prints Data1, Data2 and Data3, then Data4 as a group of
    // two bytes and a group of six.
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using LPCLSID = CLSID*;

// Compares field by field rather than bytewise, so it can run in constant expressions.
constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
// Lets code write riid == IID_IUnknown, as QueryInterface implementations do.
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;

using LCID = DWORD;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_NEUTRAL = 0;

// Low part first: on a little-endian system, a QuadPart of -1 reads as LowPart 0xFFFFFFFF and
// HighPart -1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
// The two halves of a 64-bit count of 100-nanosecond intervals, low half first.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

// Automation values.
using VARIANT_BOOL = SHORT;
// All sixteen bits are set, so a VARIANT_BOOL holding 1 is not VARIANT_TRUE.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
using DATE = double;  // days since 30 December 1899, the time of day as the fraction
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;

// The low 12 bits name the base type (VT_TYPEMASK), and VT_ARRAY and VT_BYREF are flags added on
// top: VT_BYREF | VT_I4 is 0x4003 and means plVal points to a LONG.
enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_VOID = 24,
    VT_HRESULT = 25,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Declared ahead so that VARIANT can hold pointers to them.
struct IUnknown;
struct IDispatch;

// Currency as a 64-bit integer of ten-thousandths: 1.5 is stored as 15000.
union CY {
    struct {
        ULONG Lo;
        LONG Hi;
    } s;
    LONGLONG int64;
};

// A record value; the largest member of a VARIANT's value, which sets its size.
struct VariantRecord {
    PVOID pvRecord;
    PVOID pRecInfo;
};

// vt names the live member of the union. The three reserved words bring the header to 8 bytes and
// the two-pointer record makes the union 16, so with 64-bit pointers a VARIANT is 24 bytes.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        FLOAT* pfltVal;
        DOUBLE* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        CHAR* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        INT* pintVal;
        UINT* puintVal;
        VariantRecord brecVal;
    };
};
using VARIANTARG = VARIANT;
using LPVARIANT = VARIANT*;

// cArgs counts every argument, the named ones included. The first cNamedArgs entries of rgvarg go
// with the ids in rgdispidNamedArgs, and a property put passes DISPID_PROPERTYPUT there.
struct DISPPARAMS {
    VARIANTARG* rgvarg;  // the arguments in reverse order
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

// Filled by Invoke for DISP_E_EXCEPTION. The caller frees its three BSTRs, and either wCode or
// scode carries the error.
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    PVOID pvReserved;
    HRESULT(STDMETHODCALLTYPE* pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

// DISPID_UNKNOWN is what GetIDsOfNames writes for a name it does not know, and DISPID_VALUE is the
// default member.
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_ENABLED = -514;

// These are bit flags: a caller that cannot tell a method from a property getter may pass
// DISPATCH_METHOD | DISPATCH_PROPERTYGET.
constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

// Where a class is served from.
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;

// Apartment models for CoInitializeEx.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
// COINIT_MULTITHREADED is zero, so a dwCoInit of 0 asks for it.
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
