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
#include "platform/com/typeinfo.h"

namespace {

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;
using norvanesa::com::GuidToWString;
using norvanesa::com::ParseGuid;

// The marshaler Win32 names for Automation interfaces.
constexpr const wchar_t kOleAutomationProxy[] = L"{00020424-0000-0000-C000-000000000046}";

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

std::wstring Hex(unsigned value) {
    wchar_t buffer[16];
    std::swprintf(buffer, std::size(buffer), L"%x", value);
    return buffer;
}

std::wstring VersionName(WORD major, WORD minor) {
    return Hex(major) + L"." + Hex(minor);
}

std::wstring TypeLibKeyPath(REFGUID libid) {
    return L"TypeLib\\" + GuidToWString(libid);
}

// Parses "<hex>.<hex>" as written by RegisterTypeLib.
std::optional<std::pair<unsigned, unsigned>> ParseVersion(const std::wstring& name) {
    const std::size_t dot = name.find(L'.');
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
        unsigned& part = parts[i < dot ? 0 : 1];
        part = part * 16 + digit;
    }
    return std::make_pair(parts[0], parts[1]);
}

LSTATUS SetString(HKEY key, LPCWSTR name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// The string value `name` of root\path, or nothing when it is missing or not a string.
std::optional<std::wstring> QueryString(HKEY root, const std::wstring& path, LPCWSTR name) {
    Key key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, key.Out()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        type != REG_SZ)
        return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key.Get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &size) != ERROR_SUCCESS)
        return std::nullopt;
    text.resize(std::wcslen(text.c_str()));
    return text;
}

std::vector<std::wstring> SubkeyNames(HKEY root, const std::wstring& path) {
    std::vector<std::wstring> names;
    Key key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.Out()) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = std::size(name);
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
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
        if (FAILED(lib->GetTypeInfoType(i, &kind)) ||
            (kind != TKIND_INTERFACE && kind != TKIND_DISPATCH))
            continue;
        ComPtr<ITypeInfo> info;
        TYPEATTR* attr = nullptr;
        if (FAILED(lib->GetTypeInfo(i, info.GetAddressOf())) || FAILED(info->GetTypeAttr(&attr)))
            continue;
        const GUID iid = attr->guid;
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

LSTATUS WriteInterfaceKey(REFGUID iid, const std::wstring& name, const std::wstring& libid,
                          const std::wstring& version) {
    const std::wstring path = L"Interface\\" + GuidToWString(iid);
    Key key;
    LSTATUS st =
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
    if (st != ERROR_SUCCESS)
        return st;
    if ((st = SetString(key.Get(), nullptr, name)) != ERROR_SUCCESS)
        return st;
    for (const wchar_t* sub : {L"ProxyStubClsid", L"ProxyStubClsid32", L"TypeLib"}) {
        Key subkey;
        st = RegCreateKeyExW(key.Get(), sub, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                             nullptr, subkey.Out(), nullptr);
        if (st != ERROR_SUCCESS)
            return st;
        const bool isTypeLib = std::wcscmp(sub, L"TypeLib") == 0;
        st = SetString(subkey.Get(), nullptr, isTypeLib ? libid : kOleAutomationProxy);
        if (st == ERROR_SUCCESS && isTypeLib)
            st = SetString(subkey.Get(), L"Version", version);
        if (st != ERROR_SUCCESS)
            return st;
    }
    return ERROR_SUCCESS;
}

