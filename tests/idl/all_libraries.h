// The tables of every interface library of the system, for tests that walk them all.
#pragma once

#include "idl/IviConfigServer.h"
#include "idl/NorvaneSaEventServer.h"
#include "idl/NorvaneSaLib.h"
#include "platform/com/typelib_tables.h"

namespace norvanesa::idl::test {

inline constexpr const com::TypeLibTables* kAllLibraries[] = {
    &IviDriverLibTables,           &IviSpecAnLibTables,         &VisaComLibTables,
    &IviConfigServerLibTables,     &NorvaneSaEventServerTables, &NorvaneSaFrameworkTables,
    &NorvaneSaAppBasicTables,      &NorvaneSaAppCdma1Tables,    &NorvaneSaAppCdma1xEvTables,
    &NorvaneSaAppCdma2kTables,     &NorvaneSaAppEdgeGsmTables,  &NorvaneSaAppNadcTables,
    &NorvaneSaAppWcdmaTables,      &NorvaneSaAppSaTables,       &NorvaneSaAppNoiseFigureTables,
    &NorvaneSaAppPhaseNoiseTables, &NorvaneSaLibTables,
};

}  // namespace norvanesa::idl::test
