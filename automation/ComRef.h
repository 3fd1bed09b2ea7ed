#pragma once
// One counted reference to a COM interface, given back when it goes.
#include "platform/Com.h"

#include <utility>

namespace tessel {

template <class Interface>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }

    // A reference of its own to what `pointer` points at (null allowed).
    static ComRef Share(Interface* pointer)
    {
        ComRef reference;
        reference.pointer_ = pointer;
        if (pointer)
            pointer->AddRef();
        return reference;
    }

    Interface* Get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    Interface& operator*() const { return *pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }

    // Where a call hands out a reference (QueryInterface, a getter), the old one given back first.
    void** Out()
    {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    Interface** Put()
    {
        Reset();
        return &pointer_;
    }

    void Reset()
    {
        if (Interface* pointer = std::exchange(pointer_, nullptr))
            pointer->Release();
    }

private:
    Interface* pointer_ = nullptr;
};

// Holds the object for a scope in which calls out may lead its other holders to let go.
class KeepAlive {
public:
    explicit KeepAlive(IUnknown& object) : object_(object) { object_.AddRef(); }
    ~KeepAlive() { object_.Release(); }
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;

private:
    IUnknown& object_;
};

} // namespace tessel
