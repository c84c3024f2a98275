#include "records/device_memory.h"

#include "records/identity.h"

namespace korvane {

QString DeviceMemory::brand() const { return brand_.value_or(QString::fromLatin1(DEFAULT_BRAND)); }

QString DeviceMemory::model() const { return model_.value_or(QString::fromLatin1(DEFAULT_MODEL)); }

void DeviceMemory::remember(const QString &name, const QString &model) {
    if (!name.isEmpty())
        brand_ = name;
    if (!model.isEmpty())
        model_ = model;
    emit changed();
}

}  // namespace korvane
