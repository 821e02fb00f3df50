// BSTR: the Automation string. A 32-bit byte count precedes the characters and a NUL
// follows them; embedded NULs are part of the string. A null BSTR is the empty string
// wherever Win32 says so (SysStringLen, SysFreeString, comparisons).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/hresult.h"

// Allocates a copy of the NUL-terminated psz. Returns null for a null psz or when memory
// runs out.
BSTR SysAllocString(const OLECHAR* psz);

// Allocates a string of ui characters copied from strIn (which may hold NULs); with a
// null strIn the characters are left uninitialised (zeroed here) and only the NUL is set.
// Returns null when memory runs out or ui is too large.
BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui);

// Allocates a string of len bytes copied from psz (narrow bytes, not converted); the
// character count is len / sizeof(OLECHAR) rounded down, the byte length stays len.
BSTR SysAllocStringByteLen(const char* psz, UINT len);

// Replaces *pbstr by a copy of psz (NUL-terminated) and frees the old string. Returns
// TRUE on success; on failure *pbstr is left unchanged and FALSE is returned.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);

// As SysReAllocString with an explicit length of len characters.
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);

// Frees a BSTR; null is allowed and ignored.
void SysFreeString(BSTR bstrString);

// Number of characters (embedded NULs included, terminator excluded); 0 for null.
UINT SysStringLen(BSTR pbstr);

// Number of bytes, as given at allocation; 0 for null.
UINT SysStringByteLen(BSTR bstr);

namespace norvanesa::com {

// Stores in *copy a new BSTR with the same bytes as `source` (odd byte counts kept), or null
// for a null source. E_OUTOFMEMORY, with *copy null, when the allocation fails.
inline HRESULT CopyBstrBytes(BSTR source, BSTR* copy) noexcept {
    *copy = nullptr;
    if (source == nullptr)
        return S_OK;
    *copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
    return *copy == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Owns one BSTR and frees it on destruction.
class Bstr {
public:
    Bstr() noexcept = default;
    explicit Bstr(const OLECHAR* text) : s_(SysAllocString(text)) {}
    explicit Bstr(std::wstring_view text)
        : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    Bstr(const Bstr& other) : s_(other.Copy()) {}
    Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
    ~Bstr() { SysFreeString(s_); }
    Bstr& operator=(Bstr other) noexcept {
        std::swap(s_, other.s_);
        return *this;
    }

    // Takes ownership of an existing BSTR.
    static Bstr Attach(BSTR s) noexcept {
        Bstr b;
        b.s_ = s;
        return b;
    }
    [[nodiscard]] BSTR Detach() noexcept { return std::exchange(s_, nullptr); }
    // A new allocation holding the same characters (null for null).
    [[nodiscard]] BSTR Copy() const {
        return s_ ? SysAllocStringLen(s_, SysStringLen(s_)) : nullptr;
    }

    BSTR Get() const noexcept { return s_; }
    // Frees the held string and returns the address for an out-parameter.
    BSTR* Out() noexcept {
        SysFreeString(std::exchange(s_, nullptr));
        return &s_;
    }
    UINT Length() const noexcept { return SysStringLen(s_); }
    bool IsNull() const noexcept { return s_ == nullptr; }
    std::wstring_view View() const noexcept {
        return s_ ? std::wstring_view(s_, SysStringLen(s_)) : std::wstring_view();
    }
    std::wstring Str() const { return std::wstring(View()); }

private:
    BSTR s_ = nullptr;
};

}  // namespace norvanesa::com
