/*
 * Opens the real assistant window on a user whose account talks to a test server, and drives it by
 * key presses and button signals. A question goes from the field to the user object and on to the
 * server's scripted assistant, and the answer comes back through a poll that the test triggers
 * itself. Each case gets its own server, account state, user and window, built in that order and
 * torn down in reverse. A warning collected by the window fixture fails the case during cleanup.
 */
#include "testregistry.h"

#include "assistantbackend.h"
#include "qmltypes.h"
#include "quickitems.h"
#include "quickwindowfixture.h"
#include "scriptedaccountstate.h"
#include "serveraccount.h"
#include "servertextchecks.h"
#include "tray/user.h"

#include "libsync/account.h"

#include <QQuickItem>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

/// The assistant window on a user talking to the test server: the conversation as bubbles of
/// Markdown that loads nothing, the field locked while a question runs, and a new conversation.
class TestAssistantWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerAccount> _fixture;
    AccountStatePtr _state;
    std::unique_ptr<User> _user;
    std::unique_ptr<QuickWindowFixture> _quick;

    QList<QQuickItem *> items(const QString &name) const { return _quick->items(name); }
    // Looks the item up by object name, so renaming an item in the QML breaks these tests. Callers
    // check for null where the item is first needed.
    QQuickItem *child(const QString &name) const { return _quick->item(name); }

private Q_SLOTS:
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        _fixture = std::make_unique<ServerAccount>();
        QVERIFY(_fixture->start());
        // The capabilities and the task type are set before the user and the window exist, so both
        // start with an assistant on offer.
        _fixture->account->setCapabilities({{QStringLiteral("assistant"), QVariantMap{{QStringLiteral("enabled"), true}}}});
        _fixture->server.assistantBackend()->setTaskTypes({QStringLiteral("core:text2text:chat")});
        // Connected as the connection check reports it, as the assistant's user expects.
        auto *state = new ScriptedAccountState(_fixture->account);
        _state = AccountStatePtr(state);
        state->slotConnectionValidatorResult(ConnectionValidator::Connected, {});
        _user = std::make_unique<User>(_state);
        // An hour means that the timer never fires during a case. The answer arrives only when the
        // test calls pollAssistantNow, so the waiting state can be looked at first.
        _user->setAssistantPollInterval(std::chrono::hours(1));

        _quick = std::make_unique<QuickWindowFixture>();
        QVERIFY(_quick->open(QUrl(QStringLiteral("qrc:/qml/src/gui/AssistantWindow.qml")),
            {{QStringLiteral("userIndex"), 0}, {QStringLiteral("currentUser"), QVariant::fromValue(_user.get())}}));
    }

    void cleanup()
    {
        // Checked while the window still exists, since the warnings are kept in its fixture.
        QVERIFY2(_quick->warnings.isEmpty(), _quick->warningText().constData());
        // The window holds a bare pointer to the user, so it has to go before the user does, and
        // the server goes last.
        _quick.reset();
        _user.reset();
        _state.reset();
        _fixture.reset();
    }

    void conversationShowsAsBubblesOfSafeMarkdown()
    {
        // Three probes in one answer: raw HTML, a link with a script scheme, and an image that
        // would have to be loaded.
        const QString markup = QStringLiteral("<b>bold</b> [link](javascript:alert(1)) <img src=x>");
        _fixture->server.assistantBackend()->setAnswer(markup, QStringLiteral("STATUS_SUCCESSFUL"), 0);
        QQuickItem *field = child(QStringLiteral("questionField"));
        QQuickItem *send = child(QStringLiteral("sendButton"));
        QVERIFY(field && send);
        QVERIFY(field->isEnabled());
        // Nothing is typed and nothing has been said yet, so there is nothing to send and no
        // conversation to replace.
        QVERIFY(!send->isEnabled());
        QVERIFY(!child(QStringLiteral("newConversationButton"))->isEnabled());

        // The spaces around the word show that the question is trimmed: the user object gets
        // Hello, not the seven characters around and within it.
        typeText(_quick->window.get(), QStringLiteral("  Hello  "));
        QVERIFY(send->isEnabled());
        QTest::keyClick(_quick->window.get(), Qt::Key_Return);
        QCOMPARE(_user->assistantQuestion(), QStringLiteral("Hello"));
        QCOMPARE(field->property("text").toString(), QString());
        // Locked while the question runs.
        QVERIFY(!field->isEnabled());
        QTRY_VERIFY(_user->isAssistantPolling());
        // The placeholder stands in for the answer as long as the question has not been answered.
        QCOMPARE(child(QStringLiteral("assistantResponse"))->property("text").toString(), QStringLiteral("Waiting for the assistant response…"));

        _user->pollAssistantNow();
        QTRY_VERIFY(!_user->assistantRequestInProgress());
        QVERIFY(field->isEnabled());
        // Two texts, the question and its answer. The view creates its items after the model has
        // changed, hence the wait.
        QTRY_COMPARE(items(QStringLiteral("messageText")).size(), 2);
        // Markdown made rich text: the HTML in it shows as text, the script link as its text only.
        const auto texts = items(QStringLiteral("messageText"));
        const auto shown = [](QQuickItem *text) {
            return shownText(text->property("text").toString(), text->property("textFormat").toInt()).trimmed();
        };
        QCOMPARE(shown(texts.at(0)), QStringLiteral("Hello"));
        QCOMPARE(shown(texts.at(1)), QStringLiteral("<b>bold</b> link <img src=x>"));
        // The visible text alone would not reveal a link target kept in the markup, so the markup
        // itself is searched too.
        QVERIFY(!texts.at(1)->property("text").toString().contains(QStringLiteral("javascript")));
        // The user's question on the right, the assistant's answer on the left.
        const auto bubbles = items(QStringLiteral("messageBubble"));
        QVERIFY(bubbles.at(0)->x() > bubbles.at(1)->x());

        // A new conversation, confirmed, empties it.
        QQuickItem *newConversation = child(QStringLiteral("newConversationButton"));
        QVERIFY(newConversation->isEnabled());
        // Emits the button's signal directly, so the handler runs without a mouse position.
        QVERIFY(QMetaObject::invokeMethod(newConversation, "clicked"));
        QObject *dialog = _quick->window->findChild<QObject *>(QStringLiteral("newConversationDialog"));
        QVERIFY(dialog);
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Start new conversation?"));
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        // The messages are gone at once on accept, while the bubbles may take a few event loop
        // rounds to follow.
        QVERIFY(_user->assistantMessages().isEmpty());
        QTRY_VERIFY(items(QStringLiteral("messageText")).isEmpty());
    }

    void closesWhenTheAssistantGoesAway()
    {
        QVERIFY(_quick->window->isVisible());
        // Empty capabilities no longer offer the assistant, and the open window must close by
        // itself.
        _fixture->account->setCapabilities({});
        QTRY_VERIFY(!_quick->window->isVisible());
    }
};

VYN_TEST_CLASS(TestAssistantWindow)
#include "testassistantwindow.moc"
