// Type libraries in the registry: LoadRegTypeLib, RegisterTypeLib, UnRegisterTypeLib.
//
//   HKCR\TypeLib\{libid}\<major>.<minor>          (default) = help string or name
//       FLAGS, HELPDIR, <lcid>\win64 = module path
//   HKCR\Interface\{iid}                          (default) = name
//       ProxyStubClsid, ProxyStubClsid32, TypeLib (default) = {libid}, Version
// Versions and locales are written in lower-case hexadecimal, as Win32 does.
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/registry.h"
#include "platform/com/registry_store.h"
#include "platform/com/typeinfo.h"

namespace {

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;
using norvanesa::com::GuidToWString;
using norvanesa::com::ParseGuid;
using norvanesa::com::RegistryKey;
using norvanesa::com::RegistryRoot;
using norvanesa::com::RegistryStatus;
using norvanesa::com::RegistryTree;
using norvanesa::com::UpdateRegistry;

// The marshaler Win32 names for Automation interfaces.
constexpr const wchar_t kOleAutomationProxy[] = L"{00020424-0000-0000-C000-000000000046}";

// Owns one HKEY filled through Out() by RegOpenKeyExW and closes it on destruction. Copying is
// deleted so the same handle cannot be closed twice.
class Key {
public:
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() {
        if (h_ != nullptr)
            RegCloseKey(h_);
    }
    HKEY Get() const { return h_; }
    PHKEY Out() { return &h_; }

private:
    HKEY h_ = nullptr;
};

// Formats the value as lower-case hexadecimal without a prefix, so 1033 becomes "409". Sixteen
// characters hold any 32-bit value.
std::wstring Hex(unsigned value) {
    wchar_t buffer[16];
    std::swprintf(buffer, std::size(buffer), L"%x", value);
    return buffer;
}

// Builds the version key name, for example 2 and 10 become "2.a". ParseVersion reads this form
// back.
std::wstring VersionName(WORD major, WORD minor) {
    return Hex(major) + L"." + Hex(minor);
}

// This path is relative to HKEY_CLASSES_ROOT or the ClassesRoot tree.
std::wstring TypeLibKeyPath(REFGUID libid) {
    return L"TypeLib\\" + GuidToWString(libid);
}

// Parses "<hex>.<hex>" as written by RegisterTypeLib.
std::optional<std::pair<unsigned, unsigned>> ParseVersion(const std::wstring& name) {
    const std::size_t dot = name.find(L'.');
    // A missing, leading or trailing dot is refused, and so is a side with more than four digits,
    // so each part fits a WORD. A second dot fails later as a non-hex character.
    if (dot == std::wstring::npos || dot == 0 || dot + 1 == name.size() || dot > 4 ||
        name.size() - dot - 1 > 4)
        return std::nullopt;
    unsigned parts[2] = {0, 0};
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (i == dot)
            continue;
        const wchar_t c = name[i];
        unsigned digit;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<unsigned>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<unsigned>(c - L'a' + 10);
        else if (c >= L'A' && c <= L'F')
            digit = static_cast<unsigned>(c - L'A' + 10);
        else
            return std::nullopt;
        // Digits before the dot build the major number and digits after it build the minor number.
        // Upper-case hex is accepted even though RegisterTypeLib writes lower case.
        unsigned& part = parts[i < dot ? 0 : 1];
        part = part * 16 + digit;
    }
    return std::make_pair(parts[0], parts[1]);
}

// The string value `name` of root\path, or nothing when it is missing or not a string.
std::optional<std::wstring> QueryString(HKEY root, const std::wstring& path, LPCWSTR name) {
    Key key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    // The first query reads only the type and the size in bytes.
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    // One extra character leaves room for a terminator when the stored data has none.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Cuts at the first NUL, dropping the stored terminator and the spare character.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path) {
    std::vector<std::wstring> names;
    Key key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.Out()) != ERROR_SUCCESS)
        return names;
    // Enumeration stops at the first index RegEnumKeyExW does not return successfully, normally
    // the end of the list. A missing key yields an empty list.
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = std::size(name);
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // On success, length counts the characters without the terminator.
        names.emplace_back(name, length);
    }
    return names;
}

