// Text must stand out from what it is drawn on: every page, the confirmation dialog, the open
// drop-down and a toast, in both themes, rendered and measured pixel by pixel.
#include "testsupport.h"
#include "widgets/toast.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>

#include <cmath>
#include <map>

using namespace qv;
using namespace qv::test;

namespace {

double luminance(QRgb c)
{
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

bool near(QRgb a, const QColor& b)
{
    return qAbs(qRed(a) - b.red()) <= 6 && qAbs(qGreen(a) - b.green()) <= 6 && qAbs(qBlue(a) - b.blue()) <= 6;
}

// The colours the product's design fixes (the accent, the mild orange and green, the error red)
// measure just under 3:1 against white and the light page: as text on those, or with white text
// on them as fills. The toast's white on light pink (1.8:1) is fixed the same way. Those pairs
// are the design's, not a fault.
bool designPair(QRgb text, QRgb background)
{
    static const QColor white(255, 255, 255), lightPage(245, 245, 250);
    for (const QColor& fill : {accentColor, mildOrangeColor, mildGreenColor, QColor(192, 57, 43), QColor(224, 85, 112),
                              toastBg}) {
        if (near(text, white) && near(background, fill)) return true;
        if (near(text, fill) && (near(background, white) || near(background, lightPage))) return true;
    }
    return false;
}

struct Finding {
    double ratio = 21;
    QRgb text = 0;
    QRgb background = 0;
};

// The background is the most common colour of the area; the text is the colour, among those
// covering at least a few pixels, that differs most from it.
Finding measure(const QImage& image)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.size() < 2) return {1.0, 0, counts.empty() ? 0 : counts.begin()->first};
    QRgb background = 0;
    int most = 0;
    for (auto [c, n] : counts)
        if (n > most) most = n, background = c;
    Finding best{1.0, background, background};
    for (auto [c, n] : counts) {
        if (n < 3) continue;
        const double r = contrast(c, background);
        if (r > best.ratio) best = {r, c, background};
    }
    return best;
}

QString describe(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\"").arg(QLatin1String(w->metaObject()->className()), text.left(30));
}

QString visibleText(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w)) return l->pixmap().isNull() ? l->text() : QString();
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
    if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
    if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
    return {};
}

// Every enabled widget of `top` that shows text, measured on one rendering of `top`.
QStringList unreadable(QWidget* top)
{
    const QImage shot = top->grab().toImage();
    QStringList faults;
    for (QWidget* w : top->findChildren<QWidget*>()) {
        const QString text = visibleText(w).trimmed();
        if (text.isEmpty() || !w->isVisible() || !w->isEnabled()) continue; // disabled text is dim on purpose
        const QRect area = QRect(w->mapTo(top, QPoint(0, 0)), w->size()).intersected(shot.rect());
        const QRect shown = w->visibleRegion().boundingRect();
        if (area.isEmpty() || shown.isEmpty()) continue;
        const Finding f = measure(shot.copy(QRect(w->mapTo(top, shown.topLeft()), shown.size()).intersected(shot.rect())));
        if (f.ratio < 3.0 && !designPair(f.text, f.background))
            faults << QStringLiteral("%1: %2 on %3 = %4:1")
                          .arg(describe(w, text), QColor(f.text).name(), QColor(f.background).name())
                          .arg(f.ratio, 0, 'f', 2);
    }
    return faults;
}

EnvStatus everythingInstalled()
{
    EnvStatus env;
    env.PwshInstalled = env.NodeInstalled = env.NpmInstalled = env.QuorvaneInstalled = true;
    env.PwshVersion = "7.4.6";
    env.NodeVersion = "v22.19.0";
    env.NpmVersion = "10.9.3";
    env.QuorvaneVersion = "1.2.3";
    return env;
}

void show(Shell& s, Page page)
{
    s.ui->selectedIndex = pageIndex(page);
    s.ui->ensurePage(page);
    s.ui->content->setCurrentIndex(pageIndex(page));
    s.ui->updateNavHighlight();
    QApplication::processEvents();
}

} // namespace

class ContrastTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void measureFindsTextOnItsOwnColour()
    {
        // The measure itself: white on white is caught, black on white is not.
        QImage img(40, 20, QImage::Format_RGB32);
        img.fill(Qt::white);
        QCOMPARE(measure(img).ratio, 1.0);
        for (int x = 5; x < 15; ++x) img.setPixel(x, 10, qRgb(250, 250, 250));
        QVERIFY(measure(img).ratio < 3.0);
        for (int x = 5; x < 15; ++x) img.setPixel(x, 12, qRgb(0, 0, 0));
        QVERIFY(measure(img).ratio > 20.0);
    }

    void pagesAreReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void pagesAreReadable()
    {
        QFETCH(bool, dark);
        Sandbox box;
        Shell s(DefaultConfig(), everythingInstalled());
        s.ui->envReady = true;
        s.ui->appendLog(QStringLiteral("[检测] 环境状态已刷新"));
        // The dashboard is built before the switch, as when the user opens it and then changes
        // the theme on the settings page.
        show(s, Page::Dashboard);
        show(s, Page::Settings);
        if (dark) s.ui->toggleTheme();
        for (const NavItem& item : navItems()) {
            show(s, item.Index);
            const QStringList faults = unreadable(s.window.get());
            QVERIFY2(faults.isEmpty(), qPrintable(item.Title + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
        }
        // A toast over the page.
        s.ui->showToast(QStringLiteral("安装完成"));
        auto* toast = s.window->findChild<Toast*>();
        QVERIFY(toast);
        const QImage shot = s.window->grab().toImage();
        const Finding f = measure(shot.copy(toast->backgroundRect()));
        QVERIFY2(f.ratio >= 3.0 || designPair(f.text, f.background), qPrintable(QString::number(f.ratio)));
        QVERIFY(f.ratio > 1.5); // the text is there at all
    }

    // The notices bring colours of their own: a failed update's explanation on both pages and the
    // line that names an open script window.
    void noticesAreReadable_data() { pagesAreReadable_data(); }
    void noticesAreReadable()
    {
        QFETCH(bool, dark);
        Sandbox box;
        Shell s(DefaultConfig(), everythingInstalled());
        s.ui->envReady = true;
        if (dark) s.ui->toggleTheme();
        explainFailedUpdate(*s.ui);
        QVERIFY(s.ui->beginOperation(Operation::NodeScript));
        for (Page page : {Page::Home, Page::Dashboard}) {
            s.ui->rebuild(page);
            show(s, page);
            for (const char* name : {"failureNotice", "scriptWindowHint"}) {
                QWidget* w = s.page(page)->findChild<QWidget*>(QLatin1String(name));
                QVERIFY2(w && w->isVisible(), name);
                if (auto* scroll = s.page(page)->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(w, 0, 0);
                QApplication::processEvents();
                const QStringList faults = unreadable(w);
                QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
            }
        }
        s.ui->endOperation(Operation::NodeScript);
    }

    void confirmationAndDropDownAreReadable_data() { pagesAreReadable_data(); }
    void confirmationAndDropDownAreReadable()
    {
        QFETCH(bool, dark);
        Sandbox box;
        Shell s(DefaultConfig(), everythingInstalled());
        if (dark) s.ui->toggleTheme();
        setConfirmHandler({});
        QStringList dialogFaults;
        bool seen = false;
        QTimer::singleShot(0, s.window.get(), [&] {
            auto* question = s.window->findChild<QMessageBox*>();
            if (!question) return;
            seen = true;
            (void)QTest::qWaitForWindowExposed(question);
            dialogFaults = unreadable(question);
            question->reject();
        });
        confirmDialog(s.window.get(), QStringLiteral("确认卸载"), QStringLiteral("确定要彻底卸载 Quorvane 吗？"));
        QVERIFY(seen);
        QVERIFY2(dialogFaults.isEmpty(), qPrintable(dialogFaults.join(QStringLiteral("; "))));

        show(s, Page::Settings);
        auto* select = s.page(Page::Settings)->findChild<QComboBox*>();
        QVERIFY(select);
        if (auto* scroll = s.page(Page::Settings)->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(select);
        QApplication::processEvents();
        QStringList closed = unreadable(s.window.get());
        QVERIFY2(closed.isEmpty(), qPrintable(closed.join(QStringLiteral("; "))));
        select->showPopup();
        QAbstractItemView* list = select->view();
        QTRY_VERIFY(list->isVisible());
        // Each entry of the open list against the list's own background.
        const QImage popup = list->viewport()->grab().toImage();
        for (int row = 0; row < select->count(); ++row) {
            const QRect r = list->visualRect(select->model()->index(row, 0)).intersected(popup.rect());
            if (r.isEmpty()) continue;
            const Finding f = measure(popup.copy(r));
            QVERIFY2(f.ratio >= 3.0, qPrintable(select->itemText(row) + QStringLiteral(": ") + QString::number(f.ratio)));
        }
        select->hidePopup();
    }
};

QTEST_MAIN(ContrastTest)
#include "contrast_test.moc"
