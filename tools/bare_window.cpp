// A bare Qt 6 window built with the program's flags: the floor for the start-up benchmark.
#include "startup_probe.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1440, 820);
    qv::installStartupProbe(&window);
    window.show();
    return QApplication::exec();
}