// The interfaces RegisterTypeLib writes keys for: Automation-compatible ones.
template <class Visit>
void ForEachAutomationInterface(ITypeLib* lib, Visit&& visit) {
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        TYPEKIND kind{};
        // Only interface and dispatch types can get Interface keys. A failed type query skips that
        // entry rather than ending the walk.
        if (FAILED(lib->GetTypeInfoType(i, &kind)) ||
            (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH))
            continue;
        ComPtr<ITypeInfo> info;
        TYPEATTR* attr = nullptr;
        if (FAILED(lib->GetTypeInfo(i, info.GetAddressOf())) || FAILED(info->GetTypeAttr(&attr)))
            continue;
        // The GUID is copied before the attributes are released at 209.
        const GUID iid = attr->guid;
        // Dispatch interfaces always qualify; plain interfaces qualify only when flagged
        // oleautomation or dual.
        const bool automation = kind == TKIND_DISPATCH ||
                                (attr->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL));
        info->ReleaseTypeAttr(attr);
        if (!automation)
            continue;
        Bstr name;
        info->GetDocumentation(MEMBERID_NIL, name.Out(), nullptr, nullptr, nullptr);
        visit(iid, name.Str());
    }
}

struct AutomationInterface {
    GUID iid;
    std::wstring name;
};

// The list is gathered before UpdateRegistry in both RegisterTypeLib and UnRegisterTypeLib, so the
// transaction only writes data it already holds.
std::vector<AutomationInterface> AutomationInterfaces(ITypeLib* lib) {
    std::vector<AutomationInterface> found;
    ForEachAutomationInterface(lib, [&](REFGUID iid, const std::wstring& name) {
        found.push_back({iid, name});
    });
    return found;
}

// Fails the transaction when a key or value could not be written (an invalid name).
RegistryStatus Written(bool ok) {
    // Every failure carries ERROR_INVALID_PARAMETER and the same text; callers tell nothing more.
    return ok ? RegistryStatus::Success()
              : RegistryStatus::Failure(ERROR_INVALID_PARAMETER, "invalid registry name or value");
}

RegistryStatus WriteInterfaceKey(RegistryKey& classes, const AutomationInterface& entry,
                                 const std::wstring& libid, const std::wstring& version) {
    // Writes the Interface\{iid} layout described above. The first step that fails ends the write
    // and fails the transaction.
    RegistryKey* key = classes.CreatePath(L"Interface\\" + GuidToWString(entry.iid));
    if (key == nullptr || !key->SetString(L"", entry.name))
        return Written(false);
    // Both proxy subkeys name the Automation marshaler.
    for (const wchar_t* proxy : {L"ProxyStubClsid", L"ProxyStubClsid32"}) {
        RegistryKey* sub = key->CreateSubkey(proxy);
        if (sub == nullptr || !sub->SetString(L"", kOleAutomationProxy))
            return Written(false);
    }
    RegistryKey* typeLib = key->CreateSubkey(L"TypeLib");
    // The TypeLib default value and Version record which library and version own the interface.
    // UnRegisterTypeLib deletes the key only while both still match.
    return Written(typeLib != nullptr && typeLib->SetString(L"", libid) &&
                   typeLib->SetString(L"Version", version));
}

HRESULT ToRegistryResult(const RegistryStatus& st) {
    // Any registry failure, whatever its cause, becomes TYPE_E_REGISTRYACCESS.
    return st.Ok() ? S_OK : TYPE_E_REGISTRYACCESS;
}

}  // namespace

