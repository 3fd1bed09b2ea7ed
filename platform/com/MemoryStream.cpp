// A stream over memory, for hosts that keep a control's state in memory or move it to a
// file themselves.
#include "ComApi.h"
#include "ComObject.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using vistafold::com::ComObject;
using vistafold::com::Implements;

// A growable byte vector with a position that Seek may move past the end. Writes grow the vector,
// and the size never exceeds kLargestSize.
class MemoryStream final : public ComObject<Implements<IStream, IID_IStream, IID_ISequentialStream>> {
public:
    MemoryStream() = default;
    // Copies the bytes, so a clone and its original change independently.
    MemoryStream(const std::vector<BYTE>& bytes, std::size_t position) : bytes_(bytes), position_(position) {}

    HRESULT STDMETHODCALLTYPE Read(void* pv, ULONG cb, ULONG* pcbRead) override
    {
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        // Zero when the position is past the end. For example, with size 10, position 4 and cb 8,
        // count is 6, the position becomes 10 and the result is S_FALSE.
        const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        const auto count = static_cast<ULONG>(std::min<std::size_t>(cb, available));
        if (count)
            std::memcpy(pv, bytes_.data() + position_, count);
        position_ += count;
        if (pcbRead)
            *pcbRead = count;
        return count == cb ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void* pv, ULONG cb, ULONG* pcbWritten) override
    {
        if (pcbWritten)
            *pcbWritten = 0;
        if (!pv && cb)
            return STG_E_INVALIDPOINTER;
        if (cb == 0)
            return S_OK;  // even beyond the end: nothing is written, so nothing grows
        // Checked before adding, so position_ + cb can neither overflow nor pass kLargestSize.
        if (cb > kLargestSize - position_)
            return STG_E_MEDIUMFULL;
        // Writing past the end fills the gap with zeros: at size 4 and position 10, a 2-byte write
        // gives size 12, with bytes 4 to 9 zero.
        if (position_ + cb > bytes_.size() && !Resize(position_ + cb))
            return STG_E_MEDIUMFULL;
        std::memcpy(bytes_.data() + position_, pv, cb);
        position_ += cb;
        if (pcbWritten)
            *pcbWritten = cb;
        return S_OK;
    }
    // Positions stay within the largest size a stream can have, before or after its end.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) override
    {
        std::uint64_t base = 0;
        if (origin == STREAM_SEEK_CUR)
            base = position_;
        else if (origin == STREAM_SEEK_END)
            base = bytes_.size();
        else if (origin != STREAM_SEEK_SET)
            return STG_E_INVALIDFUNCTION;
        const LONGLONG by = move.QuadPart;
        // The distance as an unsigned number: -by would overflow for the least LONGLONG.
        const std::uint64_t distance =
            by < 0 ? static_cast<std::uint64_t>(-(by + 1)) + 1 : static_cast<std::uint64_t>(by);
        // A backward move may not go below 0, and a forward one may not pass kLargestSize; with
        // base 3 and by -4, distance 4 is greater than 3, so the seek fails. A failed seek leaves
        // the position unchanged.
        if (by < 0 ? distance > base : distance > kLargestSize - base)
            return STG_E_INVALIDFUNCTION;
        position_ = static_cast<std::size_t>(by < 0 ? base - distance : base + distance);
        if (new_position)
            new_position->QuadPart = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override
    {
        // The position stays where it is, so shrinking below it leaves the position past the end.
        if (size.QuadPart > kLargestSize || !Resize(static_cast<std::size_t>(size.QuadPart)))
            return STG_E_MEDIUMFULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER cb, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override
    {
        if (!target)
            return STG_E_INVALIDPOINTER;
        const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        // available never exceeds kLargestSize, so the cast to ULONG keeps the whole count.
        const auto count = static_cast<ULONG>(std::min<ULONGLONG>(cb.QuadPart, available));
        ULONG done = 0;
        // With nothing to copy, the start of the data is passed, so no pointer is formed past the
        // end when the position lies beyond it.
        const HRESULT hr = target->Write(count ? bytes_.data() + position_ : bytes_.data(), count, &done);
        // The position moves by the bytes read even when the target wrote fewer; read and written
        // report the two counts apart.
        position_ += count;
        if (read)
            read->QuadPart = count;
        if (written)
            written->QuadPart = done;
        return hr;
    }
    // Changes apply at once, so there is nothing to commit or revert.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override
    {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override
    {
        if (!stat)
            return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        // Only the type and size are filled in; the name and every other field stay zero.
        stat->cbSize.QuadPart = bytes_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** copy) override
    {
        if (!copy)
            return STG_E_INVALIDPOINTER;
        *copy = nullptr;
        try {
            *copy = new MemoryStream(bytes_, position_);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

private:
    // What a stream over memory can hold: its size is a 32-bit count.
    static constexpr std::uint64_t kLargestSize = std::numeric_limits<ULONG>::max();

    ~MemoryStream() override = default;

    // False, with the bytes unchanged, when the memory cannot be had.
    bool Resize(std::size_t size)
    {
        try {
            bytes_.resize(size);
            return true;
        } catch (...) {
            return false;
        }
    }

    std::vector<BYTE> bytes_;
    std::size_t position_ = 0;
};

} // namespace

// The BOOL argument is ignored. Only a null hGlobal is accepted, and it gives a new empty stream.
COM_EXPORT HRESULT CreateStreamOnHGlobal(HGLOBAL hGlobal, BOOL, LPSTREAM* ppstm)
{
    if (!ppstm)
        return E_INVALIDARG;
    *ppstm = nullptr;
    if (hGlobal)
        return E_INVALIDARG;  // streams over memory handed in are not supported here
    try {
        *ppstm = new MemoryStream;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
