#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QDialog;
class QTimer;

namespace Vyn::Test {

/**
 * Answers dialogs that the code under test opens (modal QMessageBox/QDialog with exec(), or
 * shown with open()/show()), by button text, accept or reject. Answers are queued and given in
 * order, one per dialog, from a timer that polls for a visible dialog; every dialog answered is
 * recorded (title, text, answer) for assertions.
 *
 *     DialogDriver driver;
 *     driver.clickNext(QStringLiteral("Remove"));      // "&Remove" matches too
 *     folderMan->removeFolderAsked();                  // runs QMessageBox::exec()
 *     QVERIFY(driver.waitUntilAnswered());
 *     QCOMPARE(driver.seen().first().title, QStringLiteral("Confirm Folder Sync Connection Removal"));
 *
 * When no button has the text, the dialog is rejected (so the test does not hang) and the
 * problem is listed in errors().
 */
class DialogDriver : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QString title;
        QString text;   ///< QMessageBox::text(), else the dialog's label texts joined by "\n"
        QString answer; ///< the button text clicked, "accept" or "reject"
        QStringList buttons; ///< texts of the dialog's buttons, without mnemonics
    };

    explicit DialogDriver(QObject *parent = nullptr);
    ~DialogDriver() override;

    /// Clicks the button with this text (mnemonic "&" ignored) in the next dialog.
    void clickNext(const QString &buttonText);
    void acceptNext();
    void rejectNext();

    /// Answers not given yet.
    int pendingAnswers() const { return int(m_answers.size()); }
    QList<Seen> seen() const { return m_seen; }
    QStringList errors() const { return m_errors; }
    /// Waits (processing events) until every queued answer was given.
    [[nodiscard]] bool waitUntilAnswered(int timeoutMs = 5000) const;
    /// Polling interval in milliseconds (default 20).
    void setInterval(int milliseconds);

    /// Closes every visible message box (such as the non-modal ones that errors leave open) and
    /// returns their texts.
    static QStringList closeMessageBoxes();

    /// The text of a button or label without mnemonic markers ("&Yes" -> "Yes", "A && B" -> "A & B").
    static QString withoutMnemonic(const QString &text);

Q_SIGNALS:
    void answered(const QString &title, const QString &answer);

private:
    enum class Kind { Click, Accept, Reject };
    struct Answer
    {
        Kind kind;
        QString buttonText;
    };

    void enqueue(Answer answer);
    void poll();
    QDialog *currentDialog() const;
    void answer(QDialog *dialog, const Answer &answer);

    QTimer *m_timer;
    QList<Answer> m_answers;
    QList<Seen> m_seen;
    QStringList m_errors;
};

} // namespace Vyn::Test
