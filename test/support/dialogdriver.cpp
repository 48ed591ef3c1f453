/*
 * Answers dialogs from a queue that a timer works off. The public methods append answers through
 * enqueue(), which starts the timer; each poll() asks currentDialog() for a visible dialog and, if
 * there is one, hands it the oldest answer. The timer fires in whichever event loop is running, so
 * this also works while the caller is blocked in a nested exec(). answer() records and announces
 * what it saw before it acts on the dialog. The timer stops once the queue is empty.
 */
#include "dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace Vyn::Test {

DialogDriver::DialogDriver(QObject *parent)
    : QObject(parent)
    , m_timer(new QTimer(this))
{
    m_timer->setInterval(20);
    connect(m_timer, &QTimer::timeout, this, &DialogDriver::poll);
}

DialogDriver::~DialogDriver() = default;

void DialogDriver::clickNext(const QString &buttonText)
{
    enqueue({Kind::Click, buttonText});
}

void DialogDriver::acceptNext()
{
    enqueue({Kind::Accept, QString()});
}

void DialogDriver::rejectNext()
{
    enqueue({Kind::Reject, QString()});
}

void DialogDriver::enqueue(Answer answer)
{
    // start() on a running timer begins its interval anew, so queueing another answer puts the
    // next poll off by up to one interval.
    m_answers.append(std::move(answer));
    m_timer->start();
}

void DialogDriver::setInterval(int milliseconds)
{
    m_timer->setInterval(milliseconds);
}

bool DialogDriver::waitUntilAnswered(int timeoutMs) const
{
    // An empty queue gives true even with a timeout of 0, because the deadline is looked at only
    // while answers are pending. True also covers answers that ended in errors().
    QDeadlineTimer deadline(timeoutMs);
    while (!m_answers.isEmpty()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

QString DialogDriver::withoutMnemonic(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&') {
            // A doubled "&" is a literal one, so the second is skipped: "R&&D &Log" becomes "R&D
            // Log". A single "&" at the end is dropped.
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                result += u'&';
                ++i;
            }
            continue;
        }
        result += text.at(i);
    }
    return result;
}

QDialog *DialogDriver::currentDialog() const
{
    // The active modal dialog goes first, since it blocks input to the windows beneath it.
    if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()); modal && modal->isVisible()) {
        return modal;
    }
    // Dialogs opened with show() are not on the modal stack: take the last visible one.
    QDialog *found = nullptr;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *dialog = qobject_cast<QDialog *>(widget); dialog && dialog->isVisible()) {
            found = dialog;
        }
    }
    return found;
}

void DialogDriver::poll()
{
    if (m_answers.isEmpty()) {
        m_timer->stop();
        return;
    }
    QDialog *dialog = currentDialog();
    if (!dialog) {
        return;
    }
    // The answer leaves the queue before it is used: acting on the dialog can run an event loop in
    // which poll() is called again, and that call must find the next answer.
    const Answer next = m_answers.takeFirst();
    if (m_answers.isEmpty()) {
        m_timer->stop();
    }
    answer(dialog, next);
}

void DialogDriver::answer(QDialog *dialog, const Answer &answer)
{
    Seen seen;
    seen.title = dialog->windowTitle();
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        seen.text = box->text();
    } else {
        QStringList labels;
        const auto labelWidgets = dialog->findChildren<QLabel *>();
        for (const QLabel *label : labelWidgets) {
            if (!label->text().isEmpty()) {
                labels.append(label->text());
            }
        }
        seen.text = labels.join(u'\n');
    }
    QAbstractButton *target = nullptr;
    const auto buttons = dialog->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        const QString text = withoutMnemonic(button->text());
        // Buttons without text or hidden within the dialog are neither recorded nor clicked. A
        // disabled one is recorded, but cannot become the target.
        if (text.isEmpty() || !button->isVisibleTo(dialog)) {
            continue;
        }
        seen.buttons.append(text);
        // Both texts lose their mnemonics, so "Remove" matches "&Remove". With equal texts the
        // first enabled button wins.
        if (answer.kind == Kind::Click && !target && text == withoutMnemonic(answer.buttonText) && button->isEnabled()) {
            target = button;
        }
    }

    switch (answer.kind) {
    case Kind::Accept:
        seen.answer = QStringLiteral("accept");
        break;
    case Kind::Reject:
        seen.answer = QStringLiteral("reject");
        break;
    case Kind::Click:
        if (target) {
            seen.answer = withoutMnemonic(target->text());
        } else {
            seen.answer = QStringLiteral("reject");
            m_errors.append(QStringLiteral("No enabled button \"%1\" in dialog \"%2\" (buttons: %3)")
                                .arg(answer.buttonText, seen.title, seen.buttons.join(QStringLiteral(", "))));
        }
        break;
    }
    m_seen.append(seen);
    Q_EMIT answered(seen.title, seen.answer);

    // Act last: clicking may end a nested event loop and delete the dialog.
    if (target) {
        target->click();
    } else if (answer.kind == Kind::Accept) {
        dialog->accept();
    } else {
        dialog->reject();
    }
}

QStringList DialogDriver::closeMessageBoxes()
{
    QStringList texts;
    const auto widgets = QApplication::topLevelWidgets();
    for (QWidget *widget : widgets) {
        if (auto *box = qobject_cast<QMessageBox *>(widget); box && box->isVisible()) {
            // The text is read first, since close() can schedule the box for deletion.
            texts.append(box->text());
            box->close();
        }
    }
    return texts;
}

} // namespace Vyn::Test
