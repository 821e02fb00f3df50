/*
 * Implements the SAFEARRAY API: creating, copying, resizing and destroying arrays, reading and
 * writing elements, and the lock count that keeps an array from being freed while in use. Each
 * descriptor allocated here sits 16 bytes into its block; that hidden prefix holds the element
 * type or the interface id. Bounds are stored in reverse of the caller's order, and element
 * addresses run with the caller's first dimension varying fastest. The element kind (plain data,
 * BSTR, interface or VARIANT) decides how cells are copied, released and overwritten. Destroy,
 * DestroyData, DestroyDescriptor and Redim refuse an array whose lock count is not zero.
 */
#include "platform/com/safearray.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/bstr.h"
#include "platform/com/dispatch.h"
#include "platform/com/variant.h"
#include "platform/com/vartype.h"

namespace {

// Every descriptor allocated here is preceded by 16 hidden bytes, as on Windows: the
// interface id of an interface array (FADF_HAVEIID), or the element type in the last four
// bytes (FADF_HAVEVARTYPE).
constexpr std::size_t kHiddenSize = 16;
// Arrays whose descriptor and data were set up by their creator, not by this runtime.
constexpr USHORT kCallerOwned = FADF_AUTO | FADF_STATIC | FADF_EMBEDDED;
// SafeArrayLock refuses to raise the count to this value or above, so the count never passes
// 0xFFFF.
constexpr ULONG kMaxLocks = 0xFFFF;
// Element data is limited to what a 32-bit byte count can describe.
constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<ULONG>::max();

// Cells that hold a pointer take the pointer's size. For any other type, a size of 0 makes
// SafeArrayCreate refuse the type.
ULONG ElementSize(VARTYPE vt) {
    switch (vt) {
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_UNKNOWN:
        case VT_DISPATCH:
            return sizeof(IUnknown*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return static_cast<ULONG>(norvanesa::com::ScalarSize(vt));
    }
}

// What the array's elements own. A descriptor whose flags and element size disagree is
// treated as plain data rather than trusted with pointers of the wrong size.
enum class Elements { kPlain, kBstr, kInterface, kVariant };

// FADF_UNKNOWN and FADF_DISPATCH both give kInterface, since both store an IUnknown-compatible
// pointer that needs AddRef and Release.
Elements ElementsOf(const SAFEARRAY* psa) {
    if ((psa->fFeatures & FADF_BSTR) && psa->cbElements == sizeof(BSTR))
        return Elements::kBstr;
    if ((psa->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) && psa->cbElements == sizeof(IUnknown*))
        return Elements::kInterface;
    if ((psa->fFeatures & FADF_VARIANT) && psa->cbElements == sizeof(VARIANT))
        return Elements::kVariant;
    return Elements::kPlain;
}

bool BoundFits(const SAFEARRAYBOUND& b) {
    // Works in 64 bits so the sum cannot wrap. With lLbound at the LONG maximum, one element fits
    // and two do not; zero elements always fit.
    return std::int64_t{b.lLbound} + b.cElements - 1 <= std::numeric_limits<LONG>::max();
}

// Product of the element counts of rgsabound[from..cDims-1]; false on overflow.
bool CountCells(const SAFEARRAY* psa, UINT from, std::uint64_t* cells) {
    // With from = 1, rgsabound[0] is left out, which gives Redim the cell count of one block. With
    // no dimensions in range, the product is 1.
    std::uint64_t n = 1;
    for (UINT i = from; i < psa->cDims; ++i) {
        if (__builtin_mul_overflow(n, std::uint64_t{psa->rgsabound[i].cElements}, &n))
            return false;
    }
    *cells = n;
    return true;
}

// Size in bytes of `cells` elements of the array, within the data limit.
bool DataBytes(std::uint64_t cells, ULONG cbElements, std::size_t* bytes) {
    std::uint64_t n = 0;
    // Limits total bytes to the ULONG maximum even where size_t is wider.
    if (__builtin_mul_overflow(cells, std::uint64_t{cbElements}, &n) || n > kMaxDataBytes)
        return false;
    *bytes = static_cast<std::size_t>(n);
    return true;
}

void* AllocateData(std::size_t bytes) {
    // calloc zero-fills, so new cells start as null BSTRs, null interfaces and VT_EMPTY variants.
    // A request for 0 bytes asks for 1, so a null result always means failure.
    return std::calloc(bytes == 0 ? 1 : bytes, 1);
}

SAFEARRAY* AllocateDescriptor(UINT cDims) {
    // SAFEARRAY already holds one bound, so only cDims-1 more are added; callers pass cDims of at
    // least 1. The caller gets a pointer 16 bytes into the block, which only FreeDescriptor may
    // free.
    const std::size_t size = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(std::calloc(1, kHiddenSize + size));
    if (block == nullptr)
        return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kHiddenSize);
    psa->cDims = static_cast<USHORT>(cDims);
    return psa;
}

void FreeDescriptor(SAFEARRAY* psa) {
    std::free(reinterpret_cast<char*>(psa) - kHiddenSize);
}

char* Hidden(SAFEARRAY* psa) {
    return reinterpret_cast<char*>(psa) - kHiddenSize;
}

void SetElementType(SAFEARRAY* psa, VARTYPE vt) {
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        // Replaces fFeatures entirely. Interface arrays keep the full IID in the hidden 16 bytes,
        // and FADF_HAVEIID is what SafeArrayGetVartype checks first.
        psa->fFeatures = FADF_HAVEIID | (vt == VT_DISPATCH ? FADF_DISPATCH : FADF_UNKNOWN);
        const IID& iid = vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown;
        std::memcpy(Hidden(psa), &iid, sizeof iid);
        return;
    }
    psa->fFeatures = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR)
        psa->fFeatures |= FADF_BSTR;
    else if (vt == VT_VARIANT)
        psa->fFeatures |= FADF_VARIANT;
    // Other types store the vartype widened to a DWORD in the last four hidden bytes, where
    // SafeArrayGetVartype reads it back.
    const DWORD stored = vt;
    std::memcpy(Hidden(psa) + kHiddenSize - sizeof stored, &stored, sizeof stored);
}

