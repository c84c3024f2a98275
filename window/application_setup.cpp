#include "window/application_setup.h"

#include <QApplication>
#include <QFont>

namespace korvane {

void prepare_application() {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
}

}  // namespace korvane
