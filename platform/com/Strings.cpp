// Strings of the automation types: a 32-bit byte count, the UTF-16 units, a zero unit.
#include "ComApi.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Each string is one malloc block: a 32-bit byte count, the data, then zeroed terminator bytes.
// The string pointer points just past the count, and BlockOf steps back by kPrefix to reach the
// block for freeing and for reading the length. Lengths come from the stored count, not from a
// scan, so zero units inside the data are kept.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);
// Lengths whose byte count with prefix and terminator still fits the 32-bit count.
constexpr std::size_t kMaxBytes = std::numeric_limits<std::uint32_t>::max() - 2 * kPrefix;

BSTR Allocate(const void* data, std::size_t bytes)
{
    if (bytes > kMaxBytes)
        return nullptr;
    // The terminator is a whole unit even for an odd byte count.
    void* block = std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1);
    if (!block)
        return nullptr;
    auto* base = static_cast<unsigned char*>(block);
    const auto count = static_cast<std::uint32_t>(bytes);
    std::memcpy(base, &count, kPrefix);
    // With no data the content is zeroed, so SysAllocStringLen(nullptr, 3) gives three zero units.
    if (data)
        std::memcpy(base + kPrefix, data, bytes);
    else
        std::memset(base + kPrefix, 0, bytes);
    std::memset(base + kPrefix + bytes, 0, sizeof(OLECHAR) + 1);
    return reinterpret_cast<BSTR>(base + kPrefix);
}

unsigned char* BlockOf(BSTR text)
{
    return reinterpret_cast<unsigned char*>(text) - kPrefix;
}

std::size_t UnitsOf(const OLECHAR* text)
{
    std::size_t units = 0;
    if (text)
        while (text[units] != 0)
            ++units;
    return units;
}

} // namespace

COM_EXPORT BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz)
        return nullptr;
    return Allocate(psz, UnitsOf(psz) * sizeof(OLECHAR));
}

COM_EXPORT BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    return Allocate(strIn, std::size_t{ui} * sizeof(OLECHAR));
}

COM_EXPORT BSTR SysAllocStringByteLen(const char* psz, UINT len)
{
    return Allocate(psz, len);
}

COM_EXPORT BOOL SysReAllocString(BSTR* pbstr, const OLECHAR* psz)
{
    if (!pbstr)
        return FALSE;
    // The copy is made before the old string is freed, so a failed allocation leaves *pbstr as it
    // was; a null psz succeeds and sets *pbstr to null.
    BSTR copy = SysAllocString(psz);
    if (psz && !copy)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = copy;
    return TRUE;
}

COM_EXPORT void SysFreeString(BSTR bstrString)
{
    if (bstrString)
        std::free(BlockOf(bstrString));
}

COM_EXPORT UINT SysStringByteLen(BSTR bstr)
{
    if (!bstr)
        return 0;
    std::uint32_t count = 0;
    std::memcpy(&count, BlockOf(bstr), kPrefix);
    return count;
}

COM_EXPORT UINT SysStringLen(BSTR pbstr)
{
    // An odd byte count rounds down: 5 bytes give 2 units.
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

COM_EXPORT LPVOID CoTaskMemAlloc(SIZE_T cb)
{
    // A zero size asks malloc for one byte, so it does not get a zero-size request.
    return std::malloc(cb == 0 ? 1 : cb);
}

COM_EXPORT void CoTaskMemFree(LPVOID pv)
{
    std::free(pv);
}
