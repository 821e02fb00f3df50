// ITypeLib / ITypeInfo over the tables compiled from NvTypeInfoTest.idl (which imports
// NvTypeInfoBase.idl): the walk the call trace, IProvideClassInfo and the dispatch
// adapter make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "idl/NvTypeInfoTest.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/text.h"

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;
using norvanesa::com::CreateTypeLibFromTables;
using norvanesa::com::WideToUtf8;
using norvanesa::idl::NvTypeInfoTestLibTables;

namespace {

// Uses EXPECT, not ASSERT, because the helper returns a value. A failure leaves a null pointer,
// and the test then fails where that pointer is used.
ComPtr<ITypeLib> TestLib() {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(CreateTypeLibFromTables(&NvTypeInfoTestLibTables, lib.GetAddressOf()), S_OK);
    return lib;
}

std::wstring NameOf(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
    Bstr name;
    if (FAILED(info->GetDocumentation(memid, name.Out(), nullptr, nullptr, nullptr)))
        return L"<none>";
    return name.Str();
}

// Searches the library index by index for a matching type name. A miss is reported through
// ADD_FAILURE and gives a null pointer.
ComPtr<ITypeInfo> TypeNamed(ITypeLib* lib, const std::wstring& name) {
    for (UINT i = 0; i < lib->GetTypeInfoCount(); ++i) {
        ComPtr<ITypeInfo> info;
        lib->GetTypeInfo(i, info.GetAddressOf());
        if (NameOf(info.Get()) == name)
            return info;
    }
    ADD_FAILURE() << "no type named " << WideToUtf8(name);
    return nullptr;
}

ComPtr<ITypeInfo> RefInfo(ITypeInfo* from, HREFTYPE ref) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(from->GetRefTypeInfo(ref, info.GetAddressOf()), S_OK);
    return info;
}

// "PTR>PTR>IInfoBase": the chain of a TYPEDESC, user-defined types by name.
std::string Chain(ITypeInfo* owner, const TYPEDESC& td) {
    switch (td.vt) {
        case VT_PTR:
            return "PTR>" + Chain(owner, *td.lptdesc);
        case VT_SAFEARRAY:
            return "SAFEARRAY>" + Chain(owner, *td.lptdesc);
        case VT_USERDEFINED: {
            ComPtr<ITypeInfo> target = RefInfo(owner, td.hreftype);
            if (!target)
                return "?";
            return WideToUtf8(NameOf(target.Get()));
        }
        default:
            return "vt" + std::to_string(td.vt);
    }
}

// Releases a description with the type info that made it.
struct FuncDesc {
    FuncDesc(ITypeInfo* info, UINT index) : info(info) {
        EXPECT_EQ(info->GetFuncDesc(index, &desc), S_OK);
    }
    // Runs even when GetFuncDesc failed and left desc null. ReleaseFuncDesc(nullptr) is accepted,
    // as BadArgumentsAndUnsupportedOperations checks.
    ~FuncDesc() { info->ReleaseFuncDesc(desc); }
    ITypeInfo* info;
    FUNCDESC* desc = nullptr;
};

// Scoped holder for a TYPEATTR. The type info that handed it out also releases it, and a null attr
// is accepted on release.
struct TypeAttr {
    explicit TypeAttr(ITypeInfo* info) : info(info) { EXPECT_EQ(info->GetTypeAttr(&attr), S_OK); }
    ~TypeAttr() { info->ReleaseTypeAttr(attr); }
    ITypeInfo* info;
    TYPEATTR* attr = nullptr;
};

// The buffer holds 16 entries, so max must not exceed 16. Each returned BSTR is attached to a
// Bstr, which takes ownership and frees it. For example, max 3 for Read yields the method name and
// its first two parameters.
std::vector<std::wstring> Names(ITypeInfo* info, MEMBERID memid, UINT max = 16) {
    BSTR names[16] = {};
    UINT count = 0;
    EXPECT_EQ(info->GetNames(memid, names, max, &count), S_OK);
    std::vector<std::wstring> out;
    for (UINT i = 0; i < count; ++i)
        out.push_back(Bstr::Attach(names[i]).Str());
    return out;
}

