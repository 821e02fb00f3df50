// LoadTypeLib: the type library a module carries, through its NvModuleTypeLibs entry.
#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/com/table_type_lib.h"
#include "platform/com/text.h"

namespace norvanesa::com {
namespace {

// Splits "module.so\N" into the path and the 1-based index N; a path that names an
// existing file is taken whole (index 1).
bool SplitResourceIndex(std::string& path, std::size_t& index) {
    // Without a usable suffix the whole string is the path, and entry 1 is meant.
    index = 1;
    struct stat st {};
    // A string that names an existing file is never split.
    if (::stat(path.c_str(), &st) == 0)
        return true;
    const std::size_t slash = path.rfind('\\');
    // Only one to five characters after the last backslash can be an index. For example,
    // "lib.so\12" gives "lib.so" and 12, while an empty or longer tail leaves the path whole.
    if (slash == std::string::npos || slash + 1 == path.size() || slash + 6 < path.size())
        return true;
    std::size_t n = 0;
    for (std::size_t i = slash + 1; i < path.size(); ++i) {
        if (path[i] < '0' || path[i] > '9')
            return true;
        n = n * 10 + static_cast<std::size_t>(path[i] - '0');
    }
    // A zero index is refused, so libs[index - 1] in LoadTypeLib never wraps.
    if (n == 0)
        return false;
    path.resize(slash);
    index = n;
    return true;
}

}  // namespace
}  // namespace norvanesa::com

HRESULT LoadTypeLib(LPCOLESTR szFile, ITypeLib** pptlib) {
    using namespace norvanesa::com;
    if (pptlib == nullptr || szFile == nullptr)
        return E_INVALIDARG;
    *pptlib = nullptr;
    try {
        std::string path = WideToUtf8(szFile);
        std::size_t index = 1;
        // An embedded NUL would cut the path short at c_str().
        if (path.empty() || path.find('\0') != std::string::npos ||
            !SplitResourceIndex(path, index))
            return TYPE_E_CANTLOADLIBRARY;
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return TYPE_E_CANTLOADLIBRARY;
        // The module is closed on every early return. On success it is moved into
        // TableTypeLib::Create, since the tables are static data of the module.
        std::shared_ptr<void> module(handle, [](void* h) { ::dlclose(h); });
        auto entry = reinterpret_cast<ModuleTypeLibsFn>(::dlsym(handle, kModuleTypeLibsSymbol));
        if (entry == nullptr)
            return TYPE_E_CANTLOADLIBRARY;
        std::size_t count = 0;
        const TypeLibTables* const* libs = entry(&count);
        if (libs == nullptr || index > count || libs[index - 1] == nullptr)
            return TYPE_E_CANTLOADLIBRARY;
        return TableTypeLib::Create(libs[index - 1], std::move(module), pptlib);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
