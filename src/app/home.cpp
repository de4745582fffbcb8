/*
 * Shows one of two placeholder pages as the home page, depending on whether the environment is
 * ready. Log lines are stored in homeLogLines; the remaining hooks have empty bodies.
 */
#include "placeholder.h"
#include "ui.h"

namespace qv {

QWidget* UI::buildHome() { return envReady ? buildHomeContent() : buildHomeLoading(); }
QWidget* UI::buildHomeLoading() { return placeholderPage(QStringLiteral("正在检测环境，请稍候...")); }
QWidget* UI::buildHomeContent() { return placeholderPage(QStringLiteral("Quorvane 一键安装")); }
void UI::refreshKeepOnTopBtn(QPushButton*) {}
void UI::appendHomeLog(const QString& line) { homeLogLines.append(line); }
void UI::rebuildHomeLog() {}
void UI::scheduleLogScroll() {}
void UI::startHomeInstall() {}
void UI::stopHomeInstall() {}
void UI::finishHomeInstall(bool) {}

} // namespace qv
