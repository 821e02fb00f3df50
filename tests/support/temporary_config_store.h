// TemporaryConfigStore: a configuration store file of the test's own, in a fresh temporary
// folder, made the master store of the process for the fixture's lifetime.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/iviconfig/config_store.h"

namespace norvanesa::test {

class TemporaryConfigStore {
public:
    // Creates the folder and points NORVANESA_IVI_CONFIG_STORE at
    // <folder>/IviConfigurationStore.xml. The file itself is created by the first Edit.
    TemporaryConfigStore();
    // Restores the variable's previous value and removes the folder.
    ~TemporaryConfigStore();
    TemporaryConfigStore(const TemporaryConfigStore&) = delete;
    TemporaryConfigStore& operator=(const TemporaryConfigStore&) = delete;

    const std::filesystem::path& Path() const noexcept { return path_; }
    const std::filesystem::path& Folder() const noexcept { return folder_; }

    // Changes the store file under its lock (creating it when missing); `edit` receives the
    // store as loaded and its changes are saved.
    void Edit(const std::function<void(iviconfig::ConfigStore&)>& edit) const;

    // Adds a hardware asset at `resource`, a driver session on it and a logical name for the
    // session (when `logicalName` is not empty). The asset is named "<sessionName> asset".
    void AddSession(const std::string& logicalName, const std::string& sessionName,
                    const std::string& resource, bool simulate = false) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

}  // namespace norvanesa::test
