// ComObject: reference counting and QueryInterface for a module's classes, driven by the
// list of interfaces the class implements, so no class writes AddRef, Release or
// QueryInterface by hand.
//
//   class Widget final : public norvanesa::com::ComObject<Widget, IWidget2, ISupportErrorInfo> {
//   public:
//       // IWidget2 is derived from IWidget: answer IWidget through the IWidget2 part.
//       using AlsoAnswers = norvanesa::com::InterfaceList<norvanesa::com::AnswerAs<IWidget,
//       IWidget2>>; HRESULT FinalConstruct();            // optional: runs after the constructor
//       HRESULT QueryOtherInterface(REFIID riid, void** ppv);  // optional, see below
//       ...interface methods...
//   };
//
// QueryInterface answers IUnknown (through the first interface), each listed interface,
// each AnswerAs entry, and then asks QueryOtherInterface when the class has one (for
// interfaces found at run time, for example by asking another object; it must AddRef
// what it hands out). Every object counts as live in its module's lock count from
// construction to destruction. Objects start with a reference count of zero; create
// them with CreateComObject or MakeComObject.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "platform/com/com_ptr.h"
#include "platform/com/module.h"

#pragma GCC visibility push(hidden)
namespace norvanesa::com {

// Names an interface I that an object answers to through the part of it that implements
// Via (an interface derived from I, listed among the object's interfaces).
template <class I, class Via>
struct AnswerAs {};

template <class... Entries>
struct InterfaceList {};

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) final {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        void* found = FindListed(riid);
        if (found != nullptr) {
            *ppv = found;
            AddRef();
            return S_OK;
        }
        if constexpr (requires(Derived & d) { d.QueryOtherInterface(riid, ppv); })
            return static_cast<Derived*>(this)->QueryOtherInterface(riid, ppv);
        return E_NOINTERFACE;
    }

    ULONG AddRef() final { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() final {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return left;
    }

protected:
    ComObject() noexcept { ModuleLock(); }
    ~ComObject() { ModuleUnlock(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    void* FindListed(REFIID riid) {
        if (riid == IID_IUnknown)
            return static_cast<IUnknown*>(static_cast<First*>(this));
        void* found = nullptr;
        auto match = [&](void* part, REFIID iid) {
            if (found == nullptr && riid == iid)
                found = part;
        };
        match(static_cast<First*>(this), First::iid);
        (match(static_cast<Rest*>(this), Rest::iid), ...);
        if constexpr (requires { typename Derived::AlsoAnswers; }) {
            if (found == nullptr)
                found = FindAlso(riid, typename Derived::AlsoAnswers{});
        }
        return found;
    }

    template <class... I, class... Via>
    void* FindAlso(REFIID riid, InterfaceList<AnswerAs<I, Via>...>) {
        void* found = nullptr;
        auto match = [&](void* part, REFIID iid) {
            if (found == nullptr && riid == iid)
                found = part;
        };
        (match(static_cast<I*>(static_cast<Via*>(static_cast<Derived*>(this))), I::iid), ...);
        return found;
    }

    std::atomic<ULONG> refs_{0};
};

namespace detail {

template <class T, class... Args>
HRESULT ConstructComObject(ComPtr<T>* out, Args&&... args) {
    T* object = nullptr;
    try {
        object = new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
    ComPtr<T> owner(object);  // the first reference; releasing it destroys the object
    if constexpr (requires { object->FinalConstruct(); }) {
        HRESULT hr = owner->FinalConstruct();
        if (FAILED(hr))
            return hr;
    }
    *out = std::move(owner);
    return S_OK;
}

}  // namespace detail

// Creates a T (a ComObject) with the given constructor arguments, runs its FinalConstruct
// when it has one, and queries it for riid. Returns S_OK; E_POINTER for null ppv;
// E_OUTOFMEMORY; E_FAIL when the constructor throws anything else; the FinalConstruct or
// QueryInterface failure otherwise (the object is destroyed then).
template <class T, class... Args>
HRESULT CreateComObject(REFIID riid, void** ppv, Args&&... args) {
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<T> object;
    HRESULT hr = detail::ConstructComObject(&object, std::forward<Args>(args)...);
    if (FAILED(hr))
        return hr;
    return object->QueryInterface(riid, ppv);
}

// Creates a T and hands it out owned by a ComPtr; null when construction or
// FinalConstruct fails.
template <class T, class... Args>
ComPtr<T> MakeComObject(Args&&... args) {
    ComPtr<T> object;
    if (FAILED(detail::ConstructComObject(&object, std::forward<Args>(args)...)))
        return nullptr;
    return object;
}

}  // namespace norvanesa::com
#pragma GCC visibility pop