TEST(TypeLib, LibraryAttributesAndDocumentation) {
    ComPtr<ITypeLib> lib = TestLib();
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_NvTypeInfoTestLib);
    // 0x409 is the locale the tables carry; it is checked again in every TYPEATTR.
    EXPECT_EQ(attr->lcid, 0x409u);
    EXPECT_EQ(attr->syskind, SYS_WIN64);
    EXPECT_EQ(attr->wMajorVerNum, 4);
    EXPECT_EQ(attr->wMinorVerNum, 2);
    lib->ReleaseTLibAttr(attr);

    Bstr name, doc, file;
    DWORD context = 0;
    // Index -1 asks for the library's own name, help string, help context and help file.
    ASSERT_EQ(lib->GetDocumentation(-1, name.Out(), doc.Out(), &context, file.Out()), S_OK);
    EXPECT_EQ(name.Str(), L"NvTypeInfoTestLib");
    EXPECT_EQ(doc.Str(), L"Type information test library");
    EXPECT_EQ(file.Str(), L"Test.chm");
    EXPECT_EQ(context, 99u);

    // Types in declaration order, each with its kind; unknown index and GUID fail.
    const std::vector<std::pair<std::wstring, TYPEKIND>> expected = {
        {L"InfoColorEnum", TKIND_ENUM},
        {L"IInfoDerived", TKIND_INTERFACE},
        {L"IInfoOther", TKIND_INTERFACE},
        {L"InfoThing", TKIND_COCLASS},
        {L"InfoHidden", TKIND_COCLASS}};
    ASSERT_EQ(lib->GetTypeInfoCount(), expected.size());
    for (UINT i = 0; i < expected.size(); ++i) {
        Bstr typeName;
        lib->GetDocumentation(static_cast<INT>(i), typeName.Out(), nullptr, nullptr, nullptr);
        TYPEKIND kind{};
        lib->GetTypeInfoType(i, &kind);
        EXPECT_EQ(typeName.Str(), expected[i].first);
        EXPECT_EQ(kind, expected[i].second);
    }
    ComPtr<ITypeInfo> info;
    // Index 5 is one past the last of the five types.
    EXPECT_EQ(lib->GetTypeInfo(5, info.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetDocumentation(5, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(IID_IInfoOther, info.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(NameOf(info.Get()), L"IInfoOther");
    // IInfoBase is reachable through the import, but GetTypeInfoOfGuid searches only this
    // library's own types.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IInfoBase, info.ReleaseAndGetAddressOf()),
              TYPE_E_ELEMENTNOTFOUND)
        << "IInfoBase belongs to the imported library";
    UINT index = 99;
    ComPtr<ITypeLib> containing;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_InfoThing, info.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(info->GetContainingTypeLib(containing.GetAddressOf(), &index), S_OK);
    EXPECT_EQ(containing.Get(), lib.Get());
    // 3 is InfoThing's position in the declaration order listed above.
    EXPECT_EQ(index, 3u);
}

TEST(TypeInfo, TypeAttributesOfEachKind) {
    ComPtr<ITypeLib> lib = TestLib();
    struct Row {
        const wchar_t* name;
        TYPEKIND kind;
        WORD flags;
        WORD funcs, vars, impls, vft;
        GUID guid;
    };
    // cbSizeVft is the slot count times 8-byte pointers. IInfoDerived has 10 slots: its 4 own
    // functions plus 6 inherited. IInfoOther has 5: its 2 own plus 3 inherited.
    const Row rows[] = {
        {L"IInfoDerived", TKIND_INTERFACE, TYPEFLAG_FOLEAUTOMATION, 4, 0, 1, 10 * 8,
         IID_IInfoDerived},
        {L"IInfoOther", TKIND_INTERFACE, TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FHIDDEN, 2, 0, 1, 5 * 8,
         IID_IInfoOther},
        {L"InfoColorEnum", TKIND_ENUM, 0, 0, 3, 0, 0,
         norvanesa::com::MakeGuid("6B1F0002-2D3C-4E5F-8A9B-0C1D2E3F0010")},
        {L"InfoThing", TKIND_COCLASS, TYPEFLAG_FCANCREATE, 0, 0, 2, 0, CLSID_InfoThing},
        {L"InfoHidden", TKIND_COCLASS, TYPEFLAG_FHIDDEN, 0, 0, 1, 0, CLSID_InfoHidden},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.name));
        ComPtr<ITypeInfo> info = TypeNamed(lib.Get(), row.name);
        TypeAttr a(info.Get());
        EXPECT_EQ(a.attr->typekind, row.kind);
        EXPECT_EQ(a.attr->wTypeFlags, row.flags);
        EXPECT_EQ(a.attr->cFuncs, row.funcs);
        EXPECT_EQ(a.attr->cVars, row.vars);
        EXPECT_EQ(a.attr->cImplTypes, row.impls);
        EXPECT_EQ(a.attr->cbSizeVft, row.vft);
        EXPECT_EQ(a.attr->guid, row.guid);
        EXPECT_EQ(a.attr->lcid, 0x409u);
    }
}

