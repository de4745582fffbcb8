// The floor for the start-up benchmark: the fastest a Qt 6 window of the program's size showing
// one line of Chinese text can be, built with the program's Qt and flags.
#include "shell/startup_probe.h"
#include "theme/ui_font.h"

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv)
{
    qv::tracePhase("main");
    QApplication app(argc, argv);
    qv::tracePhase("Qt start");
    // With --label: one line of Chinese text in the font the program asks for on this platform
    // (Windows' Chinese UI font there; a family the floor asked for but the platform lacks would
    // make it pay for Qt's font fallback, which the program does not). Set before any widget
    // exists, as the program does: a widget made earlier would first load the default font.
    const bool label = argc > 1 && QLatin1String(argv[1]) == QLatin1String("--label");
    if (label) {
        QFont font = QApplication::font();
        font.setFamilies(qv::uiFontFamilies());
        QApplication::setFont(font);
    }
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1440, 820);
    if (label) {
        auto* box = new QVBoxLayout(&window);
        box->addWidget(new QLabel(QStringLiteral("Quorvane 自动部署工具")));
    }
    qv::tracePhase("window built");
    qv::installStartupProbe(&window);
    window.show();
    qv::tracePhase("show");
    return QApplication::exec();
}
