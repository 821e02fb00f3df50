#include <gtest/gtest.h>

#include "platform/com/variant.h"
#include "tests/platform/com/counted_object.h"

using norvanesa::com::Variant;
using norvanesa::com::testing::CountedObject;

namespace {

TEST(Variant, CopyAndClearOwnStringsAndInterfaces) {
    Variant text;
    text.vt = VT_BSTR;
    text.bstrVal = SysAllocString(L"owned");
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    EXPECT_STREQ(copy.bstrVal, L"owned");

    Variant nullText;
    nullText.vt = VT_BSTR;
    ASSERT_EQ(VariantCopy(&copy, &nullText), S_OK);  // frees "owned" first
    EXPECT_EQ(copy.vt, VT_BSTR);
    EXPECT_EQ(copy.bstrVal, nullptr) << "a null string copies as null";

    CountedObject object(true);
    Variant unknown;
    unknown.vt = VT_UNKNOWN;
    unknown.punkVal = &object;
    object.AddRef();
    Variant dispatch;
    dispatch.vt = VT_DISPATCH;
    dispatch.pdispVal = &object;
    object.AddRef();
    ASSERT_EQ(VariantCopy(&copy, &unknown), S_OK);
    EXPECT_EQ(object.refs(), 4u);
    ASSERT_EQ(VariantCopy(&copy, &dispatch), S_OK);
    EXPECT_EQ(object.refs(), 4u) << "the old reference is released, the new one taken";
    ASSERT_EQ(VariantCopy(&copy, &copy), S_OK);
    EXPECT_EQ(object.refs(), 4u) << "copying onto itself changes nothing";
    ASSERT_EQ(VariantClear(&copy), S_OK);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    ASSERT_EQ(VariantClear(&unknown), S_OK);
    ASSERT_EQ(VariantClear(&dispatch), S_OK);
    EXPECT_EQ(object.refs(), 1u);
}

TEST(Variant, ArraysAreCopiedDeeply) {
    Variant list;
    list.vt = VT_ARRAY | VT_BSTR;
    list.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
    LONG i = 1;
    BSTR s = SysAllocString(L"second");
    SafeArrayPutElement(list.parray, &i, s);
    SysFreeString(s);

    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &list), S_OK);
    ASSERT_NE(copy.parray, list.parray);
    BSTR* original = static_cast<BSTR*>(list.parray->pvData);
    BSTR* copied = static_cast<BSTR*>(copy.parray->pvData);
    EXPECT_NE(copied[1], original[1]);
    EXPECT_STREQ(copied[1], L"second");

    // A by-reference variant is copied as the reference.
    Variant ref;
    ref.vt = VT_ARRAY | VT_BSTR | VT_BYREF;
    ref.pparray = &list.parray;
    Variant refCopy;
    ASSERT_EQ(VariantCopy(&refCopy, &ref), S_OK);
    EXPECT_EQ(refCopy.pparray, &list.parray);
    ASSERT_EQ(VariantClear(&refCopy), S_OK);
    EXPECT_NE(list.parray->pvData, nullptr) << "clearing a reference frees nothing";
}

TEST(Variant, InvalidTypesAreRefusedAndLeftAlone) {
    const VARTYPE invalid[] = {15,
                               VT_RECORD,
                               VT_HRESULT,
                               VT_ARRAY | VT_EMPTY,
                               VT_BYREF | VT_NULL,
                               0x1000 | VT_I4,  // VT_VECTOR
                               0x8000 | VT_I4,  // VT_RESERVED
                               VT_UINT + 1};
    for (VARTYPE vt : invalid) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        v.lVal = 1234;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(v.vt, vt);
        Variant dest;
        dest.vt = VT_I4;
        dest.lVal = 7;
        EXPECT_EQ(VariantCopy(&dest, &v), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(dest.vt, VT_I4);
        EXPECT_EQ(dest.lVal, 7);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
    EXPECT_EQ(VariantCopy(nullptr, nullptr), E_INVALIDARG);
}

TEST(Variant, CopyIndDereferencesEveryKind) {
    LONG number = -42;
    double real = 2.5;
    VARIANT_BOOL flag = VARIANT_TRUE;
    BSTR text = SysAllocString(L"by reference");
    CountedObject object;
    IUnknown* unknown = &object;
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 3);
    Variant inner;
    inner.vt = VT_R8;
    inner.dblVal = 0.25;

    Variant v;
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = &number;
    Variant out;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, -42);

    v.vt = VT_R8 | VT_BYREF;
    v.pdblVal = &real;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.vt, VT_R8);
    EXPECT_EQ(out.dblVal, 2.5);

    v.vt = VT_BOOL | VT_BYREF;
    v.pboolVal = &flag;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.boolVal, VARIANT_TRUE);

    v.vt = VT_BSTR | VT_BYREF;
    v.pbstrVal = &text;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.vt, VT_BSTR);
    EXPECT_NE(out.bstrVal, text) << "the copy owns its own string";
    EXPECT_STREQ(out.bstrVal, L"by reference");

    v.vt = VT_UNKNOWN | VT_BYREF;
    v.ppunkVal = &unknown;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.punkVal, &object);
    EXPECT_EQ(object.refs(), 2u);

    v.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    v.pparray = &array;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(object.refs(), 1u) << "the previous content of the destination was cleared";
    EXPECT_EQ(out.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(out.parray, array);

    v.vt = VT_VARIANT | VT_BYREF;
    v.pvarVal = &inner;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.vt, VT_R8);
    EXPECT_EQ(out.dblVal, 0.25);

    // A variant reached by reference may itself be a reference, once.
    Variant middle;
    middle.vt = VT_I4 | VT_BYREF;
    middle.plVal = &number;
    v.pvarVal = &middle;
    ASSERT_EQ(VariantCopyInd(&out, &v), S_OK);
    EXPECT_EQ(out.vt, VT_I4);
    EXPECT_EQ(out.lVal, -42);
    Variant loop;
    loop.vt = VT_VARIANT | VT_BYREF;
    loop.pvarVal = &loop;
    v.pvarVal = &loop;
    EXPECT_EQ(VariantCopyInd(&out, &v), E_INVALIDARG);

    v.vt = VT_I4 | VT_BYREF;
    v.plVal = nullptr;
    EXPECT_EQ(VariantCopyInd(&out, &v), E_INVALIDARG) << "a null reference";
    EXPECT_EQ(out.vt, VT_I4) << "the destination is kept on failure";

    // In place: the reference becomes the value.
    v.plVal = &number;
    ASSERT_EQ(VariantCopyInd(&v, &v), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, -42);

    loop.vt = VT_EMPTY;
    SysFreeString(text);
    SafeArrayDestroy(array);
}

}  // namespace
