// The Logs page: the activity log with its clear button.
#include "ui.h"
#include "widgets/log_view.h"
#include "widgets/widgets.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace qv {

QWidget* UI::buildLogs()
{
    auto* clearBtn = makeButton(QStringLiteral("清除日志"), QStringLiteral("delete"), Importance::Low);
    QObject::connect(clearBtn, &QPushButton::clicked, clearBtn, [this] { clearLogs(); });

    auto* header = new QHBoxLayout;
    header->addWidget(makeLabel(QStringLiteral("日志"), {.bold = true}));
    header->addWidget(clearBtn);
    header->addWidget(new QLabel);
    header->addStretch(1);

    if (!logWidget) { // a rebuilt page takes the view over from the page it replaces
        logWidget = new LogView;
        logWidget->setLines(logLines);
    }

    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("logsPage"));
    auto* box = new QVBoxLayout(page);
    const int pad = padding();
    box->setContentsMargins(pad, pad, pad, pad);
    box->addLayout(header);
    box->addWidget(logWidget, 1);
    return page;
}

void UI::clearLogs()
{
    logLines.clear();
    if (logWidget) logWidget->setLines({});
    if (dashboardLog) dashboardLog->setLines({});
    appendLog(QStringLiteral("[系统] 日志已清除"));
}

} // namespace qv
