/*
 * Drives a text field, a date field and a text area in a QML window through key and mouse events,
 * and checks when their submit buttons are enabled and what a submission reports. The tests get
 * their own window from init(), and cleanup() fails a test whose window logged warnings. Items are
 * reached through their objectName and through QML properties by name, so renaming either in QML
 * breaks these tests at run time, not at build time. Dates travel as milliseconds of midnight UTC.
 */
#include "testregistry.h"

#include "qmltypes.h"
#include "quickitems.h"
#include "quickwindowfixture.h"

#include "filedetails/datefieldbackend.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

using namespace Vyn;
using namespace Vyn::Test;

/// The sharing page's input fields: their submit buttons, and the date field that follows its
/// backend without overwriting what is being typed.
class TestInputFields : public QObject
{
    Q_OBJECT

    std::unique_ptr<QuickWindowFixture> _quick;

    QQuickItem *child(const QString &name) const { return _quick->item(name); }
    // Gives null when the property is missing or holds no item; the field itself must not be null.
    QQuickItem *submitButtonOf(QQuickItem *field) const { return field->property("submitButton").value<QQuickItem *>(); }

    void click(QQuickItem *item) const
    {
        // The click takes window coordinates, so the centre is mapped out of the item's own system
        // first.
        const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
        QTest::mouseClick(_quick->window.get(), Qt::LeftButton, Qt::NoModifier, centre);
    }

    /// Replaces the focused field's text by typing.
    void retype(QQuickItem *field, const QString &text) const
    {
        // Key events go to the window's focus item, so the focus has to be set before typing.
        field->forceActiveFocus();
        // Selecting everything lets a single Backspace empty the field, whatever its length.
        QTest::keyClick(_quick->window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_quick->window.get(), Qt::Key_Backspace);
        typeText(_quick->window.get(), text);
    }

    // Fixed to UTC so the value does not depend on the machine's time zone: 2 January 1970 gives
    // 86400000.
    static qint64 utcMidnight(const QDate &date) { return date.startOfDay(QTimeZone::utc()).toMSecsSinceEpoch(); }
    // Asks the backend for the format, so typed and expected texts match what the field itself
    // uses.
    static QString shown(const QDate &date) { return date.toString(Quick::DateFieldBackend().dateFormat()); }

private Q_SLOTS:
    // The types have to be registered before init() loads QML that uses them.
    void initTestCase() { QmlTypes::registerAll(); }

