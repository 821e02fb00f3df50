// Reading the thread's error information after a failing call.
//
//   auto error = norvanesa::test::CaptureError(CoCreateInstance(...));
//   EXPECT_EQ(error.hr, CO_E_DLLNOTFOUND);
//   EXPECT_THAT(error.Description(), HasSubstr("No such file"));
#pragma once

#include <string>

#include "platform/com/guid.h"

namespace norvanesa::test {

// The result of a call and the error information it left (taken, so the thread's slot
// is empty afterwards).
struct ErrorReport {
    HRESULT hr = S_OK;
    bool present = false;  // whether there was error information at all
    std::wstring description;
    std::wstring source;
    GUID guid = GUID_NULL;

    // The description as UTF-8, for matchers and messages.
    std::string Description() const;
    std::string Source() const;
};

// Takes the calling thread's error information and pairs it with hr.
ErrorReport CaptureError(HRESULT hr);

}  // namespace norvanesa::test
