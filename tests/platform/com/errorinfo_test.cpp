#include <gtest/gtest.h>

#include <thread>

#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/errorinfo.h"

using norvanesa::com::Bstr;
using norvanesa::com::ComPtr;
using norvanesa::com::MakeGuid;

namespace {

constexpr GUID kInterface = MakeGuid("47ED5184-A398-11D4-BA58-000064657374");

// The source and description go through const_cast only because the setters take non-const
// LPOLESTR.
ComPtr<IErrorInfo> MakeError(const wchar_t* description) {
    ComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(CreateErrorInfo(create.GetAddressOf()), S_OK);
    create->SetGUID(kInterface);
    create->SetSource(const_cast<LPOLESTR>(L"NorvaneSa.NorvaneSa.4"));
    create->SetDescription(const_cast<LPOLESTR>(description));
    ComPtr<IErrorInfo> info;
    EXPECT_EQ(create.As(&info), S_OK);
    return info;
}

std::wstring TakeDescription() {
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.GetAddressOf()) != S_OK)
        return L"<none>";
    Bstr text;
    info->GetDescription(text.Out());
    return text.Str();
}

TEST(ErrorInfo, GetHandsTheObjectOverAndEmptiesTheSlot) {
    ComPtr<IErrorInfo> made = MakeError(L"first\r");
    ASSERT_EQ(SetErrorInfo(0, made.Get()), S_OK);
    ComPtr<IErrorInfo> got;
    ASSERT_EQ(GetErrorInfo(0, got.GetAddressOf()), S_OK);
    // The slot returns the same object that was stored, not a copy.
    EXPECT_EQ(got.Get(), made.Get());
    GUID guid{};
    got->GetGUID(&guid);
    EXPECT_EQ(guid, kInterface);
    Bstr source;
    got->GetSource(source.Out());
    EXPECT_EQ(source.Str(), L"NorvaneSa.NorvaneSa.4");
    Bstr helpFile;
    got->GetHelpFile(helpFile.Out());
    EXPECT_TRUE(helpFile.IsNull()) << "fields never set read back as null";
    ComPtr<IErrorInfo> again;
    // The first GetErrorInfo took the object, so the slot is now empty: S_FALSE with a null
    // pointer.
    EXPECT_EQ(GetErrorInfo(0, again.GetAddressOf()), S_FALSE);
    EXPECT_EQ(again.Get(), nullptr);
}

TEST(ErrorInfo, SetNullClearsAndReservedMustBeZero) {
    ComPtr<IErrorInfo> made = MakeError(L"stale");
    SetErrorInfo(0, made.Get());
    EXPECT_EQ(SetErrorInfo(0, nullptr), S_OK);
    EXPECT_EQ(TakeDescription(), L"<none>");
    // A nonzero reserved argument is refused, and nothing is stored.
    EXPECT_EQ(SetErrorInfo(1, made.Get()), E_INVALIDARG);
    EXPECT_EQ(TakeDescription(), L"<none>");
}

TEST(ErrorInfo, EachThreadHasItsOwnSlot) {
    // The temporary ComPtr is released at the end of this statement, so the later read only works
    // if the slot holds its own reference.
    SetErrorInfo(0, MakeError(L"main thread").Get());
    std::wstring seenByWorker;
    std::wstring workerOwn;
    std::thread worker([&] {
        seenByWorker = TakeDescription();
        SetErrorInfo(0, MakeError(L"worker").Get());
        workerOwn = TakeDescription();
        // The worker ends with an object still in its slot, and the main thread's check afterwards
        // shows that this does not leak into the main slot.
        SetErrorInfo(0, MakeError(L"left behind at thread exit").Get());
    });
    worker.join();
    EXPECT_EQ(seenByWorker, L"<none>");
    EXPECT_EQ(workerOwn, L"worker");
    EXPECT_EQ(TakeDescription(), L"main thread");
}

}  // namespace