    void init()
    {
        _quick = std::make_unique<QuickWindowFixture>();
        QVERIFY(_quick->openQml(R"(
            import QtQuick
            import QtQuick.Layouts
            import QtQuick.Window
            import "qrc:/qml/src/gui/filedetails"
            Window {
                width: 320; height: 240
                ColumnLayout {
                    anchors.fill: parent
                    HVInputTextField { objectName: "textField"; Layout.fillWidth: true }
                    HVInputDateField { objectName: "dateField"; Layout.fillWidth: true }
                    HVInputTextArea { objectName: "textArea"; Layout.fillWidth: true; Layout.preferredHeight: 80 }
                }
            })",
                                {}));
    }

    void cleanup()
    {
        // Checked before the reset, because the warnings live in the fixture.
        QVERIFY2(_quick->warnings.isEmpty(), _quick->warningText().constData());
        _quick.reset();
    }

    void textFieldSubmitsOnlyValidText()
    {
        QQuickItem *field = child(QStringLiteral("textField"));
        QVERIFY(field);
        QQuickItem *submit = submitButtonOf(field);
        QVERIFY(submit);
        // The signal is named as a string because a QQuickItem pointer offers no C++ member for
        // it.
        QSignalSpy accepted(field, SIGNAL(accepted()));

        // An empty field cannot be submitted.
        QVERIFY(!submit->isEnabled());
        retype(field, QStringLiteral("label"));
        QVERIFY(submit->isEnabled());
        // The text is still there, so this shows that validInput alone can disable the button.
        field->setProperty("validInput", false);
        QVERIFY(!submit->isEnabled());
        // Needed for the click below, as a disabled button would not take it.
        field->setProperty("validInput", true);

        click(submit);
        QCOMPARE(accepted.count(), 1);
        // The text never runs under the button.
        QCOMPARE(field->property("rightPadding").toReal(), submit->width());
        QCOMPARE(submit->width(), submit->height());
    }

    void dateFieldFollowsWhatIsTyped()
    {
        QQuickItem *field = child(QStringLiteral("dateField"));
        QVERIFY(field);
        QQuickItem *submit = submitButtonOf(field);
        QSignalSpy acceptedDate(field, SIGNAL(userAcceptedDate()));

        const QDate day(2031, 7, 4);
        // The field has no focus yet, so the new date goes straight into its text.
        field->setProperty("dateInMs", utcMidnight(day));
        QCOMPARE(field->property("text").toString(), shown(day));

        retype(field, QStringLiteral("no date"));
        QVERIFY(!submit->isEnabled());
        // Return does not get round the disabled button.
        QTest::keyClick(_quick->window.get(), Qt::Key_Return);
        QCOMPARE(acceptedDate.count(), 0);

        const QDate typed(2031, 8, 9);
        retype(field, shown(typed));
        QVERIFY(submit->isEnabled());
        QTest::keyClick(_quick->window.get(), Qt::Key_Return);
        QCOMPARE(acceptedDate.count(), 1);
        // Submitting stored the typed day, again as midnight UTC.
        QCOMPARE(field->property("dateInMs").toLongLong(), utcMidnight(typed));

        // After the enforced maximum the date cannot be submitted.
        field->setProperty("maximumDateMs", utcMidnight(typed.addDays(-1)));
        // The limit is now 8 August and the text still says 9 August, so the button goes off
        // without any typing.
        QVERIFY(!submit->isEnabled());
        QTest::keyClick(_quick->window.get(), Qt::Key_Return);
        QCOMPARE(acceptedDate.count(), 1);
        // Zero lifts the limit, and the unchanged text can be submitted again.
        field->setProperty("maximumDateMs", 0);
        QVERIFY(submit->isEnabled());
    }

    void dateFieldLeavesTypingAlone()
    {
        QQuickItem *field = child(QStringLiteral("dateField"));
        QVERIFY(field);
        const QDate typed(2031, 8, 9);
        retype(field, shown(typed));
        // Three characters are left, a text that differs from any full date and so shows whether
        // it gets overwritten.
        retype(field, shown(typed).left(3));

        // A date from elsewhere does not replace the text while the user types...
        const QDate fromServer(2032, 1, 2);
        field->setProperty("dateInMs", utcMidnight(fromServer));
        QCOMPARE(field->property("text").toString(), shown(typed).left(3));
        // ...but updateText() puts it in, and without the focus it comes by itself.
        QVERIFY(QMetaObject::invokeMethod(field, "updateText"));
        QCOMPARE(field->property("text").toString(), shown(fromServer));
        // Moving the focus to another field ends the typing state.
        child(QStringLiteral("textField"))->forceActiveFocus();
        field->setProperty("dateInMs", utcMidnight(typed));
        QCOMPARE(field->property("text").toString(), shown(typed));
    }

    void textAreaSubmitEndsEditing()
    {
        QQuickItem *area = child(QStringLiteral("textArea"));
        QVERIFY(area);
        QQuickItem *submit = submitButtonOf(area);
        QSignalSpy editingFinished(area, SIGNAL(editingFinished()));

        QVERIFY(!submit->isEnabled());
        area->forceActiveFocus();
        typeText(_quick->window.get(), QStringLiteral("a note"));
        QVERIFY(submit->isEnabled());
        click(submit);
        // More than one signal is allowed; what counts is that the click ended the editing.
        QVERIFY(editingFinished.count() >= 1);
        QCOMPARE(area->property("text").toString(), QStringLiteral("a note"));
    }
};

VYN_TEST_CLASS(TestInputFields)
#include "testinputfields.moc"
