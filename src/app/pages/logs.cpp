#include "logs.h"

#include "ui.h"
#include "widgets.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

namespace qv {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("活动日志"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

void LogView::setLines(const QStringList& lines)
{
    QString text;
    for (const QString& l : lines) text += l + QLatin1Char('\n');
    setPlainText(text);
    followEnd();
}

void LogView::appendLine(const QString& line)
{
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    c.insertText(line + QLatin1Char('\n'));
    followEnd();
}

void LogView::followEnd()
{
    QScrollBar* bar = verticalScrollBar();
    if (bar->maximum() > 0) bar->setValue(bar->maximum());
}

QWidget* UI::buildLogs()
{
    auto* clearBtn = makeButton(QStringLiteral("清除日志"), QStringLiteral("delete"), Importance::Low);
    QObject::connect(clearBtn, &QPushButton::clicked, clearBtn, [this] { clearLogs(); });

    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("日志"), {.bold = true}));
    header->addWidget(clearBtn);
    header->addWidget(new QLabel);
    header->addStretch(1);

    logWidget->setLines(logLines);
    appendLog(QStringLiteral("[系统] Quorvane 环境助手已启动"));

    auto* page = new QWidget;
    auto* box = new QVBoxLayout(page);
    const int pad = static_cast<int>(currentTheme().Size(SizeRole::Padding));
    box->setContentsMargins(pad, pad, pad, pad);
    box->addLayout(header);
    box->addWidget(logWidget, 1);
    return page;
}

void UI::clearLogs()
{
    logLines.clear();
    logWidget->setLines({});
    dashboardLog->setLines({});
    appendLog(QStringLiteral("[系统] 日志已清除"));
}

} // namespace qv
