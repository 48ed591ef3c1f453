/*
 * Checks the legal notice dialog through its named child widgets: the fixed texts, the link and
 * wrap settings and the close button, then the text after a palette change. Both tests build a
 * dialog of their own on the stack, so neither depends on the other.
 */
#include "legalnotice.h"
#include "libsync/theme.h"
#include "testregistry.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace Vyn;

class TestLegalNotice : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void contents()
    {
        LegalNotice notice;
        QCOMPARE(notice.objectName(), QStringLiteral("Vyn__LegalNotice"));
        QVERIFY(notice.windowTitle().isEmpty());
        auto *header = notice.findChild<QLabel *>(QStringLiteral("header"));
        QVERIFY(header);
        QCOMPARE(header->text(), QStringLiteral("Legal notice"));
        auto *text = notice.findChild<QLabel *>(QStringLiteral("notice"));
        QVERIFY(text);
        // Ten leading characters are enough to show that the theme's details directly follow the
        // spacer paragraph.
        QVERIFY(text->text().contains(QStringLiteral("<p>&nbsp;</p>") + Theme::instance()->aboutDetails().left(10)));
        QVERIFY(text->openExternalLinks());
        QVERIFY(text->wordWrap());

        QSignalSpy accepted(&notice, &QDialog::accepted);
        notice.findChild<QPushButton *>(QStringLiteral("closeButton"))->click();
        QCOMPARE(accepted.size(), 1);
    }

    void paletteChangeRecolorsLinks()
    {
        LegalNotice notice;
        auto *text = notice.findChild<QLabel *>(QStringLiteral("notice"));
        // A recomposed text: a placeholder written into the label goes away on the next change.
        text->setText(QStringLiteral("stale"));
        // Qt sends the palette change event before setPalette returns, so the label can be checked
        // without running the event loop.
        QPalette palette = notice.palette();
        palette.setColor(QPalette::Window, Qt::black);
        notice.setPalette(palette);
        QVERIFY(text->text().contains(QStringLiteral("<p>&nbsp;</p>")));
    }
};

VYN_TEST_CLASS(TestLegalNotice)
#include "testlegalnotice.moc"
