// The registry script of the main driver class: its programmatic identifiers (version 4 and
// version-independent), the class key with the module as in-process server (threading model
// Both) and the type library, and the driver category with its English name.
#pragma once

#include "idl/NorvaneSaLib.h"

namespace norvanesa::driver {

// The component category of the driver class; assigned once, never changed.
inline constexpr GUID kDriverCategory =
    norvanesa::com::MakeGuid("737C2EF0-C6B8-48FB-9EEE-952F09A11960");

inline constexpr wchar_t kNorvaneSaRegistryScript[] =
    LR"(HKCR
{
    NorvaneSa.NorvaneSa.4 = s 'NorvaneSa Class'
    {
        CLSID = s '{8A922DB1-8BBF-4401-BEA4-9773446512F5}'
    }
    NorvaneSa.NorvaneSa = s 'NorvaneSa Class'
    {
        CLSID = s '{8A922DB1-8BBF-4401-BEA4-9773446512F5}'
        CurVer = s 'NorvaneSa.NorvaneSa.4'
    }
    NoRemove CLSID
    {
        ForceRemove {8A922DB1-8BBF-4401-BEA4-9773446512F5} = s 'NorvaneSa Class'
        {
            ProgID = s 'NorvaneSa.NorvaneSa.4'
            VersionIndependentProgID = s 'NorvaneSa.NorvaneSa'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
            TypeLib = s '{D4C30321-739E-466C-AD5F-8F64AE4B98D0}'
        }
    }
    NoRemove 'Component Categories'
    {
        {737C2EF0-C6B8-48FB-9EEE-952F09A11960}
        {
            val 409 = s 'Norvane IVI-COM Drivers'
        }
    }
}
)";

}  // namespace norvanesa::driver
