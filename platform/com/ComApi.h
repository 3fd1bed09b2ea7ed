#pragma once
// The runtime functions: strings and values of automation, error information, class
// activation through the registry, and memory streams.
#include "ComInterfaces.h"

// Strings. Every function accepts null as the empty string.
COM_EXPORT BSTR SysAllocString(const OLECHAR* psz);
COM_EXPORT BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);
COM_EXPORT BSTR SysAllocStringByteLen(const char* psz, UINT len);
COM_EXPORT BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
COM_EXPORT void SysFreeString(BSTR bstrString);
COM_EXPORT UINT SysStringLen(BSTR pbstr);
COM_EXPORT UINT SysStringByteLen(BSTR bstr);

// Values. VariantClear frees what the value owns (a string, a reference) and leaves it
// empty; VariantChangeType converts between the numbers, booleans, dates and strings
// (a reference is followed first).
COM_EXPORT void VariantInit(VARIANTARG* pvarg);
COM_EXPORT HRESULT VariantClear(VARIANTARG* pvarg);
COM_EXPORT HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc);
COM_EXPORT HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                     VARTYPE vt);

// The error information of the calling thread: the last SetErrorInfo, taken over by the
// next GetErrorInfo (which hands out S_FALSE when there is none).
COM_EXPORT HRESULT CreateErrorInfo(ICreateErrorInfo** pperrinfo);
COM_EXPORT HRESULT SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo);
COM_EXPORT HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// The runtime on the calling thread: each thread is an apartment of its own between
// CoInitialize and the matching CoUninitialize. Classes are found through the registry:
// the class's "InprocServer32" names the library, whose DllGetClassObject hands out the
// factory. An apartment holds the libraries it loaded until it lets go of them (below or
// by CoUninitialize); a library is unloaded when the last apartment that holds it lets go
// while its DllCanUnloadNow agrees, and never while the layer is calling into it.
COM_EXPORT HRESULT CoInitialize(LPVOID pvReserved);
COM_EXPORT HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
COM_EXPORT void CoUninitialize();
COM_EXPORT HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                                    LPVOID* ppv);
COM_EXPORT HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                                    LPVOID* ppv);
// The calling apartment lets go of every library it loaded whose DllCanUnloadNow agrees.
COM_EXPORT void CoFreeUnusedLibraries();
COM_EXPORT LPVOID CoTaskMemAlloc(SIZE_T cb);
COM_EXPORT void CoTaskMemFree(LPVOID pv);

// Identifiers as text: "{8ACCE3C8-C4A7-4DEE-BAE8-740BDE0A2DF5}".
COM_EXPORT HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
COM_EXPORT HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid);
COM_EXPORT int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
// The class of a ProgID, from the registry ("Tessel.Vistafold" -> its CLSID value).
COM_EXPORT HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid);

// A stream over memory that grows as it is written. Only a new stream is supported here:
// hGlobal must be null.
using HGLOBAL = void*;
COM_EXPORT HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL fDeleteOnRelease, LPSTREAM* ppstm);

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x1;
constexpr USHORT VARIANT_ALPHABOOL = 0x2;