TEST(TypeInfo, FunctionDescriptionsOfADerivedInterface) {
    ComPtr<ITypeLib> lib = TestLib();
    ComPtr<ITypeInfo> info = TypeNamed(lib.Get(), L"IInfoDerived");
    struct Param {
        std::string chain;
        USHORT flags;
    };
    struct Row {
        MEMBERID memid;
        INVOKEKIND invkind;
        SHORT optional;
        SHORT oVft;
        std::vector<Param> params;
        std::vector<std::wstring> names;
    };
    constexpr USHORT kIn = PARAMFLAG_FIN, kOut = PARAMFLAG_FOUT, kRet = PARAMFLAG_FRETVAL,
                     kOpt = PARAMFLAG_FOPT, kDef = PARAMFLAG_FHASDEFAULT;
    // oVft continues after the 6 inherited slots, so Color's get sits at 6 * 8. cParamsOpt counts
    // only the [optional] parameter without a default, 'extra', so Read reports 1. Swap reports 0,
    // because its one optional parameter has a default. GetNames lists the method first and then
    // every parameter, including the retval 'source'.
    const std::vector<Row> rows = {
        {0x60020000,
         INVOKE_PROPERTYGET,
         0,
         6 * 8,
         {{"PTR>InfoColorEnum", kOut | kRet}},
         {L"Color", L"pVal"}},
        // get and put share the identifier, so GetNames answers with the get's names.
        {0x60020000, INVOKE_PROPERTYPUT, 0, 7 * 8, {{"InfoColorEnum", kIn}}, {L"Color", L"pVal"}},
        {0x60020002,
         INVOKE_FUNC,
         1,
         8 * 8,
         {{"vt3", kIn},
          {"vt5", kIn | kOpt | kDef},
          {"vt8", kIn | kOpt | kDef},
          {"vt12", kIn | kOpt},
          {"PTR>SAFEARRAY>vt5", kOut},
          {"PTR>PTR>IInfoBase", kOut | kRet}},
         {L"Read", L"count", L"scale", L"filter", L"extra", L"samples", L"source"}},
        {0x60020003,
         INVOKE_FUNC,
         0,
         9 * 8,
         {{"PTR>vt13", kIn | kOut}, {"vt9", kIn}, {"InfoColorEnum", kIn | kOpt | kDef}},
         {L"Swap", L"item", L"target", L"color"}},
    };
    // Function indexes follow declaration order, from 0 up to cFuncs - 1.
    for (UINT i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        FuncDesc f(info.Get(), i);
        const Row& row = rows[i];
        EXPECT_EQ(f.desc->memid, row.memid);
        EXPECT_EQ(f.desc->invkind, row.invkind);
        EXPECT_EQ(f.desc->funckind, FUNC_PUREVIRTUAL);
        EXPECT_EQ(f.desc->callconv, CC_STDCALL);
        EXPECT_EQ(f.desc->cParamsOpt, row.optional);
        EXPECT_EQ(f.desc->oVft, row.oVft);
        EXPECT_EQ(f.desc->elemdescFunc.tdesc.vt, VT_HRESULT);
        ASSERT_EQ(f.desc->cParams, static_cast<SHORT>(row.params.size()));
        for (size_t p = 0; p < row.params.size(); ++p) {
            const ELEMDESC& e = f.desc->lprgelemdescParam[p];
            EXPECT_EQ(Chain(info.Get(), e.tdesc), row.params[p].chain) << "param " << p;
            EXPECT_EQ(e.paramdesc.wParamFlags, row.params[p].flags) << "param " << p;
            // A PARAMDESCEX is present exactly when the parameter carries PARAMFLAG_FHASDEFAULT.
            EXPECT_EQ(e.paramdesc.pparamdescex != nullptr,
                      (row.params[p].flags & PARAMFLAG_FHASDEFAULT) != 0);
        }
        EXPECT_EQ(Names(info.Get(), f.desc->memid), row.names);
    }
    // A max of 3 cuts the list after the method name and its first two parameters.
    EXPECT_EQ(Names(info.Get(), 0x60020002, 3),
              (std::vector<std::wstring>{L"Read", L"count", L"scale"}));
    FUNCDESC* none = nullptr;
    // Index 4 equals cFuncs, one past the last function.
    EXPECT_EQ(info->GetFuncDesc(4, &none), TYPE_E_ELEMENTNOTFOUND);
}

