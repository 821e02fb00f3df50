/*
 * Gives a test its own IVI configuration store file in a fresh temporary folder by pointing the
 * master-location variable at it. Edit forwards changes to StoreDocument::Edit on that path, and
 * AddSession builds on Edit to add an asset, a session and an optional logical name in a single
 * edit.
 */
#include "tests/support/temporary_config_store.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/iviconfig/store_document.h"
#include "platform/iviconfig/store_location.h"

namespace norvanesa::test {

TemporaryConfigStore::TemporaryConfigStore() {
    const char* tmp = std::getenv("TMPDIR");
    // The base folder comes from TMPDIR, falling back to /tmp when it is unset or empty.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/norvanesa-ivi-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder from " + pattern);
    folder_ = pattern;
    path_ = folder_ / "IviConfigurationStore.xml";
    if (const char* old = std::getenv(iviconfig::kMasterLocationVariable))
        previous_ = old;
    ::setenv(iviconfig::kMasterLocationVariable, path_.c_str(), 1);
}

TemporaryConfigStore::~TemporaryConfigStore() {
    if (previous_)
        ::setenv(iviconfig::kMasterLocationVariable, previous_->c_str(), 1);
    else
        ::unsetenv(iviconfig::kMasterLocationVariable);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(folder_, ec);
}

void TemporaryConfigStore::Edit(const std::function<void(iviconfig::ConfigStore&)>& edit) const {
    iviconfig::StoreDocument::Edit(path_, true, edit);
}

void TemporaryConfigStore::AddSession(const std::string& logicalName,
                                      const std::string& sessionName, const std::string& resource,
                                      bool simulate) const {
    using namespace iviconfig;
    Edit([&](ConfigStore& store) {
        auto asset = std::make_shared<HardwareAsset>();
        asset->name = sessionName + " asset";
        asset->ioResourceDescriptor = resource;
        store.AddHardwareAsset(asset);
        auto session = std::make_shared<DriverSession>();
        session->name = sessionName;
        // Each object joins the store before the one that refers to it: asset, then session, then
        // logical name. With sessionName "dmm" the asset is named "dmm asset".
        session->hardwareAsset = Ref<HardwareAsset>(asset);
        session->simulate = simulate;
        store.AddDriverSession(session);
        if (!logicalName.empty()) {
            auto name = std::make_shared<LogicalName>();
            name->name = logicalName;
            name->session = Ref<DriverSession>(session);
            store.AddLogicalName(name);
        }
    });
}

}  // namespace norvanesa::test