HRESULT ToRegistryResult(LSTATUS st) {
    return st == ERROR_SUCCESS ? S_OK : TYPE_E_REGISTRYACCESS;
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
        for (LCID candidate : {lcid, lcid & 0x3FFu, LCID{0}}) {
            path = QueryString(HKEY_CLASSES_ROOT, versionKey + L"\\" + Hex(candidate) + L"\\win64",
                               nullptr);
            if (path)
                break;
        }
        if (!path)
            return TYPE_E_LIBNOTREGISTERED;
        ComPtr<ITypeLib> lib;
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
    if (ptlib == nullptr || szFullPath == nullptr)
        return E_INVALIDARG;
    try {
        TLIBATTR* attr = nullptr;
        HRESULT hr = ptlib->GetLibAttr(&attr);
        if (FAILED(hr))
            return hr;
        const TLIBATTR la = *attr;
        ptlib->ReleaseTLibAttr(attr);
        Bstr name, doc;
        ptlib->GetDocumentation(-1, name.Out(), doc.Out(), nullptr, nullptr);

        const std::wstring libid = GuidToWString(la.guid);
        const std::wstring version = VersionName(la.wMajorVerNum, la.wMinorVerNum);
        const std::wstring versionKey = TypeLibKeyPath(la.guid) + L"\\" + version;
        Key key;
        LSTATUS st =
            RegCreateKeyExW(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
        if (st != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        st = SetString(key.Get(), nullptr, doc.Length() ? doc.Str() : name.Str());
        if (st == ERROR_SUCCESS)
            st = [&] {
                Key flags;
                LSTATUS s =
                    RegCreateKeyExW(key.Get(), L"FLAGS", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, flags.Out(), nullptr);
                return s == ERROR_SUCCESS
                           ? SetString(flags.Get(), nullptr, std::to_wstring(la.wLibFlags))
                           : s;
            }();
        if (st == ERROR_SUCCESS)
            st = [&] {
                Key helpDir;
                DWORD disposition = 0;
                LSTATUS s =
                    RegCreateKeyExW(key.Get(), L"HELPDIR", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, helpDir.Out(), &disposition);
                if (s != ERROR_SUCCESS)
                    return s;
                if (szHelpDir != nullptr)
                    return SetString(helpDir.Get(), nullptr, szHelpDir);
                // A new key without a help folder gets the module's folder; an existing
                // one is left as it is.
                const std::wstring path = szFullPath;
                const std::size_t slash = path.rfind(L'/');
                if (disposition == REG_CREATED_NEW_KEY && slash != std::wstring::npos)
                    return SetString(helpDir.Get(), nullptr, path.substr(0, slash + 1));
                return LSTATUS{ERROR_SUCCESS};
            }();
        if (st == ERROR_SUCCESS)
            st = [&] {
                Key module;
                const std::wstring sub = Hex(la.lcid) + L"\\win64";
                LSTATUS s =
                    RegCreateKeyExW(key.Get(), sub.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, module.Out(), nullptr);
                return s == ERROR_SUCCESS ? SetString(module.Get(), nullptr, szFullPath) : s;
            }();
        if (st != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        ForEachAutomationInterface(ptlib, [&](REFGUID iid, const std::wstring& interfaceName) {
            if (st == ERROR_SUCCESS)
                st = WriteInterfaceKey(iid, interfaceName, libid, version);
        });
        return ToRegistryResult(st);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid,
                          SYSKIND syskind) {
    if (syskind != SYS_WIN64)
        return E_INVALIDARG;
    try {
        const std::wstring libKey = TypeLibKeyPath(libID);
        const std::wstring version = VersionName(wVerMajor, wVerMinor);
        const std::wstring versionKey = libKey + L"\\" + version;
        const std::wstring lcidKey = versionKey + L"\\" + Hex(lcid);
        std::optional<std::wstring> path =
            QueryString(HKEY_CLASSES_ROOT, lcidKey + L"\\win64", nullptr);
        if (!path)
            return TYPE_E_LIBNOTREGISTERED;

        // Interface keys: only those that still name this library and version.
        LSTATUS st = ERROR_SUCCESS;
        ComPtr<ITypeLib> lib;
        if (SUCCEEDED(LoadTypeLib(path->c_str(), lib.GetAddressOf()))) {
            const std::wstring libid = GuidToWString(libID);
            ForEachAutomationInterface(lib.Get(), [&](REFGUID iid, const std::wstring&) {
                const std::wstring key = L"Interface\\" + GuidToWString(iid);
                auto owner = QueryString(HKEY_CLASSES_ROOT, key + L"\\TypeLib", nullptr);
                auto ownerVersion = QueryString(HKEY_CLASSES_ROOT, key + L"\\TypeLib", L"Version");
                if (!owner || ParseGuid(*owner) != std::optional<GUID>(libID) ||
                    ownerVersion != version)
                    return;
                LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
                if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND && st == ERROR_SUCCESS)
                    st = s;
            });
        }
        if (st != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;

        st = RegDeleteTreeW(HKEY_CLASSES_ROOT, (lcidKey + L"\\win64").c_str());
        if (st == ERROR_SUCCESS && SubkeyNames(HKEY_CLASSES_ROOT, lcidKey).empty())
            st = RegDeleteTreeW(HKEY_CLASSES_ROOT, lcidKey.c_str());
        if (st != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        // The version goes when no locale is left under it, the library when no version is.
        bool localesLeft = false;
        for (const std::wstring& name : SubkeyNames(HKEY_CLASSES_ROOT, versionKey)) {
            if (name != L"FLAGS" && name != L"HELPDIR")
                localesLeft = true;
        }
        if (!localesLeft && RegDeleteTreeW(HKEY_CLASSES_ROOT, versionKey.c_str()) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        if (SubkeyNames(HKEY_CLASSES_ROOT, libKey).empty() &&
            RegDeleteTreeW(HKEY_CLASSES_ROOT, libKey.c_str()) != ERROR_SUCCESS)
            return TYPE_E_REGISTRYACCESS;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