TEST(TypeInfo, DefaultValuesAndEnumerationConstants) {
    ComPtr<ITypeLib> lib = TestLib();
    ComPtr<ITypeInfo> derived = TypeNamed(lib.Get(), L"IInfoDerived");
    {
        // Function 2 is Read. Its parameter 1 is 'scale' and parameter 2 is 'filter', the two with
        // defaults.
        FuncDesc read(derived.Get(), 2);
        const PARAMDESCEX* scale = read.desc->lprgelemdescParam[1].paramdesc.pparamdescex;
        EXPECT_EQ(scale->cBytes, sizeof(PARAMDESCEX));
        EXPECT_EQ(scale->varDefaultValue.vt, VT_R8);
        EXPECT_EQ(scale->varDefaultValue.dblVal, 2.5);
        const VARIANT& filter =
            read.desc->lprgelemdescParam[2].paramdesc.pparamdescex->varDefaultValue;
        ASSERT_EQ(filter.vt, VT_BSTR);
        EXPECT_STREQ(filter.bstrVal, L"all");
        // Checks the BSTR length prefix as well as the NUL-terminated text.
        EXPECT_EQ(SysStringLen(filter.bstrVal), 3u);
        FuncDesc swap(derived.Get(), 3);
        // Swap's third parameter defaults to an enum constant, stored as a VT_I4.
        const VARIANT& color =
            swap.desc->lprgelemdescParam[2].paramdesc.pparamdescex->varDefaultValue;
        EXPECT_EQ(color.vt, VT_I4);
        EXPECT_EQ(color.lVal, InfoGreen);
    }

    ComPtr<ITypeInfo> colors = TypeNamed(lib.Get(), L"InfoColorEnum");
    const std::vector<std::pair<std::wstring, LONG>> members = {
        {L"InfoRed", 1}, {L"InfoGreen", 0x10}, {L"InfoBlack", -2}};
    for (UINT i = 0; i < members.size(); ++i) {
        VARDESC* var = nullptr;
        ASSERT_EQ(colors->GetVarDesc(i, &var), S_OK);
        EXPECT_EQ(var->varkind, VAR_CONST);
        // Enumeration constants are numbered 0x40000000 plus their index.
        EXPECT_EQ(var->memid, static_cast<MEMBERID>(0x40000000 + i));
        EXPECT_EQ(var->lpvarValue->vt, VT_I4);
        EXPECT_EQ(var->lpvarValue->lVal, members[i].second);
        EXPECT_EQ(Names(colors.Get(), var->memid), std::vector<std::wstring>{members[i].first});
        colors->ReleaseVarDesc(var);
    }
    Bstr doc;
    // Documentation by member id works for constants too: 0x40000000 is InfoRed.
    ASSERT_EQ(colors->GetDocumentation(0x40000000, nullptr, doc.Out(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc.Str(), L"Red");
    VARDESC* var = nullptr;
    EXPECT_EQ(colors->GetVarDesc(3, &var), TYPE_E_ELEMENTNOTFOUND);
}

// The walk of the call trace: a class's interfaces, then each interface's bases through
// its first implemented type until there is none, across the imported library to stdole.
TEST(TypeInfo, ClassInterfacesAndBaseChainAcrossLibraries) {
    ComPtr<ITypeLib> lib = TestLib();
    ComPtr<ITypeInfo> thing = TypeNamed(lib.Get(), L"InfoThing");
    std::vector<std::pair<std::wstring, INT>> listed;
    // GetRefTypeOfImplType fails past the last implemented type, which ends the loop.
    for (UINT i = 0;; ++i) {
        HREFTYPE ref = 0;
        if (thing->GetRefTypeOfImplType(i, &ref) != S_OK)
            break;
        INT flags = -1;
        ASSERT_EQ(thing->GetImplTypeFlags(i, &flags), S_OK);
        listed.emplace_back(NameOf(RefInfo(thing.Get(), ref).Get()), flags);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::wstring, INT>>{
                          {L"IInfoDerived", IMPLTYPEFLAG_FDEFAULT}, {L"IInfoOther", 0}}));

    std::vector<std::wstring> chain;
    ComPtr<ITypeInfo> cur = TypeNamed(lib.Get(), L"IInfoDerived");
    // Each interface's base is its implemented type 0. The walk stops at IUnknown, which has none.
    while (cur) {
        chain.push_back(NameOf(cur.Get()));
        HREFTYPE ref = 0;
        if (cur->GetRefTypeOfImplType(0, &ref) != S_OK)
            break;
        cur = RefInfo(cur.Get(), ref);
    }
    EXPECT_EQ(chain, (std::vector<std::wstring>{L"IInfoDerived", L"IInfoBase", L"IUnknown"}));

    // The base lives in its own library, with its own documentation and slots.
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> derived = TypeNamed(lib.Get(), L"IInfoDerived");
    ASSERT_EQ(derived->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base = RefInfo(derived.Get(), ref);
    ComPtr<ITypeLib> baseLib;
    // The index out-parameter may be null when only the library is wanted.
    ASSERT_EQ(base->GetContainingTypeLib(baseLib.GetAddressOf(), nullptr), S_OK);
    Bstr libName;
    baseLib->GetDocumentation(-1, libName.Out(), nullptr, nullptr, nullptr);
    EXPECT_EQ(libName.Str(), L"NvTypeInfoBaseLib");
    FuncDesc reset(base.Get(), 2);
    EXPECT_EQ(reset.desc->memid, 0x60010002);
    // Reset comes after IUnknown's 3 slots and the Name get and put, so its offset is 5 * 8.
    EXPECT_EQ(reset.desc->oVft, 5 * 8);
    Bstr doc, file;
    DWORD context = 0;
    ASSERT_EQ(base->GetDocumentation(0x60010000, nullptr, doc.Out(), &context, file.Out()), S_OK);
    EXPECT_EQ(doc.Str(), L"The name");
    EXPECT_EQ(context, 510u);
    EXPECT_EQ(file.Str(), L"Base.chm");
    // A null flags pointer is rejected before the index is checked. With a pointer, index 1 is out
    // of range, since IInfoDerived implements one type.
    EXPECT_EQ(derived->GetImplTypeFlags(1, nullptr), E_INVALIDARG);
    INT flags = 0;
    EXPECT_EQ(derived->GetImplTypeFlags(1, &flags), TYPE_E_ELEMENTNOTFOUND);
}

// Itanium C++ ABI: a pointer to a virtual member function holds 1 + its vtable offset.
template <class Member>
std::ptrdiff_t VtableOffset(Member member) {
    // The member pointer is two words: the function part and the this-adjustment. The
    // static_assert stops the copy if the representation has another size.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } rep;
    static_assert(sizeof(member) == sizeof(rep));
    std::memcpy(&rep, &member, sizeof(rep));
    EXPECT_EQ(rep.ptr & 1, 1u) << "not a virtual function";
    // For example, with 8-byte slots, slot 6 is stored as 1 + 48 = 49, and the function returns
    // 48.
    return static_cast<std::ptrdiff_t>(rep.ptr - 1);
}

// The offsets the tables report are those of the generated header's vtable, so a caller
// that invokes through oVft reaches the right method.
TEST(TypeInfo, VtableOffsetsMatchTheGeneratedHeader) {
    ComPtr<ITypeLib> lib = TestLib();
    ComPtr<ITypeInfo> derived = TypeNamed(lib.Get(), L"IInfoDerived");
    HREFTYPE ref = 0;
    ASSERT_EQ(derived->GetRefTypeOfImplType(0, &ref), S_OK);
    ComPtr<ITypeInfo> base = RefInfo(derived.Get(), ref);
    // The first three are base functions 0 to 2; the rest are IInfoDerived's functions 0 to 3.
    const std::vector<std::pair<ITypeInfo*, std::ptrdiff_t>> expected = {
        {base.Get(), VtableOffset(&IInfoDerived::get_Name)},
        {base.Get(), VtableOffset(&IInfoDerived::put_Name)},
        {base.Get(), VtableOffset(&IInfoDerived::Reset)},
        {derived.Get(), VtableOffset(&IInfoDerived::get_Color)},
        {derived.Get(), VtableOffset(&IInfoDerived::put_Color)},
        {derived.Get(), VtableOffset(&IInfoDerived::Read)},
        {derived.Get(), VtableOffset(&IInfoDerived::Swap)},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        // Maps the flat index to the per-interface function index: i for the base, i - 3 for the
        // derived interface.
        FuncDesc f(expected[i].first, static_cast<UINT>(i < 3 ? i : i - 3));
        EXPECT_EQ(f.desc->oVft, expected[i].second) << "function " << i;
    }
}

TEST(TypeInfo, NameLookupsIgnoreCaseAndReachBaseMembers) {
    ComPtr<ITypeLib> lib = TestLib();
    ComPtr<ITypeInfo> derived = TypeNamed(lib.Get(), L"IInfoDerived");
    wchar_t read[] = L"READ", count[] = L"Count", extra[] = L"EXTRA", bogus[] = L"bogus",
            name[] = L"name";
    LPOLESTR names[] = {read, count, extra};
    MEMBERID ids[3] = {};
    // After the method name, each name resolves to its parameter position, so 'Count' gives 0 and
    // 'EXTRA' gives 3.
    ASSERT_EQ(derived->GetIDsOfNames(names, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 0x60020002);
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids[2], 3);
    LPOLESTR withBogus[] = {read, bogus};
    // One unknown name fails the whole call. Known names still receive their ids, and the unknown
    // one receives MEMBERID_NIL.
    EXPECT_EQ(derived->GetIDsOfNames(withBogus, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 0x60020002);
    EXPECT_EQ(ids[1], MEMBERID_NIL);
    LPOLESTR inherited[] = {name};
    // Lookup reaches into the base interface: 'name' resolves to the base library's id for Name.
    ASSERT_EQ(derived->GetIDsOfNames(inherited, 1, ids), S_OK);
    EXPECT_EQ(ids[0], 0x60010000);
    LPOLESTR unknown[] = {bogus};
    EXPECT_EQ(derived->GetIDsOfNames(unknown, 1, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(Names(derived.Get(), 0x60010002), std::vector<std::wstring>{L"Reset"});
    EXPECT_EQ(derived->GetDocumentation(0x12345, nullptr, nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);

    // The library finds types and members, one hit per type, and fixes the case.
    wchar_t buffer[] = L"infoTHING";
    ITypeInfo* found[4] = {};
    MEMBERID memids[4] = {};
    USHORT hits = 4;
    // hits is in/out. It carries the capacity of found and memids in, and the number of matches
    // out. On a match the buffer is rewritten with the stored spelling.
    ASSERT_EQ(lib->FindName(buffer, 0, found, memids, &hits), S_OK);
    ASSERT_EQ(hits, 1);
    EXPECT_STREQ(buffer, L"InfoThing");
    // A hit on a type, not a member, carries MEMBERID_NIL.
    EXPECT_EQ(memids[0], MEMBERID_NIL);
    // FindName hands out a reference for each hit, so the caller releases it.
    found[0]->Release();
    wchar_t color[] = L"color";
    hits = 4;
    // Color has both a get and a put, but it yields one hit because hits are counted per type.
    ASSERT_EQ(lib->FindName(color, 0, found, memids, &hits), S_OK);
    ASSERT_EQ(hits, 1);
    EXPECT_EQ(NameOf(found[0]), L"IInfoDerived");
    EXPECT_EQ(memids[0], 0x60020000);
    found[0]->Release();
    BOOL isName = FALSE;
    wchar_t param[] = L"SAMPLES";
    // IsName also rewrites the buffer in place, here with the parameter's stored case.
    ASSERT_EQ(lib->IsName(param, 0, &isName), S_OK);
    EXPECT_TRUE(isName);
    EXPECT_STREQ(param, L"samples");
    ASSERT_EQ(lib->IsName(bogus, 0, &isName), S_OK);
    EXPECT_FALSE(isName);
}

TEST(TypeInfo, BadArgumentsAndUnsupportedOperations) {
    ComPtr<ITypeLib> lib = TestLib();
    ComPtr<ITypeInfo> info = TypeNamed(lib.Get(), L"IInfoOther");
    EXPECT_EQ(info->GetTypeAttr(nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetFuncDesc(0, nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetNames(7, nullptr, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetIDsOfNames(nullptr, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(info->GetRefTypeInfo(12345, nullptr), E_INVALIDARG);
    ComPtr<ITypeInfo> none;
    EXPECT_EQ(info->GetRefTypeInfo(12345, none.GetAddressOf()), TYPE_E_ELEMENTNOTFOUND);
    EXPECT_EQ(lib->GetLibAttr(nullptr), E_INVALIDARG);
    EXPECT_EQ(lib->FindName(nullptr, 0, nullptr, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(info->Invoke(nullptr, 7, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr),
              E_NOTIMPL);
    // The pointer starts non-null, so the null afterwards shows AddressOfMember cleared it.
    PVOID address = &address;
    EXPECT_EQ(info->AddressOfMember(7, INVOKE_FUNC, &address), TYPE_E_BADMODULEKIND);
    EXPECT_EQ(address, nullptr);
    BSTR mops = SysAllocString(L"x");
    // mops still holds a freed, non-null pointer, so the null afterwards shows GetMops wrote the
    // out-parameter.
    SysFreeString(mops);
    EXPECT_EQ(info->GetMops(7, &mops), S_OK);
    EXPECT_EQ(mops, nullptr);
    // Releasing what this type info did not hand out is ignored, not freed.
    FUNCDESC foreign{};
    info->ReleaseFuncDesc(&foreign);
    info->ReleaseFuncDesc(nullptr);
    info->ReleaseTypeAttr(nullptr);
    // The [lcid] parameter and the explicit id.
    FuncDesc ping(info.Get(), 0);
    EXPECT_EQ(ping.desc->memid, 7);
    // The [lcid] parameter is flagged with both FIN and FLCID.
    EXPECT_EQ(ping.desc->lprgelemdescParam[0].paramdesc.wParamFlags,
              PARAMFLAG_FIN | PARAMFLAG_FLCID);
    // The value of a property put has no name (write-only property: no get to answer).
    FuncDesc level(info.Get(), 1);
    EXPECT_EQ(level.desc->memid, 0x60010001);
    // Level has only a put, so GetNames answers with the method name alone.
    EXPECT_EQ(Names(info.Get(), level.desc->memid), std::vector<std::wstring>{L"Level"});
}

// A type info keeps its library alive; descriptions not released go with the library.
TEST(TypeInfo, LifetimeAndConcurrentUse) {
    ComPtr<ITypeInfo> derived;
    {
        // The library goes out of scope at the block's end; derived must keep working after that.
        ComPtr<ITypeLib> lib = TestLib();
        derived = TypeNamed(lib.Get(), L"IInfoDerived");
    }
    TYPEATTR* leftOver = nullptr;
    ASSERT_EQ(derived->GetTypeAttr(&leftOver), S_OK);
    // leftOver is deliberately not released; per the comment above the test, it goes with the
    // library.
    EXPECT_EQ(leftOver->cFuncs, 4);

    std::vector<std::thread> threads;
    std::vector<std::wstring> bases(4);
    // Four threads run 50 iterations each. Each thread writes only its own bases[t] slot, so the
    // threads share no written state.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // i % 4 cycles through all four functions, so every thread requests and releases
                // each description repeatedly.
                FuncDesc f(derived.Get(), static_cast<UINT>(i % 4));
                HREFTYPE ref = 0;
                derived->GetRefTypeOfImplType(0, &ref);
                ComPtr<ITypeInfo> base;
                if (derived->GetRefTypeInfo(ref, base.GetAddressOf()) == S_OK)
                    bases[t] = NameOf(base.Get());
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    for (const std::wstring& name : bases)
        EXPECT_EQ(name, L"IInfoBase");
}

}  // namespace
