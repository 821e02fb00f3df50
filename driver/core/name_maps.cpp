/*
 * Builds the session's two lower-case lookup maps between virtual and physical repeated-capability
 * names. It walks the configuration-store session's virtual-name collection and, for each name,
 * its virtual ranges. Each name first adds the pairs its ranges expand to, then its plain pair.
 * Both maps are emptied up front, so after a failed load they hold only what was added before the
 * failure. The collections are indexed from 1 with VT_I4 variants.
 */
#include "driver/core/name_maps.h"

#include <new>
#include <string>

#include "driver/core/option_string.h"
#include "platform/com/bstr.h"
#include "platform/com/error_report.h"
#include "platform/com/text.h"
#include "platform/com/variant.h"

namespace norvanesa::driver {

namespace {

// Holds only an integer, so the VARIANT owns nothing and needs no VariantClear after being passed
// by value.
VARIANT IndexVariant(LONG index) noexcept {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = index;
    return v;
}

// Emplace keeps an existing key. If two virtual names map to the same physical name,
// physicalToVirtual answers with the one loaded first.
void AddPair(SessionState& session, const std::string& virtualName,
             const std::string& physicalName) {
    session.virtualToPhysical.emplace(LowerAscii(virtualName), LowerAscii(physicalName));
    session.physicalToVirtual.emplace(LowerAscii(physicalName), LowerAscii(virtualName));
}

// Expands the ranges of one virtual name. Returns the result of the last read made, or
// E_INVALIDARG (described, *tooLarge set) for a range too large to expand.
HRESULT LoadRanges(SessionState& session, IIviVirtualRangeCollection* ranges,
                   const std::string& name, const std::string& mapTo, bool* tooLarge) {
    LONG count = 0;
    HRESULT hr = ranges->get_Count(&count);
    if (FAILED(hr))
        return hr;
    // Indices run 1..count. A count of zero or less adds nothing and returns get_Count's result.
    for (LONG j = 1; j <= count; ++j) {
        com::ComPtr<IIviVirtualRange> range;
        hr = ranges->get_Item(IndexVariant(j), range.GetAddressOf());
        // A failed or empty item is skipped. Its hr is kept only until the next read overwrites
        // it.
        if (FAILED(hr) || !range)
            continue;
        LONG min = 0;
        LONG max = 0;
        LONG start = 0;
        if (FAILED(hr = range->get_Min(&min)) || FAILED(hr = range->get_Max(&max)) ||
            FAILED(hr = range->get_StartingPhysicalIndex(&start)))
            continue;
        // Computed in long long so the width cannot overflow LONG: Min -2147483648 and Max
        // 2147483647 give 4294967296. Max below Min gives zero or less and adds no pairs.
        const long long size = static_cast<long long>(max) - min + 1;
        // Min 0 and Max 65535 give exactly 65536 names and pass. Max 65536 would give 65537 and
        // stop the load.
        if (size > kMaxNamesPerRange) {
            *tooLarge = true;
            return com::SetErrorDescription(E_INVALIDARG, L"NorvaneSa",
                                            L"The virtual range " + std::to_wstring(min) + L" to " +
                                                std::to_wstring(max) + L" of " +
                                                com::Utf8ToWide(name) + L" holds more than " +
                                                std::to_wstring(kMaxNamesPerRange) + L" names.");
        }
        for (long long k = min; k <= max; ++k) {
            // Example: name "chan", mapTo "trace", Min 1, Max 3, start 0 give chan1->trace0,
            // chan2->trace1 and chan3->trace2.
            const long long physical = k - min + start;
            AddPair(session, name + std::to_string(k), mapTo + std::to_string(physical));
        }
    }
    return hr;
}

}  // namespace

HRESULT LoadNameMaps(SessionState& session, IIviDriverSession* driverSession) noexcept {
    // Cleared before the null check, so even a null session leaves both maps empty.
    session.virtualToPhysical.clear();
    session.physicalToVirtual.clear();
    if (driverSession == nullptr)
        return E_POINTER;
    try {
        com::ComPtr<IIviVirtualNameCollection> names;
        HRESULT hr = driverSession->get_VirtualNames(names.GetAddressOf());
        if (FAILED(hr))
            return hr;
        // A successful call that still yields no collection is treated as a null pointer.
        if (!names)
            return E_POINTER;
        LONG count = 0;
        hr = names->get_Count(&count);
        if (FAILED(hr))
            return hr;
        for (LONG i = 1; i <= count; ++i) {
            com::ComPtr<IIviVirtualName> entry;
            hr = names->get_Item(IndexVariant(i), entry.GetAddressOf());
            if (FAILED(hr) || !entry)
                continue;
            com::Bstr name;
            com::Bstr mapTo;
            if (FAILED(hr = entry->get_Name(name.Out())) ||
                FAILED(hr = entry->get_MapTo(mapTo.Out())))
                continue;
            const std::string virtualName = com::WideToUtf8(name.View());
            const std::string physicalName = com::WideToUtf8(mapTo.View());
            com::ComPtr<IIviVirtualRangeCollection> ranges;
            hr = entry->get_VirtualRanges(ranges.GetAddressOf());
            if (SUCCEEDED(hr) && ranges) {
                bool tooLarge = false;
                hr = LoadRanges(session, ranges.Get(), virtualName, physicalName, &tooLarge);
                // Only an oversized range ends the load. Any other range failure still adds the
                // plain pair below, and its hr can become the load's result.
                if (tooLarge)
                    return hr;
            }
            // Added after the range pairs. Because of emplace, a range-expanded key equal to
            // another entry's plain name keeps the pair loaded first.
            AddPair(session, virtualName, physicalName);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        // Running out of memory gives E_OUTOFMEMORY without an error report and leaves the maps
        // partly filled.
        return E_OUTOFMEMORY;
    }
}

}  // namespace norvanesa::driver
