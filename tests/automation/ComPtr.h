#pragma once
// Holds one reference to a COM object and releases it, for tests that must end with
// every reference given back.
#include "platform/Com.h"

#include <string>
#include <utility>

namespace tessel::testing {

template <class Interface>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other) {
            Reset();
            pointer_ = std::exchange(other.pointer_, nullptr);
        }
        return *this;
    }

    Interface* operator->() const { return pointer_; }
    Interface& operator*() const { return *pointer_; }
    Interface* Get() const { return pointer_; }
    explicit operator bool() const { return pointer_ != nullptr; }
    // For functions that hand out a reference.
    void** Out()
    {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    // For functions that hand out a typed reference.
    Interface** Put()
    {
        Reset();
        return &pointer_;
    }
    void Reset()
    {
        if (pointer_)
            std::exchange(pointer_, nullptr)->Release();
    }

private:
    Interface* pointer_ = nullptr;
};

// Our UTF-16 strings as the system's wide strings (wchar_t on Windows) and back.
inline OLECHAR* Ole(char16_t* text)
{
    return reinterpret_cast<OLECHAR*>(text);
}
inline const OLECHAR* Ole(const char16_t* text)
{
    return reinterpret_cast<const OLECHAR*>(text);
}
inline std::u16string Text(BSTR text)
{
    return text ? std::u16string(reinterpret_cast<const char16_t*>(text), SysStringLen(text)) : std::u16string();
}

} // namespace tessel::testing
