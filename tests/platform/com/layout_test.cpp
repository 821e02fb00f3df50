// The runtime's types keep their Win32 sizes where clients and generated code rely on
// them: IDL `long` is 32 bits, BSTR lengths are 32-bit counts, VARIANT is a 16-bit tag
// plus an 8-byte value.
#include <cstddef>

#include "platform/com/com.h"

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(SHORT) == 2 && sizeof(VARIANT_BOOL) == 2 && sizeof(VARTYPE) == 2);
static_assert(sizeof(HRESULT) == 4 && sizeof(GUID) == 16 && sizeof(CY) == 8);
static_assert(offsetof(VARIANT, lVal) == 8 && sizeof(VARIANT) == 16);
static_assert(sizeof(OLECHAR) == sizeof(wchar_t));
static_assert(FAILED(E_FAIL) && SUCCEEDED(S_FALSE) && !FAILED(S_OK));
static_assert(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) == static_cast<HRESULT>(0x80070002u));
