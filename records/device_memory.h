#pragma once
// The brand and model of the last unit that named them (in a discovery answer or a
// batch's read): both panels build their PN from them, and their previews follow.
// Until a unit names them, "KV" and "R20".

#include <QObject>
#include <QString>
#include <optional>

namespace korvane {

class DeviceMemory : public QObject {
    Q_OBJECT
public:
    explicit DeviceMemory(QObject *parent = nullptr) : QObject(parent) {}

    QString brand() const;
    QString model() const;
    // Each part only when the unit gives one; `changed` follows either way.
    void remember(const QString &name, const QString &model);

signals:
    void changed();

private:
    std::optional<QString> brand_;
    std::optional<QString> model_;
};

}  // namespace korvane
