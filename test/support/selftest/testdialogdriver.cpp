/*
 * Checks that DialogDriver can close dialogs without a user, so that code which opens one does not
 * block a test. The tests queue their answers before a dialog opens, because exec() returns only
 * once the dialog has been closed. Afterwards they compare the dialog's own result with what the
 * driver recorded in seen(), errors() and pendingAnswers(). ConfirmDialog covers plain QDialogs
 * with their own buttons, and QMessageBox covers the standard ones.
 */
#include "dialogdriver.h"
#include "testregistry.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using Vyn::Test::DialogDriver;

namespace {
// A dialog with a label and custom buttons, like the program's own confirmation dialogs.
class ConfirmDialog : public QDialog
{
public:
    explicit ConfirmDialog(const QString &question)
    {
        setWindowTitle(QStringLiteral("Confirm"));
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(question, this));
        auto *buttons = new QDialogButtonBox(this);
        QPushButton *remove = buttons->addButton(QStringLiteral("&Remove"), QDialogButtonBox::AcceptRole);
        buttons->addButton(QStringLiteral("Keep"), QDialogButtonBox::RejectRole);
        // ActionRole triggers neither accepted() nor rejected(), and the button is disabled, so it
        // cannot close the dialog.
        QPushButton *disabled = buttons->addButton(QStringLiteral("Later"), QDialogButtonBox::ActionRole);
        disabled->setEnabled(false);
        connect(remove, &QPushButton::clicked, this, [this] { clicked = QStringLiteral("Remove"); });
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        layout->addWidget(buttons);
    }
    // Stays empty unless Remove is clicked, which tells a real click from a direct call of
    // accept().
    QString clicked;
};
} // namespace

class TestDialogDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void messageBoxByButtonText_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("result");

        QTest::newRow("yes") << "Yes" << int(QMessageBox::Yes);
        QTest::newRow("no") << "No" << int(QMessageBox::No);
        QTest::newRow("with mnemonic") << "&No" << int(QMessageBox::No);
        // Discard only marks this row for the test function; the box has no such standard button.
        QTest::newRow("custom button") << "Delete all" << int(QMessageBox::Discard);
    }

    void messageBoxByButtonText()
    {
        QFETCH(QString, answer);
        QFETCH(int, result);

        DialogDriver driver;
        driver.clickNext(answer);
        QMessageBox box(QMessageBox::Question, "Remove folder", "Do you really want to stop syncing?",
                        QMessageBox::Yes | QMessageBox::No);
        box.addButton("Delete all", QMessageBox::DestructiveRole);
        const int exec = box.exec();
        // -1 equals none of the expected results, so a box closed without a button fails the
        // comparison.
        const int clicked = box.clickedButton() ? int(box.standardButton(box.clickedButton())) : -1;
        // A button added by text has no standard value to compare, so it is recognised by its
        // label.
        if (result == int(QMessageBox::Discard)) {
            QCOMPARE(box.clickedButton()->text(), QStringLiteral("Delete all"));
        } else {
            QCOMPARE(exec, result);
            QCOMPARE(clicked, result);
        }
        QCOMPARE(driver.pendingAnswers(), 0);
        QCOMPARE(driver.seen().size(), 1);
        QCOMPARE(driver.seen().first().title, QStringLiteral("Remove folder"));
        QCOMPARE(driver.seen().first().text, QStringLiteral("Do you really want to stop syncing?"));
        // The answer is recorded without its mnemonic: "&No" is expected as "No".
        QCOMPARE(driver.seen().first().answer, DialogDriver::withoutMnemonic(answer));
        QVERIFY(driver.errors().isEmpty());
    }

    void customDialogAndSequence()
    {
        DialogDriver driver;
        QSignalSpy answered(&driver, &DialogDriver::answered);
        // Answers are used in the order they were queued: Remove goes to the first dialog, Keep to
        // the second.
        driver.clickNext("Remove");
        driver.clickNext("Keep");

        ConfirmDialog first("Remove \"Documents\"?");
        QCOMPARE(first.exec(), int(QDialog::Accepted));
        QCOMPARE(first.clicked, QStringLiteral("Remove"));
        ConfirmDialog second("Remove \"Photos\"?");
        QCOMPARE(second.exec(), int(QDialog::Rejected));

        QVERIFY(driver.waitUntilAnswered());
        QCOMPARE(answered.size(), 2);
        QCOMPARE(driver.seen().at(0).text, QStringLiteral("Remove \"Documents\"?"));
        // The list includes the disabled button, and "&Remove" appears without its ampersand.
        QCOMPARE(driver.seen().at(0).buttons, (QStringList{"Remove", "Keep", "Later"}));
        QCOMPARE(driver.seen().at(1).answer, QStringLiteral("Keep"));
    }

    void missingOrDisabledButtonRejects_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("no such button") << "Frobnicate";
        QTest::newRow("disabled button") << "Later";
    }

    // The driver has to reject a dialog it cannot answer, or exec() would block forever. The error
    // must name the requested button so that the failing test can be understood.
    void missingOrDisabledButtonRejects()
    {
        QFETCH(QString, answer);
        DialogDriver driver;
        driver.clickNext(answer);
        ConfirmDialog dialog("Remove?");
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(driver.errors().size(), 1);
        QVERIFY(driver.errors().first().contains(answer));
    }

    void acceptRejectAndNonModal()
    {
        DialogDriver driver;
        driver.acceptNext();
        ConfirmDialog accepted("a");
        QCOMPARE(accepted.exec(), int(QDialog::Accepted));
        QCOMPARE(accepted.clicked, QString()); // accept() without clicking a button

        // A dialog opened with open() (window-modal, no nested loop) is answered too.
        driver.rejectNext();
        ConfirmDialog opened("b");
        QSignalSpy finished(&opened, &QDialog::finished);
        // open() returns at once, so the result is read from the finished() signal, whose single
        // argument is the result code.
        opened.open();
        QVERIFY(finished.wait(5000));
        QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        QCOMPARE(driver.seen().size(), 2);
        QCOMPARE(driver.seen().at(1).answer, QStringLiteral("reject"));
    }

    void nothingToAnswer()
    {
        DialogDriver driver;
        driver.clickNext("OK");
        // No dialog appears, so the wait has to time out with false and leave the answer queued.
        QVERIFY(!driver.waitUntilAnswered(100));
        QCOMPARE(driver.pendingAnswers(), 1);
    }
};

// The .moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
VYN_TEST_CLASS(TestDialogDriver)
#include "testdialogdriver.moc"
