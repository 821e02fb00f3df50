// A module that carries two type libraries, for LoadTypeLib and LoadRegTypeLib tests.
#include "idl/NvTypeInfoTest.h"

NV_MODULE_TYPELIBS(&norvanesa::idl::NvTypeInfoTestLibTables,
                   &norvanesa::idl::NvTypeInfoBaseLibTables)
