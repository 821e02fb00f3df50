// The configuration-store half of the driver's registration: the driver's software module
// with its two published interfaces and its "Configurable Initial Settings" (the playback
// resource descriptor for simulation and the model to report then), added at registration
// and removed at unregistration.
//
// Elsewhere these entries are written by a script run through the system's script host;
// there is no script host here, so the module makes the same calls on the configuration
// server's objects directly. As the script does, every step ignores its own failure and the
// next one goes on; nothing here changes the result of the registration. When the
// configuration server is not installed, nothing is done.
#pragma once

#include <string>

namespace norvanesa::driver {

// The playback resource descriptor registered for simulation:
// "PBKSIM::" + rootDir + "Drivers\NorvaneSa\NorvaneSa.apr::GPIB::10::INSTR".
std::wstring PlaybackResourceDescriptor(const std::wstring& rootDir);

// The IVI root folder: the registry value IviStandardRootDir of HKEY_LOCAL_MACHINE\SOFTWARE\IVI
// (empty when there is none).
std::wstring IviStandardRootDir();

// Adds the driver's software module to the master store (replacing one of the same name).
void AddDriverToConfigStore() noexcept;

// Removes the driver's software module from the master store.
void RemoveDriverFromConfigStore() noexcept;

}  // namespace norvanesa::driver
