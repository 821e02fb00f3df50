// The class objects (class factories) of the configuration server's creatable classes, for
// the module's class table. Each is defined beside its class.
#pragma once

#include "platform/com/unknown.h"

namespace norvanesa::iviconfig::server {

HRESULT GetConfigStoreClassObject(REFIID riid, void** ppv);
HRESULT GetSoftwareModuleClassObject(REFIID riid, void** ppv);
HRESULT GetPublishedApiClassObject(REFIID riid, void** ppv);
HRESULT GetHardwareAssetClassObject(REFIID riid, void** ppv);
HRESULT GetDriverSessionClassObject(REFIID riid, void** ppv);
HRESULT GetLogicalNameClassObject(REFIID riid, void** ppv);
HRESULT GetVirtualNameClassObject(REFIID riid, void** ppv);
HRESULT GetVirtualRangeClassObject(REFIID riid, void** ppv);
HRESULT GetStructureClassObject(REFIID riid, void** ppv);
HRESULT GetStringClassObject(REFIID riid, void** ppv);
HRESULT GetBooleanClassObject(REFIID riid, void** ppv);
HRESULT GetIntegerClassObject(REFIID riid, void** ppv);
HRESULT GetRealClassObject(REFIID riid, void** ppv);

}  // namespace norvanesa::iviconfig::server