ULONG LockCount(SAFEARRAY* psa) {
    // An atomic load, so it pairs with the compare-exchange loops in SafeArrayLock and
    // SafeArrayUnlock.
    return std::atomic_ref<ULONG>(psa->cLocks).load();
}

// Frees the elements of cells [first, end) and zeroes them.
void ReleaseElements(SAFEARRAY* psa, std::uint64_t first, std::uint64_t end) {
    if (psa->pvData == nullptr)
        return;
    const Elements kind = ElementsOf(psa);
    // For plain elements the loop does no work, but the range is still zeroed below.
    for (std::uint64_t i = first; i < end && kind != Elements::kPlain; ++i) {
        void* cell = static_cast<char*>(psa->pvData) + i * psa->cbElements;
        switch (kind) {
            case Elements::kBstr: {
                BSTR s = nullptr;
                std::memcpy(&s, cell, sizeof s);
                SysFreeString(s);
                break;
            }
            case Elements::kInterface: {
                IUnknown* p = nullptr;
                std::memcpy(&p, cell, sizeof p);
                if (p != nullptr)
                    p->Release();
                break;
            }
            case Elements::kVariant:
                VariantClear(static_cast<VARIANT*>(cell));
                break;
            case Elements::kPlain:
                break;
        }
    }
    // Zeroing the released cells means a later destroy or redim finds null pointers instead of
    // freeing them twice.
    if (end > first) {
        std::memset(static_cast<char*>(psa->pvData) + first * psa->cbElements, 0,
                    static_cast<std::size_t>((end - first) * psa->cbElements));
    }
}

// Address of the element at rgIndices; no locking.
HRESULT ElementAddress(SAFEARRAY* psa, const LONG* rgIndices, void** ppv) {
    if (psa->cDims == 0)
        return DISP_E_BADINDEX;
    if (psa->pvData == nullptr)
        return E_UNEXPECTED;
    std::uint64_t cell = 0;
    std::uint64_t stride = 1;
    for (UINT i = 0; i < psa->cDims; ++i) {
        // rgIndices[0] belongs to the caller's first dimension, stored last. Example: created with
        // bounds {3 elements from 0} and {4 from 1}, indices {2, 3} give cell 2 with stride 3,
        // then cell 2 + 2*3 = 8 and stride 12, so the offset is 8 * cbElements.
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - i];
        const std::int64_t rel = std::int64_t{rgIndices[i]} - b.lLbound;
        if (rel < 0 || rel >= std::int64_t{b.cElements})
            return DISP_E_BADINDEX;
        std::uint64_t step = 0;
        if (__builtin_mul_overflow(static_cast<std::uint64_t>(rel), stride, &step) ||
            __builtin_add_overflow(cell, step, &cell) ||
            __builtin_mul_overflow(stride, std::uint64_t{b.cElements}, &stride))
            return DISP_E_BADINDEX;
    }
    std::uint64_t offset = 0;
    if (__builtin_mul_overflow(cell, std::uint64_t{psa->cbElements}, &offset))
        return DISP_E_BADINDEX;
    *ppv = static_cast<char*>(psa->pvData) + offset;
    return S_OK;
}

