// The floor for the start-up benchmark: the plainest Qt window a user could be shown, one line of
// Chinese text in a label of the program's size, with Qt's defaults and nothing of the program in it.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Quorvane 自动部署工具"));
    label.resize(1440, 820);
    label.show();
    return QApplication::exec();
}
