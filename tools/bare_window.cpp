// A bare Qt 6 window built with the program's flags: the floor for the start-up benchmark.
#include "shell/startup_probe.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    qv::tracePhase("main");
    QApplication app(argc, argv);
    qv::tracePhase("Qt start");
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1440, 820);
    // With --label: one line of Chinese text, to tell the cost of the CJK font apart.
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("--label")) {
        QFont font = QApplication::font();
        font.setFamilies({QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans")});
        QApplication::setFont(font);
        auto* box = new QVBoxLayout(&window);
        box->addWidget(new QLabel(QStringLiteral("Quorvane 自动部署工具")));
    }
    qv::tracePhase("window built");
    qv::installStartupProbe(&window);
    window.show();
    qv::tracePhase("show");
    return QApplication::exec();
}