HRESULT LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                       ITypeLib** pptlib) {
    if (pptlib == nullptr)
        return E_INVALIDARG;
    *pptlib = nullptr;
    try {
        const std::wstring libKey = TypeLibKeyPath(rguid);
        std::optional<unsigned> best;
        // Picks the highest minor version at or above the request under the same major. For
        // example, a request for 1.2 with "1.0", "1.3", "1.a" and "2.5" registered picks 0xa, and
        // names that do not parse are ignored.
        for (const std::wstring& name : SubkeyNames(HKEY_CLASSES_ROOT, libKey)) {
            auto version = ParseVersion(name);
            if (version && version->first == wVerMajor && version->second >= wVerMinor &&
                (!best || version->second > *best))
                best = version->second;
        }
        if (!best)
            return TYPE_E_LIBNOTREGISTERED;
        const std::wstring versionKey =
            libKey + L"\\" + VersionName(wVerMajor, static_cast<WORD>(*best));
        std::optional<std::wstring> path;
        // Tries the exact locale, then its low ten bits, then locale 0. For example, 0x409 tries
        // the subkeys "409", "9" and "0" in turn.
        for (LCID candidate : {lcid, lcid & 0x3FFu, LCID{0}}) {
            path = QueryString(HKEY_CLASSES_ROOT, versionKey + L"\\" + Hex(candidate) + L"\\win64",
                               nullptr);
            if (path)
                break;
        }
        if (!path)
            return TYPE_E_LIBNOTREGISTERED;
        ComPtr<ITypeLib> lib;
        // The registered path may carry a "\N" suffix, which LoadTypeLib resolves to entry N of
        // the module.
        HRESULT hr = LoadTypeLib(path->c_str(), lib.GetAddressOf());
        if (FAILED(hr))
            return hr;
        // A registration that points at a module carrying another library is broken;
        // handing out that other library would mislead the caller.
        TLIBATTR* attr = nullptr;
        if (FAILED(lib->GetLibAttr(&attr)))
            return E_OUTOFMEMORY;
        const bool same = attr->guid == rguid;
        lib->ReleaseTLibAttr(attr);
        if (!same)
            return TYPE_E_CANTLOADLIBRARY;
        *pptlib = lib.Detach();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT RegisterTypeLib(ITypeLib* ptlib, LPCOLESTR szFullPath, LPCOLESTR szHelpDir) {
    // szHelpDir may be null; the library and the module path may not.
    if (ptlib == nullptr || szFullPath == nullptr)
        return E_INVALIDARG;
    try {
        TLIBATTR* attr = nullptr;
        HRESULT hr = ptlib->GetLibAttr(&attr);
        if (FAILED(hr))
            return hr;
        // The attributes are copied so they can be released at once and still be used inside the
        // transaction.
        const TLIBATTR la = *attr;
        ptlib->ReleaseTLibAttr(attr);
        Bstr name, doc;
        // Index -1 asks for the documentation of the library itself. A failure leaves name and doc
        // empty and is not reported.
        ptlib->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr);
        // The help string is preferred, and the name is used when the help string is empty.
        const std::wstring title = doc.Length() ? doc.Str() : name.Str();
        const std::wstring modulePath = szFullPath;
        const std::vector<AutomationInterface> interfaces = AutomationInterfaces(ptlib);

        const std::wstring libid = GuidToWString(la.guid);
        const std::wstring version = VersionName(la.wMajorVerNum, la.wMinorVerNum);
        // For example, version 1.10 of {libid} becomes TypeLib\{libid}\1.a.
        const std::wstring versionKey = TypeLibKeyPath(la.guid) + L"\\" + version;
        // One transaction for the whole library, so registration costs one write of the
        // registry file however many interfaces the library holds.
        const RegistryStatus st = UpdateRegistry([&](RegistryTree& tree) {
            RegistryKey& classes = tree.Root(RegistryRoot::ClassesRoot);
            RegistryKey* key = classes.CreatePath(versionKey);
            if (key == nullptr || !key->SetString(L"", title))
                return Written(false);
            RegistryKey* flags = key->CreateSubkey(L"FLAGS");
            // The flags are written in decimal, unlike the versions and locales.
            if (flags == nullptr || !flags->SetString(L"", std::to_wstring(la.wLibFlags)))
                return Written(false);
            bool helpDirCreated = false;
            // helpDirCreated tells whether HELPDIR was newly made, which decides the fallback at
            // 345.
            RegistryKey* helpDir = key->CreateSubkey(L"HELPDIR", &helpDirCreated);
            if (helpDir == nullptr)
                return Written(false);
            if (szHelpDir != nullptr) {
                if (!helpDir->SetString(L"", szHelpDir))
                    return Written(false);
            } else {
                // A new key without a help folder gets the module's folder; an existing
                // one is left as it is.
                const std::size_t slash = modulePath.rfind(L'/');
                // The folder keeps its trailing slash, so "/opt/x/lib.so" gives "/opt/x/". A
                // module path without '/' leaves HELPDIR unset.
                if (helpDirCreated && slash != std::wstring::npos &&
                    !helpDir->SetString(L"", modulePath.substr(0, slash + 1)))
                    return Written(false);
            }
            // The module path goes under the library's locale, for example locale 0 gives
            // "0\win64".
            RegistryKey* module = key->CreatePath(Hex(la.lcid) + L"\\win64");
            if (module == nullptr || !module->SetString(L"", modulePath))
                return Written(false);
            for (const AutomationInterface& entry : interfaces) {
                // The first interface that cannot be written ends the transaction with its failure
                // status.
                RegistryStatus written = WriteInterfaceKey(classes, entry, libid, version);
                if (!written.Ok())
                    return written;
            }
            return RegistryStatus::Success();
        });
        return ToRegistryResult(st);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
    // Only SYS_WIN64 is accepted, since RegisterTypeLib writes only win64 entries.
    if (syskind != SYS_WIN64)
        return E_INVALIDARG;
    try {
        const std::wstring libKey = TypeLibKeyPath(libID);
        const std::wstring version = VersionName(wVerMajor, wVerMinor);
        const std::wstring versionKey = libKey + L"\\" + version;
        const std::wstring lcidKey = versionKey + L"\\" + Hex(lcid);
        // Unregistering is keyed on the exact version and locale given, with none of the fallback
        // LoadRegTypeLib uses.
        std::optional<std::wstring> path =
            QueryString(HKEY_CLASSES_ROOT, lcidKey + L"\\win64", nullptr);
        if (!path)
            return TYPE_E_LIBNOTREGISTERED;
        std::vector<AutomationInterface> interfaces;
        ComPtr<ITypeLib> lib;
        // When the module no longer loads, the list stays empty, so no Interface keys are removed
        // while the TypeLib keys still are.
        if (SUCCEEDED(LoadTypeLib(path->c_str(), lib.GetAddressOf())))
            interfaces = AutomationInterfaces(lib.Get());
        // The library is released before the transaction begins.
        lib.Reset();

        const std::wstring libid = GuidToWString(libID);
        const RegistryStatus st = UpdateRegistry([&](RegistryTree& tree) {
            RegistryKey& classes = tree.Root(RegistryRoot::ClassesRoot);
            // Interface keys: only those that still name this library and version; the
            // others now belong to another library or version.
            for (const AutomationInterface& entry : interfaces) {
                RegistryKey* interfacesKey = classes.FindSubkey(L"Interface");
                const std::wstring name = GuidToWString(entry.iid);
                RegistryKey* key = interfacesKey ? interfacesKey->FindSubkey(name) : nullptr;
                const RegistryKey* typeLib = key ? key->FindSubkey(L"TypeLib") : nullptr;
                const std::wstring* owner = typeLib ? typeLib->FindString(L"") : nullptr;
                const std::wstring* ownerVersion =
                    typeLib ? typeLib->FindString(L"Version") : nullptr;
                // The GUID is compared after parsing, so an owner string that does not parse never
                // matches. The version is compared as text, so it must match the lower-case form
                // RegisterTypeLib wrote.
                if (owner == nullptr || ParseGuid(*owner) != std::optional<GUID>(libID) ||
                    ownerVersion == nullptr || *ownerVersion != version)
                    continue;
                interfacesKey->DeleteSubkey(name);
            }
            RegistryKey* versionNode = classes.FindPath(versionKey);
            RegistryKey* lcidNode = classes.FindPath(lcidKey);
            if (lcidNode != nullptr) {
                // Only the win64 entry is removed. The locale key goes only when nothing else is
                // left under it.
                lcidNode->DeleteSubkey(L"win64");
                if (lcidNode->Subkeys().empty() && versionNode != nullptr)
                    versionNode->DeleteSubkey(Hex(lcid));
            }
            // The version goes when no locale is left under it, the library when no
            // version is.
            if (versionNode != nullptr) {
                bool localesLeft = false;
                // FLAGS and HELPDIR are not locales; any other subkey keeps the version alive.
                for (const RegistryKey& sub : versionNode->Subkeys()) {
                    if (sub.Name() != L"FLAGS" && sub.Name() != L"HELPDIR")
                        localesLeft = true;
                }
                RegistryKey* libNode = classes.FindPath(libKey);
                if (!localesLeft && libNode != nullptr)
                    libNode->DeleteSubkey(version);
            }
            RegistryKey* typeLibs = classes.FindSubkey(L"TypeLib");
            // The library key is looked up again because the steps above may have emptied it.
            RegistryKey* libNode = classes.FindPath(libKey);
            if (typeLibs != nullptr && libNode != nullptr && libNode->Subkeys().empty())
                typeLibs->DeleteSubkey(libid);
            // Succeeds even when some of these keys were already gone.
            return RegistryStatus::Success();
        });
        return ToRegistryResult(st);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
