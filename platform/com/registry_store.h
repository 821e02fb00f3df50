// The registry file on disk: where it lives, a process-wide cache of its contents, and
// transactions that change it safely while other threads and processes do the same.
//
// Location: the environment variable NORVANESA_REGISTRY when set and not empty, else
// /var/lib/norvanesa/registry.reg. The path is looked up again by every operation, so a
// test can switch files by changing the variable. A missing file is an empty registry;
// the file and its folder are created by the first write.
//
// Reads take no lock: the file is only ever replaced whole (written to a temporary file
// in the same folder, flushed, renamed over the old one, folder flushed), so a reader
// sees either the old or the new contents. The parsed contents are cached and read again
// when the file's identity, size or modification time changes.
//
// Writes are read-modify-write transactions under an advisory lock (flock on the file
// "<registry>.lock" beside it), so two processes changing the registry at once both see
// their changes in the result. A malformed file is refused with its path, line and
// column, and no write replaces it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/registry_tree.h"

namespace norvanesa::com {

// Default location of the registry file when NORVANESA_REGISTRY is not set.
inline constexpr const char* kDefaultRegistryPath = "/var/lib/norvanesa/registry.reg";
// Name of the environment variable that overrides it.
inline constexpr const char* kRegistryPathVariable = "NORVANESA_REGISTRY";
// Registry files larger than this are refused as corrupt rather than read into memory.
inline constexpr std::size_t kMaxRegistryFileSize = 64u << 20;

// The outcome of a registry operation: a Win32 error code and, for failures, a message
// that says what went wrong and where (file path, line and column for a malformed file).
struct RegistryStatus {
    LSTATUS code = ERROR_SUCCESS;
    std::string message;

    bool Ok() const { return code == ERROR_SUCCESS; }
    static RegistryStatus Success() { return {}; }
    static RegistryStatus Failure(LSTATUS code, std::string message) {
        return {code, std::move(message)};
    }
};

// The path of the registry file the next operation will use.
std::string RegistryFilePath();

// Hands out the current contents of the registry (shared and read-only), from the cache
// when the file has not changed. Failures: ERROR_BADDB for a malformed or oversized
// file, ERROR_CANTREAD / ERROR_ACCESS_DENIED when it cannot be read.
RegistryStatus ReadRegistry(std::shared_ptr<const RegistryTree>* tree);

// Runs one transaction: takes the registry's write lock, loads the current contents,
// hands a copy to `mutate`, and when `mutate` returns success and changed something,
// writes the copy back atomically; then releases the lock.
//
// `mutate` reports failure by returning a failed status; nothing is written then and that
// status is returned. An exception thrown by `mutate` is caught and reported
// (ERROR_OUTOFMEMORY for std::bad_alloc, ERROR_INVALID_FUNCTION otherwise).
//
// Notes: `mutate` runs with the lock held, so it must not start another transaction (a
// nested call on the same thread fails with ERROR_BUSY instead of deadlocking) and must
// not wait for other threads that write the registry. Calls that read the registry from
// inside `mutate` see the contents before the transaction.
//
// Failures: ERROR_BADDB for a malformed file (left as it is), ERROR_ACCESS_DENIED when the
// folder or file cannot be written, ERROR_CANTWRITE for other write failures.
RegistryStatus UpdateRegistry(const std::function<RegistryStatus(RegistryTree&)>& mutate);

}  // namespace norvanesa::com
