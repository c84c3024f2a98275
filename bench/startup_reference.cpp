// The start-up benchmark's reference windows, in a program that links Qt Widgets and
// nothing of the tool, as a bare Qt application does:
//
//   startup_reference bare   QApplication, Fusion style, a plain QMainWindow at the
//                            tool's geometry (50, 50, 1400 x 800), shown
//   startup_reference text   the same with the tool's font and one line of Chinese
//                            text in the window: what showing any text costs
//
// Each says "frame" on stdout after its first frame and ends.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QMainWindow>
#include <cstdlib>
#include <cstring>

#include "first_frame.h"

int main(int argc, char **argv) {
    if (argc < 2 || (std::strcmp(argv[1], "bare") != 0 && std::strcmp(argv[1], "text") != 0))
        return 2;
    const bool text = std::strcmp(argv[1], "text") == 0;
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    if (text)
        QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
    QMainWindow window;
    window.setGeometry(50, 50, 1400, 800);
    if (text)
        window.setCentralWidget(new QLabel(QStringLiteral("设备连接 IP: 10.10.10.100")));
    FirstFrame first_frame([] { return true; }, [] { std::_Exit(0); });
    window.installEventFilter(&first_frame);
    window.show();
    return app.exec();
}
