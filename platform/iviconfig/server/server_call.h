// ServerCall: the frame every method of the configuration server's objects runs in. It
// holds the server's lock, turns the store's errors into result codes with error
// information, and lets no C++ exception escape.
#pragma once

#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/iviconfig/store_error.h"

namespace norvanesa::iviconfig::server {

// The one lock of the configuration server module: every object of every store in the
// process takes it around each method, so objects shared between threads stay whole.
std::recursive_mutex& ServerMutex();

// Makes `hr` the result of a failed call with error information: description `text`,
// source `source` (the class's programmatic identifier) and interface `iid`. Returns hr.
HRESULT ReportFailure(HRESULT hr, std::wstring_view source, REFIID iid, std::string_view text);

// Runs `body` (returning HRESULT) under the server lock. A StoreError becomes its code
// with its text as error information; running out of memory E_OUTOFMEMORY; any other
// exception E_FAIL (or E_UNEXPECTED) with what is known about it.
template <class Body>
HRESULT ServerCall(std::wstring_view source, REFIID iid, Body&& body) noexcept {
    try {
        std::lock_guard lock(ServerMutex());
        return body();
    } catch (const StoreError& error) {
        return ReportFailure(error.Code(), source, iid, error.what());
    } catch (const std::bad_alloc&) {
        return ReportFailure(E_OUTOFMEMORY, source, iid, "Out of memory.");
    } catch (const std::exception& error) {
        return ReportFailure(E_FAIL, source, iid, error.what());
    } catch (...) {
        return ReportFailure(E_UNEXPECTED, source, iid, "An unexpected error occurred.");
    }
}

// Throws StoreError(E_POINTER) naming the method and parameter when `pointer` is null.
inline void RequireOut(const void* pointer, const char* method, const char* parameter) {
    if (pointer == nullptr)
        throw StoreError(E_POINTER, std::string("The parameter ") + parameter + " of " + method +
                                        " is a null pointer.");
}

}  // namespace norvanesa::iviconfig::server
