// TableTypeLib: the ITypeLib built over one library's constant tables.
//
// The library owns one TableTypeInfo per type; their reference counts are the library's,
// so a client holding any of its type infos keeps the whole library (and the module that
// carries the tables) alive. Libraries it imports are created on first use, from the
// linked tables or with LoadRegTypeLib, and kept until the library goes.
//
// Not implemented, as documented for each method: GetTypeComp (E_NOTIMPL).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/type_descriptions.h"

namespace norvanesa::com {

class TableTypeInfo;

class TableTypeLib final : public ITypeLib {
public:
    // Validates tables and creates the library. keepAlive, when set, is held until the
    // library is destroyed (the handle of the module that carries the tables).
    static HRESULT Create(const TypeLibTables* tables, std::shared_ptr<void> keepAlive,
                          ITypeLib** pptlib);

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // ITypeLib
    UINT GetTypeInfoCount() override;
    HRESULT GetTypeInfo(UINT index, ITypeInfo** ppTInfo) override;
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* pTKind) override;
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo) override;
    HRESULT GetLibAttr(TLIBATTR** ppTLibAttr) override;
    HRESULT GetTypeComp(ITypeComp** ppTComp) override;
    HRESULT GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                             DWORD* pdwHelpContext, BSTR* pBstrHelpFile) override;
    HRESULT IsName(LPOLESTR szNameBuf, ULONG lHashVal, BOOL* pfName) override;
    HRESULT FindName(LPOLESTR szNameBuf, ULONG lHashVal, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                     USHORT* pcFound) override;
    void ReleaseTLibAttr(TLIBATTR* pTLibAttr) override;

    const TypeLibTables& Tables() const noexcept { return *tables_; }
    TableTypeInfo& TypeAt(UINT index) noexcept { return *infos_[index]; }

    // The type that the reference with index ref (an HREFTYPE) names, in this library or
    // an imported one. TYPE_E_ELEMENTNOTFOUND for an unknown reference or a type the
    // imported library does not have; the load error when that library cannot be loaded.
    HRESULT ResolveRef(HREFTYPE ref, ITypeInfo** ppTInfo);

private:
    TableTypeLib(const TypeLibTables* tables, std::shared_ptr<void> keepAlive);
    ~TableTypeLib();
    HRESULT Import(std::uint32_t index, ComPtr<ITypeLib>* out);

    std::shared_ptr<void> keepAlive_;  // first member: released last
    const TypeLibTables* tables_;
    std::atomic<ULONG> refs_{1};
    std::vector<std::unique_ptr<TableTypeInfo>> infos_;
    DescriptionStore store_;
    std::mutex importsMutex_;
    std::vector<ComPtr<ITypeLib>> imports_;
};

// Writes text (null allowed) as a new BSTR into *out when out is not null. False when
// memory runs out.
bool PutBstr(BSTR* out, const OLECHAR* text);

}  // namespace norvanesa::com
