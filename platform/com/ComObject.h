#pragma once
// The IUnknown of an object made here: QueryInterface over the interfaces it lists, and a
// count of references that frees the object when the last one is released. Objects that
// count their references keep the count here and nowhere else.
#include "platform/Com.h"

#include <atomic>
#include <tuple>

namespace vistafold::com {

// One interface a ComObject implements, with every IID that asks for it: its own, and
// those of the interfaces it derives from (IUnknown aside, which the first listed answers).
template <class Implemented, const IID&... kIids>
struct Implements {
    using Interface = Implemented;
    static bool AsksFor(REFIID riid) { return ((riid == kIids) || ...); }
};

// The base of an object that implements `Listed` (each an Implements<...>): the object
// implements their members and nothing of IUnknown. It starts with one reference, its
// creator's, and deletes itself when the last is released, on whichever thread that is.
// The system's interfaces have public non-virtual destructors; a ComObject is only ever
// deleted through its own virtual one, by Release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class... Listed>
class ComObject : public Listed::Interface... {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = riid == IID_IUnknown ? static_cast<Identity*>(this) : Find(riid);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // Every reference held, the creator's included: for hosts that check what others kept.
    ULONG References() const { return references_; }

private:
    // The interface that answers for the object's identity.
    using Identity = typename std::tuple_element_t<0, std::tuple<Listed...>>::Interface;

    void* Find(REFIID riid)
    {
        void* found = nullptr;
        ((Listed::AsksFor(riid) && (found = static_cast<typename Listed::Interface*>(this))) || ...);
        return found;
    }

    std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

} // namespace vistafold::com
