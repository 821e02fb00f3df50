// Two processes writing the registry at the same time lose nothing: every write is a
// read-modify-write under the file lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/com/registry.h"
#include "platform/com/registry_file.h"
#include "platform/com/text.h"
#include "tests/support/temp_registry.h"

using norvanesa::test::RegistryTest;

namespace {

// Each writer creates this many keys, and ExpectAllKeys counts the same number per writer, so both
// sides always agree on how many keys to expect.
constexpr int kKeysPerWriter = 25;

// Creates kKeysPerWriter keys, each with a value naming its writer. Returns the number of
// calls that failed.
int WriteKeys(const std::wstring& writer) {
    int failures = 0;
    for (int i = 0; i < kKeysPerWriter; ++i) {
        // Every writer works under its own "Concurrent\<writer>" branch, so no two writers touch
        // the same key and any missing key means a write was lost, not overwritten by another
        // writer.
        const std::wstring path = L"Concurrent\\" + writer + L"\\Key" + std::to_wstring(i);
        HKEY key;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS) {
            ++failures;
            continue;
        }
        // Storing the loop counter lets the check confirm that each key holds its own value. For
        // example, Key7 must read back 7.
        const DWORD value = static_cast<DWORD>(i);
        if (RegSetValueExW(key, L"Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value) != ERROR_SUCCESS)
            ++failures;
        // The key is closed even when the value write failed; that failure has already been
        // counted once.
        RegCloseKey(key);
    }
    return failures;
}

// Parses the file text on its own rather than going through the API, so it checks what actually
// reached the file. ASSERT_TRUE in a void helper returns early if the parse fails.
void ExpectAllKeys(const std::string& fileText, const std::vector<std::wstring>& writers) {
    norvanesa::com::RegistryTree tree;
    norvanesa::com::RegistryFileError error;
    ASSERT_TRUE(norvanesa::com::ParseRegistryFile(fileText, &tree, &error)) << error.message;
    const auto& root = tree.Root(norvanesa::com::RegistryRoot::ClassesRoot);
    for (const std::wstring& writer : writers) {
        int found = 0;
        for (int i = 0; i < kKeysPerWriter; ++i) {
            const auto* key =
                root.FindPath(L"Concurrent\\" + writer + L"\\Key" + std::to_wstring(i));
            // A key counts only if it exists, has an Index value, and that value equals its
            // position. The null checks come first because FindValue can return null.
            if (key != nullptr && key->FindValue(L"Index") != nullptr &&
                key->FindValue(L"Index")->number == static_cast<DWORD>(i))
                ++found;
        }
        EXPECT_EQ(found, kKeysPerWriter) << "keys of writer " << norvanesa::com::WideToUtf8(writer);
    }
}

// One child is forked per writer, so both write at the same time. The parent reads the file only
// after every child has been waited for.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    const std::vector<std::wstring> writers = {L"First", L"Second"};
    std::vector<pid_t> children;
    for (const std::wstring& writer : writers) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            ::_exit(WriteKeys(writer) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a child's registry calls failed";
    }
    ExpectAllKeys(registry_.ReadText(), writers);
}

TEST_F(RegistryTest, ThreadsWritingAtOnceLoseNothing) {
    const std::vector<std::wstring> writers = {L"T1", L"T2", L"T3"};
    // Each thread writes only its own slot, so the vector needs no lock. The threads are joined
    // before the slots are read.
    std::vector<int> failures(writers.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < writers.size(); ++i)
        threads.emplace_back([&, i] { failures[i] = WriteKeys(writers[i]); });
    for (auto& thread : threads)
        thread.join();
    for (int count : failures)
        EXPECT_EQ(count, 0);
    ExpectAllKeys(registry_.ReadText(), writers);
}

}  // namespace
