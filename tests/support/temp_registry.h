// A registry of its own for each test: a temporary folder with the registry file, named
// by NORVANESA_REGISTRY while the object lives.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace norvanesa::test {

// Creates a fresh temporary folder, points NORVANESA_REGISTRY at "registry.reg" inside it
// (the file itself does not exist yet: an empty registry), and on destruction restores
// the variable's previous value and removes the folder with everything in it.
// Create and destroy it while no other thread of the test uses the registry: the
// environment is process-wide.
class TempRegistry {
public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;

    // The temporary folder and the registry file's path in it.
    const std::string& Folder() const { return folder_; }
    const std::string& Path() const { return path_; }

    // The registry file's text ("" when it does not exist yet).
    std::string ReadText() const;
    // Replaces the registry file's text (for tests that hand-edit the file).
    void WriteText(const std::string& text) const;

private:
    std::string folder_;
    std::string path_;
    std::optional<std::string> previous_;
};

// Test fixture with a TempRegistry per test.
class RegistryTest : public ::testing::Test {
protected:
    TempRegistry registry_;
};

}  // namespace norvanesa::test
