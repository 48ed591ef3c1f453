#include "folderfixture.h"
#include "servertextchecks.h"
#include "testfiles.h"
#include "testregistry.h"

#include "caseclashfilenamedialog.h"
#include "editlocallymanager.h"
#include "guiutility.h"
#include "traypopupviewutils.h"
#include "vfsdownloaderrordialog.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace Vyn;
using namespace Vyn::Test;

/// The widgets that quote what a server, a file name or another user sends: each hostile text
/// shows as it stands, in labels, message boxes and tool tips (which read markup-like text as rich
/// text).
class TestServerTextWidgets : public QObject
{
    Q_OBJECT

    static QMessageBox *openMessageBox()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

private Q_SLOTS:
    void hostileTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << "Docs & more";
        QTest::newRow("picture") << "<img src=\"file:///etc/hostname\">x";
        QTest::newRow("bold") << "<b>bold</b>";
        QTest::newRow("link") << "<a href=\"file:///etc/passwd\">link</a>";
        QTest::newRow("style sheet") << "<style>* { font-size: 60px }</style>styled";
        QTest::newRow("entities") << "&lt;b&gt; &amp; <";
        QTest::newRow("document") << "<!DOCTYPE html><h1>title</h1>";
        QTest::newRow("two lines") << "<i>one</i>\ntwo";
    }
    void hostileTexts()
    {
        QFETCH(QString, text);

        // Tool tips of the tray popup's rows, and any other made with asPlainText.
        QWidget row;
        auto *label = new QLabel(&row);
        Mac::TrayPopupViewUtils::setSharedToolTip(text, {&row, label});
        QCOMPARE(shownText(row.toolTip(), Qt::AutoText), text);
        QCOMPARE(shownText(label->toolTip(), Qt::AutoText), text);

        // A warning that quotes it.
        QString warning;
        QTimer::singleShot(0, this, [&warning] {
            if (QMessageBox *box = openMessageBox()) {
                warning = shownText(box->text(), box->textFormat());
                box->accept();
            }
        });
        Utility::showPlainTextWarning(nullptr, QStringLiteral("Error"), QStringLiteral("Moving failed: ") + text);
        QCOMPARE(warning, QStringLiteral("Moving failed: ") + text);

        // The edit-locally error box, both of its texts.
        EditLocallyManager::showErrorMessageBox(text, text);
        QMessageBox *box = openMessageBox();
        QVERIFY(box);
        const QString problems = notShownAsItStands(shownTexts(box), {text});
        delete box;
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        // The download error dialog: the file's name and the server's error.
        VfsDownloadErrorDialog dialog(text, text);
        const QString dialogProblems = notShownAsItStands(shownTexts(&dialog), {text});
        QVERIFY2(dialogProblems.isEmpty(), qPrintable(dialogProblems));
    }

    void caseClashDialogShowsFileNamesAsTheyStand()
    {
        FolderFixture fixture;
        QVERIFY(fixture.folder);
        const QString serverName = markupText(QStringLiteral("serverName")) + QStringLiteral(".md");
        const QString copyName = serverName + QStringLiteral(" (case clash).md");
        QVERIFY(writeFile(fixture.local(copyName)));
        CaseClashFilenameDialog dialog(fixture.account(), fixture.folder, fixture.local(serverName), fixture.local(copyName));
        const QString problems = notShownAsItStands(shownTexts(&dialog), {serverName});
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
    }
};

VYN_TEST_CLASS(TestServerTextWidgets)
#include "testservertextwidgets.moc"
