/*
 * Each test reads the model through OwnIdentity's get_InstrumentModel into a Bstr, then compares
 * it with the model table or with the given text.
 */
#include "driver/inherent/model_tests.h"

#include "driver/inherent/model_table.h"
#include "platform/com/bstr.h"

namespace norvanesa::driver {

namespace {

bool ReadModel(DriverCore& core, com::Bstr* model) noexcept {
    return SUCCEEDED(core.OwnIdentity().get_InstrumentModel(model->Out()));
}

}  // namespace

bool IsModelInFamily(DriverCore& core, const wchar_t* familyCode) noexcept {
    com::Bstr model;
    // The model is read before the null check, so a null family code still runs the identity read.
    if (!ReadModel(core, &model) || familyCode == nullptr)
        return false;
    return IsModelOfFamily(familyCode, model.View());
}

bool IsSupportedModel(DriverCore& core) noexcept {
    com::Bstr model;
    return ReadModel(core, &model) && IsListedModel(model.View());
}

bool IsModel(DriverCore& core, const wchar_t* modelText) noexcept {
    com::Bstr model;
    if (!ReadModel(core, &model))
        return false;
    if (modelText == nullptr)
        return model.Length() == 0;
    return model.View() == modelText;
}

}  // namespace norvanesa::driver
