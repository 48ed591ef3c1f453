/*
 * Builds the password dialog directly and inspects its widgets, which it finds by object name, so
 * renaming them in the form breaks these tests. The constructor takes a description and an error
 * text, and each label is expected to be visible only when its text is not empty. The last test
 * runs the dialog modally while a driver clicks a button, then reads the result and the typed
 * password.
 */
#include "testregistry.h"

#include "dialogdriver.h"

#include "filedetails/passwordinputdialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Vyn;

/// The share password dialog: which lines it shows and what it hands back.
class TestPasswordInputDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // All four combinations are listed, so a label that depends on the other one's text would be
    // noticed.
    void linesShowOnlyWithText_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("error");
        QTest::newRow("neither") << QString() << QString();
        QTest::newRow("description") << QStringLiteral("The server asks for a password.") << QString();
        QTest::newRow("error") << QString() << QStringLiteral("Password is too short");
        QTest::newRow("both") << QStringLiteral("The server asks for a password.") << QStringLiteral("Password is too short");
    }
    void linesShowOnlyWithText()
    {
        QFETCH(QString, description);
        QFETCH(QString, error);

        PasswordInputDialog dialog(description, error);
        dialog.show();
        // isVisible() is false for a child until its window is shown, so without this step the
        // rows that expect a visible label would fail.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));

        auto *prompt = dialog.findChild<QLabel *>(QStringLiteral("passwordLineEditLabel"));
        auto *errorLine = dialog.findChild<QLabel *>(QStringLiteral("labelErrorMessage"));
        // findChild() returns null for an unknown name; stopping here avoids dereferencing it
        // below.
        QVERIFY(prompt && errorLine);
        // The form's own prompt is not shown either when the caller gives none.
        QCOMPARE(prompt->isVisible(), !description.isEmpty());
        QCOMPARE(prompt->text(), description);
        QCOMPARE(errorLine->isVisible(), !error.isEmpty());
        QCOMPARE(errorLine->text(), error);

        QCOMPARE(dialog.objectName(), QStringLiteral("Vyn__PasswordInputDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Password for share required"));
        // The flag would put a "?" button in the title bar on platforms that support it.
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *edit = dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"));
        QVERIFY(edit);
        QCOMPARE(edit->echoMode(), QLineEdit::Password);
    }

    // Labels default to guessing the format, so "<b>bold</b>" would be drawn bold and an img tag
    // treated as an image. The dialog need not be shown, since only the format setting is read.
    void serverTextIsShownAsPlainText()
    {
        PasswordInputDialog dialog(QStringLiteral("<b>bold</b>"), QStringLiteral("<img src=\"http://example.invalid/x.png\">"));
        for (const char *name : {"passwordLineEditLabel", "labelErrorMessage"})
            QCOMPARE(dialog.findChild<QLabel *>(QLatin1String(name))->textFormat(), Qt::PlainText);
    }

    void okAndCancel_data()
    {
        // The button is named by its visible text, and the result is an int because that is what
        // exec() returns.
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("OK") << QStringLiteral("OK") << int(QDialog::Accepted);
        QTest::newRow("Cancel") << QStringLiteral("Cancel") << int(QDialog::Rejected);
    }
    void okAndCancel()
    {
        QFETCH(QString, button);
        QFETCH(int, result);

        PasswordInputDialog dialog(QStringLiteral("Password, please"), {});
        // Filled in before exec(), which does not return until the dialog is closed.
        dialog.findChild<QLineEdit *>(QStringLiteral("passwordLineEdit"))->setText(QStringLiteral("s3cret!"));
        Test::DialogDriver driver;
        // Has to be arranged before exec(), as the click must happen while exec() blocks in its
        // own event loop.
        driver.clickNext(button);
        QCOMPARE(dialog.exec(), result);
        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(driver.errors(), QStringList());
        // What was typed stays readable after Cancel too; callers read it only after acceptance.
        QCOMPARE(dialog.password(), QStringLiteral("s3cret!"));
    }
};

VYN_TEST_CLASS(TestPasswordInputDialog)
#include "testpasswordinputdialog.moc"
