// Why the last run of the home page failed, as a notice where the user looks: under the install
// button on the home page and, for an update, under the environment card of the dashboard, with
// the one button that helps. The "[原因]" and "[建议]" lines stay in the output and the log.
#include "ui.h"
#include "widgets/notice.h"
#include "widgets/widgets.h"

#include "core/checks/semver.h"

#include <QFrame>
#include <QPushButton>

namespace qv {

QWidget* UI::buildFailureNotice(bool dashboard)
{
    if (!homeFailure || homeInstalling || (dashboard && !homeFailureForUpdate)) return nullptr;
    QPushButton* action = nullptr;
    const Remedy remedy = homeFailure->remedy;
    if (remedy != Remedy::None) {
        static const QString icons[] = {QString(), QStringLiteral("speed"), QStringLiteral("search"),
                                        QStringLiteral("download"), QStringLiteral("refresh")};
        action = makeButton(qs(remedyLabel(remedy)), icons[static_cast<int>(remedy)], Importance::Medium);
        action->setObjectName(QStringLiteral("remedyBtn"));
        QObject::connect(action, &QPushButton::clicked, action, [this] { applyHomeRemedy(); });
        // Where it starts a change of the machine, it waits for the one under way.
        if (remedy == Remedy::Retry || remedy == Remedy::PortableNode) guardOperationButton(action);
    }
    QFrame* notice = makeNotice(qs(homeFailure->cause), qs(homeFailure->advice), action);
    notice->setObjectName(QStringLiteral("failureNotice"));
    return notice;
}

void UI::dropFailureIfDone()
{
    if (!homeFailure) return;
    const EnvStatus& env = envStatus;
    const bool working = env.QuorvaneInstalled && !env.QuorvaneVersion.empty();
    // Installed from elsewhere since, or the version the update asked for (or a newer one) is there.
    const bool done = homeFailureForUpdate ? working && (env.QuorvaneVersion == homeFailureVersion ||
                                                        isNewerVersion(env.QuorvaneVersion, homeFailureVersion))
                                           : working;
    if (done) homeFailure.reset();
}

} // namespace qv
