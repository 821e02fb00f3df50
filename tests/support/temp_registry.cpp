/*
 * Gives a test a private registry file by creating a temporary folder and pointing the registry
 * path variable at a file inside it, undoing both on destruction.
 */
#include "tests/support/temp_registry.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/com/registry_store.h"

namespace norvanesa::test {

TempRegistry::TempRegistry() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string pattern = (base / "norvanesa-registry-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the created folder's name.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot create a temporary folder under " + base.string());
    folder_ = pattern;
    path_ = folder_ + "/registry.reg";
    if (const char* old = std::getenv(com::kRegistryPathVariable))
        previous_ = old;
    ::setenv(com::kRegistryPathVariable, path_.c_str(), 1);
}

TempRegistry::~TempRegistry() {
    // Restoring and unsetting are kept apart so that a variable that was unset does not come back
    // as an empty string.
    if (previous_)
        ::setenv(com::kRegistryPathVariable, previous_->c_str(), 1);
    else
        ::unsetenv(com::kRegistryPathVariable);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

std::string TempRegistry::ReadText() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void TempRegistry::WriteText(const std::string& text) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open also leaves the stream failed, so this one check covers both open and write
    // errors.
    if (!out.flush())
        throw std::runtime_error("cannot write " + path_);
}

}  // namespace norvanesa::test
