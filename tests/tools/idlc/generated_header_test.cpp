// A header generated from NvIdlcHeaderTest.idl: the declarations compile, have the
// declared shapes, and an implementation is callable through every base.
#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "idl/NvIdlcHeaderTest.h"
#include "platform/com/bstr.h"

using norvanesa::com::Bstr;
using norvanesa::com::MakeGuid;

// Shapes: bases, signatures with the IDL's types, no data members, fixed enum width.
static_assert(std::is_base_of_v<IHeaderMiddle, IHeaderChild>);
static_assert(std::is_base_of_v<IHeaderBase, IHeaderMiddle>);
static_assert(std::is_base_of_v<IUnknown, IHeaderBase>);
static_assert(std::is_abstract_v<IHeaderChild>);
// The size of one pointer means the interface adds only its vtable pointer and no data members.
static_assert(sizeof(IHeaderChild) == sizeof(void*));
static_assert(
    std::is_same_v<decltype(&IHeaderBase::get_Level), HRESULT (IHeaderBase::*)(HeaderLevelEnum*)>);
static_assert(
    std::is_same_v<decltype(&IHeaderMiddle::Add), HRESULT (IHeaderMiddle::*)(LONG, LONG)>);
static_assert(std::is_same_v<decltype(&IHeaderChild::Fill),
                             HRESULT (IHeaderChild::*)(SAFEARRAY**, IHeaderBase**)>);
// The enum's underlying type must be LONG, which fixes its width.
static_assert(std::is_same_v<std::underlying_type_t<HeaderColorEnum>, LONG>);
// Green and Blue skip ahead, so the explicit IDL values must be kept rather than counted up.
static_assert(HeaderRed == 0 && HeaderGreen == 4 && HeaderBlue == 5);
// A negative value and an unsigned hex constant converted to LONG must both come through
// unchanged.
static_assert(HeaderLevelLow == -1 && HeaderLevelHigh == static_cast<LONG>(0x80000000u));
// MakeGuid works in constant expressions here; each kind of identifier is checked: the IID
// constant, the interface's static iid, the class and the library.
static_assert(IID_IHeaderChild == MakeGuid("5E0A0002-7C1D-4F7E-9A51-3B2C1D000003"));
static_assert(IHeaderMiddle::iid == MakeGuid("5E0A0002-7C1D-4F7E-9A51-3B2C1D000002"));
static_assert(CLSID_HeaderThing == MakeGuid("5E0A0002-7C1D-4F7E-9A51-3B2C1D000004"));
static_assert(LIBID_NvIdlcHeaderTestLib == MakeGuid("5E0A0002-7C1D-4F7E-9A51-3B2C1D000001"));

namespace {

// Records the order in which its methods run.
class Thing final : public IHeaderChild {
public:
    // One pointer serves all four interfaces because they form a single inheritance chain ending
    // in IHeaderChild.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IHeaderBase || riid == IID_IHeaderMiddle ||
            riid == IID_IHeaderChild) {
            *ppv = static_cast<IHeaderChild*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed counts suffice: the object lives on the stack and Release never deletes it.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT get_Level(HeaderLevelEnum* pVal) override {
        calls.push_back("get_Level");
        *pVal = level;
        return S_OK;
    }
    HRESULT put_Level(HeaderLevelEnum Val) override {
        calls.push_back("put_Level");
        level = Val;
        return S_OK;
    }
    HRESULT get_Count(LONG* pVal) override {
        calls.push_back("get_Count");
        *pVal = count;
        return S_OK;
    }
    HRESULT Add(LONG delta, LONG times) override {
        calls.push_back("Add");
        count += delta * times;
        return S_OK;
    }
    HRESULT Join(BSTR left, BSTR right, BSTR* joined) override {
        calls.push_back("Join");
        std::wstring text = Bstr(left).Str() + Bstr(right).Str();
        *joined = SysAllocString(text.c_str());
        return S_OK;
    }
    HRESULT Fill(SAFEARRAY** values, IHeaderBase** base) override {
        calls.push_back("Fill");
        *values = nullptr;
        *base = this;
        // The test expects exactly S_FALSE, a success code distinct from S_OK.
        return S_FALSE;
    }

    // String literals have static storage, so keeping their pointers stays valid for the whole
    // test.
    std::vector<const char*> calls;
    HeaderLevelEnum level = HeaderLevelLow;
    LONG count = 0;
};

TEST(GeneratedHeader, ImplementationIsCallableThroughEachBase) {
    Thing thing;
    IHeaderChild* child = &thing;
    // Implicit upcasts only; each call below goes through that base's pointer and reaches Thing's
    // override virtually.
    IHeaderMiddle* middle = child;
    IHeaderBase* base = middle;

    ASSERT_EQ(base->put_Level(HeaderLevelHigh), S_OK);
    HeaderLevelEnum level{};
    ASSERT_EQ(base->get_Level(&level), S_OK);
    EXPECT_EQ(level, HeaderLevelHigh);

    // count starts at 0 and gains 3 * 2 = 6.
    ASSERT_EQ(middle->Add(3, 2), S_OK);
    LONG count = 0;
    ASSERT_EQ(middle->get_Count(&count), S_OK);
    EXPECT_EQ(count, 6);

    Bstr left(L"ab"), right(L"cd"), joined;
    ASSERT_EQ(child->Join(left.Get(), right.Get(), joined.Out()), S_OK);
    EXPECT_EQ(joined.Str(), L"abcd");
    // A non-null start value, the object's address, proves that Fill itself wrote the null checked
    // below.
    SAFEARRAY* values = reinterpret_cast<SAFEARRAY*>(&thing);
    IHeaderBase* got = nullptr;
    EXPECT_EQ(child->Fill(&values, &got), S_FALSE);
    EXPECT_EQ(values, nullptr);
    // Fill stored this as an IHeaderChild*, which converts to the same IHeaderBase* as base.
    EXPECT_EQ(got, base);

    // Copying to std::string makes the comparison below compare texts instead of pointers.
    std::vector<std::string> calls(thing.calls.begin(), thing.calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"put_Level", "get_Level", "Add", "get_Count", "Join",
                                               "Fill"}));
}

}  // namespace
