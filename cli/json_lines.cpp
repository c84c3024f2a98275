#include "cli/json_lines.h"

#include <QJsonDocument>
#include <cstdio>

namespace korvane::cli {

void JsonLines::write(const QJsonObject &object) const {
    if (!enabled_)
        return;
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

void JsonLines::event(const QString &name, QJsonObject fields) const {
    fields.insert(QStringLiteral("event"), name);
    write(fields);
}

}  // namespace korvane::cli