// The target is zero-filled beforehand. On failure, the elements already copied stay in `to`, and
// SafeArrayCopy frees them by destroying `to`.
HRESULT CopyElements(SAFEARRAY* from, SAFEARRAY* to, std::uint64_t cells, std::size_t bytes) {
    const Elements kind = ElementsOf(from);
    if (kind == Elements::kPlain) {
        if (bytes != 0)
            std::memcpy(to->pvData, from->pvData, bytes);
        return S_OK;
    }
    for (std::uint64_t i = 0; i < cells; ++i) {
        const std::size_t offset = static_cast<std::size_t>(i * from->cbElements);
        void* src = static_cast<char*>(from->pvData) + offset;
        void* dst = static_cast<char*>(to->pvData) + offset;
        if (kind == Elements::kBstr) {
            BSTR s = nullptr;
            std::memcpy(&s, src, sizeof s);
            BSTR c = nullptr;
            if (FAILED(norvanesa::com::CopyBstrBytes(s, &c)))
                return E_OUTOFMEMORY;
            // A null source BSTR leaves the target cell null, as calloc left it.
            if (c != nullptr)
                std::memcpy(dst, &c, sizeof c);
        } else if (kind == Elements::kInterface) {
            IUnknown* p = nullptr;
            std::memcpy(&p, src, sizeof p);
            if (p != nullptr)
                p->AddRef();
            std::memcpy(dst, &p, sizeof p);
        } else {
            // Initialising first gives VariantCopy a valid empty target in the zeroed buffer.
            VariantInit(static_cast<VARIANT*>(dst));
            HRESULT hr = VariantCopy(static_cast<VARIANT*>(dst), static_cast<VARIANT*>(src));
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    const ULONG size = ElementSize(vt);
    // cDims must fit the descriptor's USHORT field.
    if (size == 0 || cDims == 0 || cDims > std::numeric_limits<USHORT>::max() ||
        rgsabound == nullptr)
        return nullptr;
    std::uint64_t cells = 1;
    for (UINT i = 0; i < cDims; ++i) {
        // Every bound is checked and the total cell count is built without overflow before
        // anything is allocated.
        if (!BoundFits(rgsabound[i]) ||
            __builtin_mul_overflow(cells, std::uint64_t{rgsabound[i].cElements}, &cells))
            return nullptr;
    }
    std::size_t bytes = 0;
    if (!DataBytes(cells, size, &bytes))
        return nullptr;
    SAFEARRAY* psa = AllocateDescriptor(cDims);
    if (psa == nullptr)
        return nullptr;
    SetElementType(psa, vt);
    psa->cbElements = size;
    // The bounds are stored in reverse, so rgsabound[0] holds the caller's last dimension; this is
    // the one SafeArrayRedim changes.
    for (UINT i = 0; i < cDims; ++i)
        psa->rgsabound[i] = rgsabound[cDims - 1 - i];
    psa->pvData = AllocateData(bytes);
    if (psa->pvData == nullptr) {
        FreeDescriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
    if (psa == nullptr)
        return S_OK;
    // The lock is checked before anything is freed, so a locked array comes back untouched.
    if (LockCount(psa) != 0)
        return DISP_E_ARRAYISLOCKED;
    HRESULT hr = SafeArrayDestroyData(psa);
    if (FAILED(hr))
        return hr;
    return SafeArrayDestroyDescriptor(psa);
}

HRESULT SafeArrayDestroyData(SAFEARRAY* psa) {
    if (psa == nullptr)
        return E_INVALIDARG;
    if (LockCount(psa) != 0)
        return DISP_E_ARRAYISLOCKED;
    if (psa->pvData == nullptr)
        return S_OK;
    std::uint64_t cells = 0;
    std::size_t bytes = 0;
    if (!CountCells(psa, 0, &cells) || !DataBytes(cells, psa->cbElements, &bytes))
        return E_UNEXPECTED;
    ReleaseElements(psa, 0, cells);
    // For arrays set up by their creator, the elements are released, but the data memory and
    // pvData stay as they were.
    if (psa->fFeatures & kCallerOwned)
        return S_OK;
    std::free(psa->pvData);
    psa->pvData = nullptr;
    return S_OK;
}

HRESULT SafeArrayDestroyDescriptor(SAFEARRAY* psa) {
    if (psa == nullptr)
        return S_OK;
    if (LockCount(psa) != 0)
        return DISP_E_ARRAYISLOCKED;
    // Descriptors set up by their creator are left in place; only one allocated by
    // AllocateDescriptor is freed.
    if ((psa->fFeatures & kCallerOwned) == 0)
        FreeDescriptor(psa);
    return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) {
    return psa == nullptr ? 0 : psa->cDims;
}

UINT SafeArrayGetElemsize(SAFEARRAY* psa) {
    return psa == nullptr ? 0 : psa->cbElements;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (psa == nullptr || plLbound == nullptr)
        return E_INVALIDARG;
    // nDim counts from 1 in the caller's order; dimension 1 is the last stored bound.
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (psa == nullptr || plUbound == nullptr)
        return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims)
        return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(std::int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (psa == nullptr || pvt == nullptr)
        return E_INVALIDARG;
    const USHORT f = psa->fFeatures;
    // FADF_RECORD is tested first, then the IID flags, then the stored vartype. The bare FADF_
    // flags apply only to descriptors that have neither hidden field.
    if (f & FADF_RECORD) {
        *pvt = VT_RECORD;
    } else if ((f & (FADF_HAVEIID | FADF_DISPATCH)) == (FADF_HAVEIID | FADF_DISPATCH)) {
        *pvt = VT_DISPATCH;
    } else if (f & FADF_HAVEIID) {
        *pvt = VT_UNKNOWN;
    } else if (f & FADF_HAVEVARTYPE) {
        DWORD stored = 0;
        std::memcpy(&stored, Hidden(psa) + kHiddenSize - sizeof stored, sizeof stored);
        *pvt = static_cast<VARTYPE>(stored);
    } else if (f & FADF_BSTR) {
        *pvt = VT_BSTR;
    } else if (f & FADF_DISPATCH) {
        *pvt = VT_DISPATCH;
    } else if (f & FADF_UNKNOWN) {
        *pvt = VT_UNKNOWN;
    } else if (f & FADF_VARIANT) {
        *pvt = VT_VARIANT;
    } else {
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
    if (psa == nullptr)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG n = locks.load();
    // compare_exchange_weak reloads n when it fails, so the limit is checked again against the
    // latest count before each retry.
    do {
        if (n >= kMaxLocks)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n + 1));
    return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
    if (psa == nullptr)
        return E_INVALIDARG;
    std::atomic_ref<ULONG> locks(psa->cLocks);
    ULONG n = locks.load();
    do {
        if (n == 0)
            return E_UNEXPECTED;
    } while (!locks.compare_exchange_weak(n, n - 1));
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (psa == nullptr || ppvData == nullptr)
        return E_INVALIDARG;
    // Every successful call must be paired with SafeArrayUnaccessData, or later destroy and redim
    // calls fail as locked.
    if (FAILED(SafeArrayLock(psa))) {
        *ppvData = nullptr;
        return E_UNEXPECTED;
    }
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) {
    return SafeArrayUnlock(psa);
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
    if (psa == nullptr || rgIndices == nullptr || ppvData == nullptr)
        return E_INVALIDARG;
    return ElementAddress(psa, rgIndices, ppvData);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr)
        return E_INVALIDARG;
    const Elements kind = ElementsOf(psa);
    // A null pv is allowed for BSTR and interface arrays, where it stores a null BSTR or a null
    // pointer.
    if (pv == nullptr && (kind == Elements::kPlain || kind == Elements::kVariant))
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    void* cell = nullptr;
    hr = ElementAddress(psa, rgIndices, &cell);
    if (SUCCEEDED(hr)) {
        switch (kind) {
            case Elements::kVariant:
                hr = VariantCopy(static_cast<VARIANT*>(cell), static_cast<VARIANT*>(pv));
                break;
            case Elements::kBstr: {
                // The copy is made before the old string is freed, so a failed copy leaves the
                // cell unchanged.
                BSTR copy = nullptr;
                hr = norvanesa::com::CopyBstrBytes(static_cast<BSTR>(pv), &copy);
                if (FAILED(hr))
                    break;
                BSTR old = nullptr;
                std::memcpy(&old, cell, sizeof old);
                SysFreeString(old);
                std::memcpy(cell, &copy, sizeof copy);
                break;
            }
            case Elements::kInterface: {
                auto in = static_cast<IUnknown*>(pv);
                // AddRef on the new pointer comes before Release on the old one, so storing the
                // pointer the cell already holds cannot drop the last reference.
                if (in != nullptr)
                    in->AddRef();
                IUnknown* old = nullptr;
                std::memcpy(&old, cell, sizeof old);
                std::memcpy(cell, &in, sizeof in);
                if (old != nullptr)
                    old->Release();
                break;
            }
            case Elements::kPlain:
                std::memcpy(cell, pv, psa->cbElements);
                break;
        }
    }
    // The unlock runs on every path after a successful lock, including a bad index.
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (psa == nullptr || rgIndices == nullptr || pv == nullptr)
        return E_INVALIDARG;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr))
        return hr;
    void* cell = nullptr;
    hr = ElementAddress(psa, rgIndices, &cell);
    if (SUCCEEDED(hr)) {
        switch (ElementsOf(psa)) {
            case Elements::kVariant:
                // pv is the caller's storage, which may hold anything, so it is initialised before
                // VariantCopy writes to it.
                VariantInit(static_cast<VARIANT*>(pv));
                hr = VariantCopy(static_cast<VARIANT*>(pv), static_cast<VARIANT*>(cell));
                break;
            case Elements::kBstr: {
                BSTR s = nullptr;
                std::memcpy(&s, cell, sizeof s);
                hr = norvanesa::com::CopyBstrBytes(s, static_cast<BSTR*>(pv));
                break;
            }
            case Elements::kInterface: {
                IUnknown* p = nullptr;
                std::memcpy(&p, cell, sizeof p);
                if (p != nullptr)
                    p->AddRef();
                *static_cast<IUnknown**>(pv) = p;
                break;
            }
            case Elements::kPlain:
                std::memcpy(pv, cell, psa->cbElements);
                break;
        }
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (ppsaOut == nullptr)
        return E_INVALIDARG;
    *ppsaOut = nullptr;
    // A null source is not an error; it gives a null copy.
    if (psa == nullptr)
        return S_OK;
    std::uint64_t cells = 0;
    std::size_t bytes = 0;
    if (psa->cDims == 0 || psa->cbElements == 0 || !CountCells(psa, 0, &cells) ||
        !DataBytes(cells, psa->cbElements, &bytes) || (psa->pvData == nullptr && bytes != 0))
        return E_INVALIDARG;
    SAFEARRAY* copy = AllocateDescriptor(psa->cDims);
    if (copy == nullptr)
        return E_OUTOFMEMORY;
    // The copy's memory belongs to this runtime, so the caller-owned flags are removed and destroy
    // will free it.
    copy->fFeatures = psa->fFeatures & ~kCallerOwned;
    copy->cbElements = psa->cbElements;
    std::memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
    // The hidden prefix is copied only when a flag says it holds something.
    if (psa->fFeatures & (FADF_HAVEIID | FADF_HAVEVARTYPE))
        std::memcpy(Hidden(copy), Hidden(psa), kHiddenSize);
    copy->pvData = AllocateData(bytes);
    if (copy->pvData == nullptr) {
        FreeDescriptor(copy);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = CopyElements(psa, copy, cells, bytes);
    if (FAILED(hr)) {
        SafeArrayDestroy(copy);
        return hr;
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
    // Arrays that are fixed in size, or whose memory belongs to their creator, cannot be resized.
    if (psa == nullptr || psaboundNew == nullptr || psa->cDims == 0 ||
        (psa->fFeatures & (FADF_FIXEDSIZE | kCallerOwned)) || !BoundFits(*psaboundNew))
        return E_INVALIDARG;
    if (LockCount(psa) != 0)
        return DISP_E_ARRAYISLOCKED;
    // The last dimension (rgsabound[0]) varies slowest, so the cells of the other
    // dimensions form one block per index of it, and resizing keeps a prefix.
    std::uint64_t block = 0;
    std::uint64_t newCells = 0;
    std::size_t newBytes = 0;
    if (!CountCells(psa, 1, &block) ||
        __builtin_mul_overflow(block, std::uint64_t{psaboundNew->cElements}, &newCells) ||
        !DataBytes(newCells, psa->cbElements, &newBytes))
        return E_OUTOFMEMORY;
    const std::uint64_t oldCells = block * psa->rgsabound[0].cElements;
    // With no data yet, a fresh zero-filled buffer of the new size is allocated.
    if (psa->pvData == nullptr) {
        psa->pvData = AllocateData(newBytes);
        if (psa->pvData == nullptr)
            return E_OUTOFMEMORY;
    } else if (newCells < oldCells) {
        // Shrinking releases the elements of the dropped blocks but keeps the larger allocation.
        ReleaseElements(psa, newCells, oldCells);
    } else if (newCells > oldCells) {
        // Growing copies the old bytes into a new zero-filled buffer. Ownership moves bitwise, so
        // the old buffer is freed without releasing any element.
        void* grown = AllocateData(newBytes);
        if (grown == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(grown, psa->pvData, static_cast<std::size_t>(oldCells * psa->cbElements));
        std::free(psa->pvData);
        psa->pvData = grown;
    }
    // Only the last stored dimension changes, and its lower bound may change along with its count.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}
