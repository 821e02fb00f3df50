/*
 * Checks the ownership rules of VariantCopy, VariantClear and VariantCopyInd. Copies get their own
 * strings and arrays, and they hold an added reference on interfaces. By-reference variants are
 * copied as the reference and clearing them frees nothing. Invalid type codes are refused and
 * leave both variants unchanged. CountedObject reference counts show where references are added
 * and released.
 */
#include <gtest/gtest.h>

#include "platform/com/variant.h"
#include "tests/platform/com/counted_object.h"
#include "tests/platform/com/variant_values.h"

using norvanesa::com::Variant;
using namespace norvanesa::com::testing;

namespace {

// Copying a string makes a distinct buffer with the same text, and a null string copies as null.
// The copied dispatch holds its own reference, giving 3: the initial one, dispatch and copy.
// Copying onto itself changes nothing, and clearing drops the count back to 2.
TEST(Variant, CopyAndClearOwnStringsInterfacesAndArrays) {
    Variant text = Str(L"owned");
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_TRUE(SameValue(copy, text));
    Variant nullText = Str(nullptr);
    ASSERT_EQ(VariantCopy(&copy, &nullText), S_OK);  // frees "owned" first
    EXPECT_EQ(copy.bstrVal, nullptr) << "a null string copies as null";

    CountedObject object(true);
    Variant dispatch;
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = &object;
    object.AddRef();
    ASSERT_EQ(VariantCopy(&copy, &dispatch), S_OK);
    EXPECT_EQ(object.refs(), 3u);
    ASSERT_EQ(VariantCopy(&copy, &copy), S_OK);
    EXPECT_EQ(object.refs(), 3u) << "copying onto itself changes nothing";
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(object.refs(), 2u);

    Variant list;
    list.vt = VT_ARRAY | VT_BSTR;
    list.parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
    LONG i = 0;
    SafeArrayPutElement(list.parray, &i, text.bstrVal);
    ASSERT_EQ(VariantCopy(&copy, &list), S_OK);
    ASSERT_NE(copy.parray, list.parray);
    // Copying an array of strings copies each element string as well, not only the array.
    EXPECT_NE(static_cast<BSTR*>(copy.parray->pvData)[0],
              static_cast<BSTR*>(list.parray->pvData)[0]);
    // A by-reference variant is copied as the reference, and clearing it frees nothing.
    Variant ref;
    ref.vt = VT_ARRAY | VT_BSTR | VT_BYREF;
    ref.pparray = &list.parray;
    ASSERT_EQ(VariantCopy(&copy, &ref), S_OK);
    EXPECT_EQ(copy.pparray, &list.parray);
    ASSERT_EQ(VariantClear(&copy), S_OK);
    // Clearing the by-reference copy leaves the referenced array and its data in place.
    EXPECT_NE(list.parray->pvData, nullptr);
}

TEST(Variant, InvalidTypesAreRefusedAndLeftAlone) {
    const VARTYPE invalid[] = {15,
                               VT_RECORD,
                               VT_HRESULT,
                               VT_ARRAY | VT_EMPTY,
                               VT_BYREF | VT_NULL,
                               0x1000 | VT_I4,   // VT_VECTOR
                               0x8000 | VT_I4};  // VT_RESERVED
    // For each invalid type, clear and copy both return DISP_E_BADVARTYPE. The source keeps its
    // type and the destination keeps I4 7.
    for (VARTYPE vt : invalid) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(v.vt, vt);
        Variant dest = I4(7);
        EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE) << vt;
        EXPECT_TRUE(SameValue(dest, I4(7)));
    }
}

// VariantCopyInd copies the value a reference points at. A referenced string is duplicated and a
// referenced interface gets an added reference, giving 2.
TEST(Variant, CopyIndDereferences) {
    LONG number = -42;
    Variant text = Str(L"by reference");
    CountedObject object;
    IUnknown* unknown = &object;
    Variant out;
    Variant v;

    v.vt = VT_I4 | VT_BYREF;
    v.plVal = &number;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_TRUE(SameValue(out, I4(-42)));

    v.vt = VT_BSTR | VT_BYREF;
    v.pbstrVal = &text.bstrVal;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_NE(out.bstrVal, text.bstrVal) << "the copy owns its own string";
    EXPECT_TRUE(SameValue(out, text));

    v.vt = VT_UNKNOWN | VT_BYREF;
    v.ppunkVal = &unknown;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.punkVal, &object);
    EXPECT_EQ(object.refs(), 2u);

    // A variant reached by reference may itself be a reference, once.
    Variant middle;
    middle.vt = VT_I4 | VT_BYREF;
    middle.plVal = &number;
    v.vt = VT_VARIANT | VT_BYREF;
    v.pvarVal = &middle;
    // A VT_VARIANT reference may point at a variant that is itself a reference, and that second
    // reference is followed. Copying over the destination releases the interface it held.
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(object.refs(), 1u) << "the previous content of the destination was cleared";
    EXPECT_TRUE(SameValue(out, I4(-42)));
    Variant loop;
    loop.vt = VT_VARIANT | VT_BYREF;
    loop.pvarVal = &loop;
    v.pvarVal = &loop;
    // A variant that refers to itself is refused with E_INVALIDARG, and so is a null reference.
    // The destination keeps its last value after both failures.
    EXPECT_EQ(VariantCopyInd(&out, &v), E_INVALIDARG);
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = nullptr;
    EXPECT_EQ(VariantCopyInd(&out, &v), E_INVALIDARG) << "a null reference";
    EXPECT_TRUE(SameValue(out, I4(-42))) << "the destination is kept on failure";
    loop.vt = VT_EMPTY;

    v.plVal = &number;
    ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
    EXPECT_TRUE(SameValue(v, I4(-42))) << "in place, the reference becomes the value";
}

}  // namespace
