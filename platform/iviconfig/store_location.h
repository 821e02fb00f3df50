// Where the configuration store lives: the master store file, the IVI root folder, and the
// environment variable that moves the master store (tests point it at a temporary file).
#pragma once

#include <filesystem>
#include <string>

namespace norvanesa::iviconfig {

// Environment variable that, when set and not empty, names the master store file. It wins
// over the registry so that tests and users can work on their own copy.
inline constexpr const char* kMasterLocationVariable = "NORVANESA_IVI_CONFIG_STORE";

// The IVI root folder when the registry names none (value IviStandardRootDir of
// HKEY_LOCAL_MACHINE\SOFTWARE\IVI); it ends in a slash.
inline constexpr const char* kDefaultIviRootDir = "/var/lib/norvanesa/ivi/";

// The master store file when neither the environment nor the registry names one:
// <IVI root>/Data/IviConfigurationStore.xml. Created on the first save.
inline constexpr const char* kDefaultMasterLocation =
    "/var/lib/norvanesa/ivi/Data/IviConfigurationStore.xml";

// The master store file: $NORVANESA_IVI_CONFIG_STORE when set, else
// RegisteredMasterLocation().
std::string MasterLocation();

// The registry's value MasterLocation of HKEY_LOCAL_MACHINE\SOFTWARE\IVI when present and
// not empty, else kDefaultMasterLocation. The environment is not consulted.
std::string RegisteredMasterLocation();

// The IVI root folder: the registry's value IviStandardRootDir of
// HKEY_LOCAL_MACHINE\SOFTWARE\IVI when present and not empty, else kDefaultIviRootDir.
std::string IviRootDir();

// True when both paths name the same file, also before the file exists (then compared
// after making them absolute and resolving what exists of them). False for empty paths.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace norvanesa::iviconfig
