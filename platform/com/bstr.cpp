/*
 * Implements the Automation string allocator over calloc blocks. Each block holds a 32-bit byte
 * count, the characters rounded up to whole OLECHARs, and a zero character, and callers receive
 * the address just past the count. All allocating entry points funnel into Allocate. Reallocation
 * builds the new string before freeing the old one. The length queries read the stored count back
 * through Header.
 */
#include "platform/com/bstr.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Layout: a 32-bit byte count, the characters, then a NUL character. The BSTR points at
// the first character, so it reads as a NUL-terminated wide string.
constexpr std::size_t kPrefix = sizeof(std::uint32_t);

// Valid only for pointers returned by Allocate, since it steps back to the count at the block's
// start.
std::uint32_t* Header(BSTR s) {
    return reinterpret_cast<std::uint32_t*>(reinterpret_cast<char*>(s) - kPrefix);
}

// Allocates room for byteLen bytes plus a NUL character, all zeroed.
BSTR Allocate(std::size_t byteLen) {
    // Keeps the rounded size plus the terminator below the 32-bit range, so the sum on the next
    // lines cannot wrap.
    if (byteLen > std::numeric_limits<std::uint32_t>::max() - 2 * sizeof(OLECHAR))
        return nullptr;
    // Rounds up to whole characters so the terminator stays aligned; with 2-byte characters, 5
    // bytes round to 6 and the block is 4 + 6 + 2 = 12 bytes.
    const std::size_t rounded = (byteLen + sizeof(OLECHAR) - 1) / sizeof(OLECHAR) * sizeof(OLECHAR);
    void* block = std::calloc(1, kPrefix + rounded + sizeof(OLECHAR));
    if (block == nullptr)
        return nullptr;
    *static_cast<std::uint32_t*>(block) = static_cast<std::uint32_t>(byteLen);
    return reinterpret_cast<BSTR>(static_cast<char*>(block) + kPrefix);
}

std::size_t Length(const OLECHAR* psz) {
    std::size_t n = 0;
    while (psz[n] != 0)
        ++n;
    return n;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
    if (psz == nullptr)
        return nullptr;
    std::size_t n = Length(psz);
    if (n > std::numeric_limits<UINT>::max())
        return nullptr;
    return SysAllocStringLen(psz, static_cast<UINT>(n));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // Rejects ui before the multiplication, so the product fits the 32-bit count.
    if (ui > std::numeric_limits<std::uint32_t>::max() / sizeof(OLECHAR))
        return nullptr;
    BSTR s = Allocate(std::size_t{ui} * sizeof(OLECHAR));
    if (s != nullptr && strIn != nullptr && ui != 0) {
        std::memcpy(s, strIn, std::size_t{ui} * sizeof(OLECHAR));
    }
    return s;
}

BSTR SysAllocStringByteLen(const char* psz, UINT len) {
    // The stored count is len itself, not the rounded size, which is why SysStringByteLen can
    // report an odd byte count.
    BSTR s = Allocate(len);
    if (s != nullptr && psz != nullptr && len != 0)
        std::memcpy(s, psz, len);
    return s;
}

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
    if (pbstr == nullptr)
        return FALSE;
    if (psz == nullptr) {
        SysFreeString(*pbstr);
        *pbstr = nullptr;
        return TRUE;
    }
    std::size_t n = Length(psz);
    if (n > std::numeric_limits<UINT>::max())
        return FALSE;
    return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(n));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
    if (pbstr == nullptr)
        return FALSE;
    // A fresh allocation first: psz may point into the old string.
    BSTR fresh = SysAllocStringLen(psz, len);
    if (fresh == nullptr)
        return FALSE;
    SysFreeString(*pbstr);
    *pbstr = fresh;
    return TRUE;
}

void SysFreeString(BSTR bstrString) {
    if (bstrString != nullptr)
        std::free(Header(bstrString));
}

UINT SysStringLen(BSTR pbstr) {
    // Divides the stored byte count and rounds down, so an odd byte count loses its last byte
    // here.
    return pbstr == nullptr ? 0 : static_cast<UINT>(*Header(pbstr) / sizeof(OLECHAR));
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr == nullptr ? 0 : *Header(bstr);
}
