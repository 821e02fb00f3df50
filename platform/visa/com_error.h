// Turning a failure into the result of an interface method: the thread's error information
// gets a description a person can act on (source "VISA", the interface's identifier), and
// the method returns the code. Guarded() runs a method body so that no C++ exception
// leaves an interface method.
#pragma once

#include <exception>
#include <new>
#include <string_view>

#include "platform/com/guid.h"
#include "platform/visa/status.h"

namespace norvanesa::visa {

// Sets the thread's error information from `status` (which must be a failure) and returns
// its code.
HRESULT ReportFailure(const Status& status, REFIID iid);

// Sets the thread's error information with `description` (UTF-8) and returns `code`.
HRESULT ReportFailure(HRESULT code, std::string_view description, REFIID iid);

// Runs `body` (returning HRESULT) and turns an escaping exception into a failure with
// error information: E_OUTOFMEMORY for bad_alloc, E_FAIL otherwise.
template <class Body>
HRESULT Guarded(REFIID iid, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ReportFailure(E_OUTOFMEMORY, "Out of memory.", iid);
    } catch (const std::exception& e) {
        return ReportFailure(E_FAIL, e.what(), iid);
    } catch (...) {
        return ReportFailure(E_FAIL, "Unexpected internal failure.", iid);
    }
}

}  // namespace norvanesa::visa
