/*
 * Tests the SAFEARRAY API of the variant layer: bounds and column-major element addressing, locks
 * that block destroy, resize and clear, the element size and feature flags for each type,
 * caller-owned static arrays, ownership of interface, string and variant elements, resizing that
 * keeps existing elements, and refusal of oversized or malformed input. Each test creates its
 * arrays and destroys them before it ends, reading lock counts straight from cLocks.
 * CountedObject's refs() shows how many AddRef and Release calls each array operation made.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/com/variant.h"
#include "tests/platform/com/counted_object.h"

using norvanesa::com::Bstr;
using norvanesa::com::Variant;
using norvanesa::com::testing::CountedObject;

namespace {

TEST(SafeArray, BoundsAndColumnMajorAddressing) {
    // Each bound is {cElements, lLbound}, listed in dimension order. The descriptor stores them
    // last-first, so rgsabound[0] describes the 4 columns.
    SAFEARRAYBOUND bounds[2] = {{3, 1}, {4, 10}};  // rows 1..3, columns 10..13
    SAFEARRAY* psa = SafeArrayCreate(VT_I4, 2, bounds);
    ASSERT_NE(psa, nullptr);
    EXPECT_EQ(psa->rgsabound[0].cElements, 4u) << "the descriptor keeps the bounds reversed";
    LONG lb1 = 0, ub1 = 0, lb2 = 0, ub2 = 0;
    // Dimension numbers passed to the bound queries start at 1, so 0 and 3 are out of range for a
    // two-dimensional array.
    ASSERT_EQ(SafeArrayGetLBound(psa, 1, &lb1), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 1, &ub1), S_OK);
    ASSERT_EQ(SafeArrayGetLBound(psa, 2, &lb2), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(psa, 2, &ub2), S_OK);
    EXPECT_EQ(std::vector<LONG>({lb1, ub1, lb2, ub2}), std::vector<LONG>({1, 3, 10, 13}));
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &lb1), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 3, &ub1), DISP_E_BADINDEX);

    for (LONG r = 1; r <= 3; ++r) {
        for (LONG c = 10; c <= 13; ++c) {
            LONG index[2] = {r, c};
            // The value encodes its position. For example, row 2, column 11 stores 211.
            LONG value = r * 100 + c;
            ASSERT_EQ(SafeArrayPutElement(psa, index, &value), S_OK);
        }
    }
    LONG* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, reinterpret_cast<void**>(&data)), S_OK);
    for (LONG r = 1; r <= 3; ++r) {
        for (LONG c = 10; c <= 13; ++c) {
            // Row 2, column 11 gives offset 1 + 3 * 1 = 4. The row count, 3, is the stride between
            // columns.
            const LONG offset = (r - 1) + 3 * (c - 10);  // the first index varies fastest
            EXPECT_EQ(data[offset], r * 100 + c) << r << "," << c;
            LONG index[2] = {r, c};
            void* p = nullptr;
            ASSERT_EQ(SafeArrayPtrOfIndex(psa, index, &p), S_OK);
            EXPECT_EQ(p, data + offset);
        }
    }
    ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // Each index is out of range in at least one dimension; {10, 1} is out of range in both.
    const LONG outside[][2] = {{0, 10}, {4, 10}, {1, 9}, {1, 14}, {10, 1}};
    for (const auto& idx : outside) {
        LONG index[2] = {idx[0], idx[1]};
        LONG value = 0;
        EXPECT_EQ(SafeArrayPutElement(psa, index, &value), DISP_E_BADINDEX);
        EXPECT_EQ(SafeArrayGetElement(psa, index, &value), DISP_E_BADINDEX);
    }
    // Put, Get and PtrOfIndex leave no lock behind once AccessData has been undone.
    EXPECT_EQ(psa->cLocks, 0u) << "element access must not leave the array locked";
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, LockedArrayIsNeitherDestroyedNorResized) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG i = 0;
    Bstr kept(L"kept");
    ASSERT_EQ(SafeArrayPutElement(psa, &i, kept.Get()), S_OK);
    void* data = nullptr;
    // Two locks are held, the explicit one and the one taken by AccessData, and each must be
    // released separately.
    ASSERT_EQ(SafeArrayLock(psa), S_OK);
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    SAFEARRAYBOUND bigger{5, 0};
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayDestroyData(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayRedim(psa, &bigger), DISP_E_ARRAYISLOCKED);
    Variant v;
    v.vt = VT_ARRAY | VT_BSTR;
    v.parray = psa;
    // Clearing an array variant destroys its array, so a locked array makes the clear fail.
    EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(v.vt, VT_ARRAY | VT_BSTR) << "a failed clear keeps the variant";
    EXPECT_EQ(psa->pvData, data);
    EXPECT_STREQ(static_cast<BSTR*>(data)[0], L"kept") << "nothing was freed";

    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    // Both locks were already released, so this third unlock would take the count below zero.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED) << "unlock below zero";
    EXPECT_EQ(psa->cLocks, 0u);
    EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(SafeArray, LockCountHasACeilingAndIsThreadSafe) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 4);
    ULONG taken = 0;
    // The loop is capped at 70000 so it still ends if there is no ceiling. The expected ceiling is
    // 65535 locks.
    while (taken < 70000 && SafeArrayLock(psa) == S_OK)
        ++taken;
    EXPECT_EQ(taken, 0xFFFFu);
    // The count is reset directly rather than calling unlock 65535 times.
    psa->cLocks = 0;

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads lock and unlock the same array at once. A race on the counter would leave
        // cLocks nonzero after the joins.
        threads.emplace_back([psa] {
            for (int k = 0; k < 5000; ++k) {
                void* p = nullptr;
                if (SafeArrayAccessData(psa, &p) == S_OK)
                    SafeArrayUnaccessData(psa);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(psa->cLocks, 0u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, ElementTypesAndFeatureFlags) {
    struct Row {
        VARTYPE vt;
        ULONG size;
        USHORT features;
    };
    // Interface types carry FADF_HAVEIID instead of FADF_HAVEVARTYPE, yet the loop expects
    // SafeArrayGetVartype to report their type on a copy just the same.
    const Row rows[] = {
        {VT_I1, 1, FADF_HAVEVARTYPE},
        {VT_BOOL, 2, FADF_HAVEVARTYPE},
        {VT_ERROR, 4, FADF_HAVEVARTYPE},
        {VT_CY, 8, FADF_HAVEVARTYPE},
        {VT_BSTR, sizeof(BSTR), FADF_HAVEVARTYPE | FADF_BSTR},
        {VT_VARIANT, sizeof(VARIANT), FADF_HAVEVARTYPE | FADF_VARIANT},
        {VT_UNKNOWN, sizeof(void*), FADF_HAVEIID | FADF_UNKNOWN},
        {VT_DISPATCH, sizeof(void*), FADF_HAVEIID | FADF_DISPATCH},
    };
    for (const Row& row : rows) {
        SAFEARRAY* psa = SafeArrayCreateVector(row.vt, 0, 3);
        ASSERT_NE(psa, nullptr) << row.vt;
        EXPECT_EQ(psa->cbElements, row.size) << row.vt;
        EXPECT_EQ(psa->fFeatures, row.features) << row.vt;
        SAFEARRAY* copy = nullptr;
        ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
        VARTYPE vt = VT_EMPTY;
        EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK);
        EXPECT_EQ(vt, row.vt) << "the element type is kept, and copied";
        SafeArrayDestroy(copy);
        SafeArrayDestroy(psa);
    }
    // Creating a vector of any of these types returns null.
    const VARTYPE refused[] = {VT_EMPTY,   VT_NULL,    VT_RECORD,
                               VT_DECIMAL, VT_HRESULT, VT_I4 | VT_BYREF};
    for (VARTYPE vt : refused)
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 1), nullptr) << vt;
}

// A descriptor and data owned by the caller, as a client builds a static array.
TEST(SafeArray, StaticArrayFreesElementsButKeepsCallerMemory) {
    struct {
        SAFEARRAY sa;
        BSTR cells[3];
    } fixed{};
    fixed.sa.cDims = 1;
    fixed.sa.fFeatures = FADF_STATIC | FADF_BSTR | FADF_FIXEDSIZE;
    fixed.sa.cbElements = sizeof(BSTR);
    fixed.sa.pvData = fixed.cells;
    fixed.sa.rgsabound[0] = {3, 0};
    fixed.cells[0] = SysAllocString(L"one");
    fixed.cells[2] = SysAllocString(L"three");
    SAFEARRAYBOUND bound{4, 0};
    // FADF_FIXEDSIZE makes a resize fail with E_INVALIDARG.
    EXPECT_EQ(SafeArrayRedim(&fixed.sa, &bound), E_INVALIDARG);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(&fixed.sa, &copy), S_OK);
    // The copy drops FADF_STATIC because its memory is allocated for it.
    EXPECT_EQ(copy->fFeatures & FADF_STATIC, 0) << "the copy owns its memory";
    EXPECT_STREQ(static_cast<BSTR*>(copy->pvData)[2], L"three");
    // The strings are freed (the leak checker would see them otherwise), the memory stays.
    EXPECT_EQ(SafeArrayDestroy(&fixed.sa), S_OK);
    // Destroying a static array frees each BSTR and nulls its cell, but pvData still points at the
    // caller's buffer.
    EXPECT_EQ(fixed.cells[0], nullptr);
    EXPECT_EQ(fixed.sa.pvData, fixed.cells);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
}

TEST(SafeArray, OwnsInterfacesStringsAndVariants) {
    CountedObject a;
    CountedObject b;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
    LONG i = 0;
    ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IUnknown*>(&a)), S_OK);
    // A second put at the same index replaces the element and releases a.
    ASSERT_EQ(SafeArrayPutElement(psa, &i, static_cast<IUnknown*>(&b)), S_OK);
    EXPECT_EQ(a.refs(), 1u) << "the replaced element is released";
    IUnknown* got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(psa, &i, &got), S_OK);
    EXPECT_EQ(got, &b);
    // b's three references are the test's own, the array's, and the one GetElement handed out,
    // which is released next.
    EXPECT_EQ(b.refs(), 3u);
    got->Release();
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    // The copy takes its own reference, bringing b back to 3 after the release above; destroying
    // both arrays then leaves only the test's own.
    EXPECT_EQ(b.refs(), 3u);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(b.refs(), 1u);

    // The lower bound is 1, so index 1 is the first cell, pvData[0].
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 1, 2);
    Bstr mine(L"text");
    i = 1;
    ASSERT_EQ(SafeArrayPutElement(strings, &i, mine.Get()), S_OK);
    BSTR out = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings, &i, &out), S_OK);
    // GetElement returns a new string, distinct from both the caller's and the array's copy.
    EXPECT_NE(out, mine.Get());
    EXPECT_NE(out, static_cast<BSTR*>(strings->pvData)[0]) << "strings are copied in and out";
    EXPECT_STREQ(out, L"text");
    SysFreeString(out);
    EXPECT_EQ(SafeArrayDestroy(strings), S_OK);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    Variant v;
    v.vt = VT_UNKNOWN;
    v.punkVal = &a;
    // This AddRef is the variant's own reference, bringing a to 2. The put copies the variant and
    // adds one more, giving 3.
    a.AddRef();
    i = 0;
    ASSERT_EQ(SafeArrayPutElement(variants, &i, &v), S_OK);
    EXPECT_EQ(a.refs(), 3u);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
    EXPECT_EQ(a.refs(), 2u) << "variants are cleared with the array";
}

TEST(SafeArray, RedimKeepsThePrefixOfTheLastDimension) {
    SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 4);
    for (LONG i = 0; i < 4; ++i) {
        Bstr text(std::wstring(1, static_cast<wchar_t>(L'a' + i)));
        // Put copies the string, so the Bstr can be freed at the end of each pass.
        SafeArrayPutElement(strings, &i, text.Get());
    }
    // The bound's lower bound is 5, but the cells are read through pvData, so only the element
    // count matters here.
    SAFEARRAYBOUND shorter{2, 5};
    SAFEARRAYBOUND longer{3, 5};
    ASSERT_EQ(SafeArrayRedim(strings, &shorter), S_OK);  // "c" and "d" freed
    // Growing back to 3 keeps "a" and "b" and adds a new, empty cell.
    ASSERT_EQ(SafeArrayRedim(strings, &longer), S_OK);
    BSTR* cells = static_cast<BSTR*>(strings->pvData);
    EXPECT_STREQ(cells[1], L"b");
    EXPECT_EQ(cells[2], nullptr) << "a regrown cell starts empty";
    SafeArrayDestroy(strings);

    // 2 x 3 grows to 2 x 4: every existing (row, column) keeps its value.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 0}};
    // Two rows by three columns. The last dimension, the columns, varies slowest, so adding a
    // column appends cells after the existing ones without moving them.
    SAFEARRAY* grid = SafeArrayCreate(VT_I2, 2, bounds);
    for (LONG r = 0; r < 2; ++r) {
        for (LONG c = 0; c < 3; ++c) {
            LONG index[2] = {r, c};
            SHORT value = static_cast<SHORT>(10 * r + c);
            SafeArrayPutElement(grid, index, &value);
        }
    }
    // A resize changes only the last dimension, here from 3 columns to 4. The new column reads
    // back as 0.
    SAFEARRAYBOUND wider{4, 0};
    ASSERT_EQ(SafeArrayRedim(grid, &wider), S_OK);
    for (LONG r = 0; r < 2; ++r) {
        for (LONG c = 0; c < 4; ++c) {
            LONG index[2] = {r, c};
            SHORT value = -1;
            ASSERT_EQ(SafeArrayGetElement(grid, index, &value), S_OK);
            EXPECT_EQ(value, c < 3 ? 10 * r + c : 0);
        }
    }
    SafeArrayDestroy(grid);
}

TEST(SafeArray, RefusesOversizedAndMalformedInput) {
    // 0xFFFFFFFF elements of 8 bytes each is too large, so creation is refused.
    EXPECT_EQ(SafeArrayCreateVector(VT_R8, 0, 0xFFFFFFFFu), nullptr);
    // 65536 * 65536 is 2^32 elements, one more than a 32-bit count can hold.
    SAFEARRAYBOUND square[2] = {{0x10000, 0}, {0x10000, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_R8, 2, square), nullptr);
    SAFEARRAYBOUND wrapping[4] = {{0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {0xFFFFFFFF, 0}, {2, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 4, wrapping), nullptr) << "element count overflows";
    // A lower bound of 0x7FFFFFFF with 2 elements puts the upper bound at 0x80000000, past the
    // largest LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0x7FFFFFFF, 2), nullptr) << "upper bound beyond LONG";
    // An array must have at least one dimension.
    EXPECT_EQ(SafeArrayCreate(VT_I4, 0, square), nullptr);

    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 0, 1);
    LONG i = 0;
    // A null source pointer for the element is refused with E_INVALIDARG.
    EXPECT_EQ(SafeArrayPutElement(psa, &i, nullptr), E_INVALIDARG);
    SAFEARRAYBOUND huge{0x7FFFFFFF, 0};  // 8 GiB of VT_I4
    EXPECT_EQ(SafeArrayRedim(psa, &huge), E_OUTOFMEMORY);
    // Data destroyed on its own: element access reports it instead of writing to null,
    // and a redim gives the array data again.
    ASSERT_EQ(SafeArrayDestroyData(psa), S_OK);
    LONG value = 1;
    // With its data destroyed, the array has no pvData, so the put fails instead of writing.
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), E_UNEXPECTED);
    SAFEARRAYBOUND two{2, 0};
    // Redim allocates fresh data for the array, after which puts work again.
    ASSERT_EQ(SafeArrayRedim(psa, &two), S_OK);
    EXPECT_EQ(SafeArrayPutElement(psa, &i, &value), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

}  // namespace
