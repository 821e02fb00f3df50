// ComPtr<T>: owns one reference on an interface pointer and releases it on destruction.
#pragma once

#include <cstddef>
#include <utility>

#include "platform/com/unknown.h"

namespace norvanesa::com {

template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference on p.
    ComPtr(T* p) noexcept : p_(p) {
        if (p_)
            p_->AddRef();
    }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(const ComPtr<U>& other)
    noexcept : ComPtr(static_cast<T*>(other.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept {
        Reset();
        return *this;
    }

    T* Get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Releases the held pointer and returns the address for an out-parameter.
    T** ReleaseAndGetAddressOf() noexcept {
        Reset();
        return &p_;
    }
    // The address of the held pointer; only for out-parameters of an empty ComPtr.
    T** GetAddressOf() noexcept { return &p_; }

    void Reset() noexcept {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    // Takes ownership of p's existing reference.
    void Attach(T* p) noexcept {
        Reset();
        p_ = p;
    }
    // Gives up ownership without releasing.
    [[nodiscard]] T* Detach() noexcept { return std::exchange(p_, nullptr); }

    // Hands out a new reference through *pp (may be null in which case E_POINTER).
    HRESULT CopyTo(T** pp) const noexcept {
        if (pp == nullptr)
            return E_POINTER;
        *pp = p_;
        if (p_)
            p_->AddRef();
        return S_OK;
    }

    // Queries the held object for U.
    template <class U>
    HRESULT As(ComPtr<U>* out) const noexcept {
        if (out == nullptr)
            return E_POINTER;
        if (p_ == nullptr)
            return E_POINTER;
        return p_->QueryInterface(U::iid, reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

}  // namespace norvanesa::com
