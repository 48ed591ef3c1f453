/*
 * Tests the GUI helpers that open links and mail, turn server Markdown into rich text, name
 * virtual-file states, style labels and store window geometry, along with the eliding label and
 * the download error dialog. Qt Test runs the private slots as cases; a slot ending in _data fills
 * a table, and the slot it is named after runs once per row. Some cases set a catcher object as
 * the QDesktopServices handler for a scheme, so that the URL lands in a list. These handlers
 * belong to the whole process and have to be unset again.
 */
#include "elidedlabel.h"
#include "guiutility.h"
#include "vfsdownloaderrordialog.h"
#include "testregistry.h"
#include "libsync/configfile.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrlQuery>

using namespace Vyn;

// Receives the links the desktop would open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url); }
};

class TestGuiUtility : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void openBrowserSchemes_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("warning");
        // An empty warning means that no message is expected. The next row passes because QUrl
        // stores the scheme in lower case.
        QTest::newRow("https") << "https://example.org/a?b=c" << true << QString();
        QTest::newRow("http capitals") << "HTTP://example.org/" << true << QString();
        QTest::newRow("file") << "file:///etc/passwd" << false << "URL scheme is not allowed and has been rejected:";
        QTest::newRow("mailto") << "mailto:someone@example.org" << false << "URL scheme is not allowed and has been rejected:";
        QTest::newRow("javascript") << "javascript:alert(1)" << false << "URL scheme is not allowed and has been rejected:";
        // The blank in the host and a port above 65535 both make the URL invalid, so the complaint
        // must be about the format and not the scheme.
        QTest::newRow("invalid") << "http://exa mple.org:99999" << false << "URL format is invalid and has been rejected:";
    }

    void openBrowserSchemes()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        QFETCH(QString, warning);

        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        // The refused schemes get handlers as well: if openBrowser() let such a link through, the
        // catcher would record it and the count below would be 1 instead of 0.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        // An announced message that never arrives fails the test, so only rows that expect one
        // announce it. The text is escaped to match literally, and more may follow it.
        if (!warning.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QRegularExpression::escape(warning)));

        QCOMPARE(Utility::openBrowser(QUrl(url, QUrl::StrictMode)), opened);
        QCOMPARE(catcher.urls.size(), opened ? 1 : 0);

        for (const auto scheme : {"http", "https", "file", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }

    void openBrowserFailureWithoutParentShowsNoBox()
    {
        // The offscreen platform opens nothing, so the desktop reports failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QDesktopServices::openUrl failed for"));
        bool boxShown = false;
        // The timer fires only when events are processed: in the loop of a modal box if one opens,
        // otherwise in processEvents() below, while boxShown, captured by reference, still exists.
        QTimer::singleShot(0, [&] { boxShown = QApplication::activeModalWidget() != nullptr; });
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://example.org/"))));
        QCoreApplication::processEvents();
        QVERIFY(!boxShown);
    }

    void openBrowserFailureWithParentWarns()
    {
        QWidget parent;
        QString boxText;
        // Must be scheduled before the call, because the modal box holds openBrowser() until it is
        // closed. The timer runs inside the box's event loop, copies the text and accepts the box,
        // which lets the call return. Without a box, boxText stays empty and the comparison fails.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (box) {
                boxText = box->text();
                box->accept();
            }
        });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("QDesktopServices::openUrl failed for"));
        QVERIFY(!Utility::openBrowser(QUrl(QStringLiteral("https://example.org/x")), &parent));
        QCOMPARE(boxText,
            QStringLiteral("There was an error when launching the browser to go to URL https://example.org/x. Maybe no default "
                           "browser is configured?"));
    }

    // Markdown from a server: formatting kept, HTML as text, no picture, links to web pages only.
    void markdownFromOutsideLoadsNothing_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("links");
        QTest::newRow("emphasis") << "**strong** _em_" << "strong em" << QStringList();
        QTest::newRow("inline HTML") << "a <b>b</b> <img src=\"http://x/y.png\">" << "a <b>b</b> <img src=\"http://x/y.png\">" << QStringList();
        QTest::newRow("HTML block") << "<div><style>p{}</style></div>" << "<div><style>p{}</style></div>" << QStringList();
        // The entities decode to angle brackets that must show as text and not begin a bold tag.
        QTest::newRow("entity") << "&lt;b&gt;" << "<b>" << QStringList();
        // A picture is replaced by its address, not by its alt text. A web address also becomes a
        // link, while the file address in the next row stays plain text.
        QTest::newRow("picture on the web") << "![alt](https://example.com/p.png)" << "https://example.com/p.png"
                                           << QStringList{QStringLiteral("https://example.com/p.png")};
        QTest::newRow("picture elsewhere") << "![alt](file:///etc/p.png)" << "file:///etc/p.png" << QStringList();
        QTest::newRow("links") << "[web](https://example.com/) [local](file:///etc/passwd) [script](javascript:alert(1))"
                               << "web local script" << QStringList{QStringLiteral("https://example.com/")};
    }
    void markdownFromOutsideLoadsNothing()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QFETCH(QStringList, links);

        const QString html = Utility::richTextFromMarkdown(markdown);
        QTextDocument document;
        document.setHtml(html);
        QCOMPARE(document.toPlainText().trimmed(), shown);
        QStringList anchors;
        // A fragment is a run of text with one character format, so a link with mixed formatting
        // spans several fragments; contains() keeps its address from being listed twice.
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY2(!format.isImageFormat(), qPrintable(html));
                if (format.isAnchor() && !anchors.contains(format.anchorHref()))
                    anchors.append(format.anchorHref());
            }
        }
        QCOMPARE(anchors, links);
        // The text takes the font of the place that shows it.
        QVERIFY(!html.contains(QStringLiteral("<body style")));
    }

    void emailComposerBuildsMailto()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("mailto"), &catcher, "open");
        // The ampersand would end the subject unless percent-encoded: the query would then split
        // into three items instead of the two expected below. The line break has to survive the
        // round trip as well.
        QVERIFY(Utility::openEmailComposer(QStringLiteral("Hi & bye"), QStringLiteral("Line one\nline=two")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("mailto"));
        QCOMPARE(catcher.urls.size(), 1);
        const QUrl url = catcher.urls.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).size(), 2);
        QCOMPARE(query.queryItems(QUrl::FullyDecoded).at(0).first, QStringLiteral("subject"));
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), QStringLiteral("Hi & bye"));
        QCOMPARE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded), QStringLiteral("Line one\nline=two"));
    }

    void availabilityTexts_data()
    {
        // The number is cast to VfsItemAvailability in the test, so renumbering the enum changes
        // what these rows check. Values 3 and 4 share one text.
        QTest::addColumn<int>("availability");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "Always available locally";
        QTest::newRow("1") << 1 << "Currently available locally";
        QTest::newRow("2") << 2 << "Some available online only";
        QTest::newRow("3") << 3 << "Available online only";
        QTest::newRow("4") << 4 << "Available online only";
    }

    void availabilityTexts()
    {
        QFETCH(int, availability);
        QFETCH(QString, text);
        QCOMPARE(Utility::vfsCurrentAvailabilityText(VfsItemAvailability(availability)), text);
    }

    void virtualFilesNeedNoConfirmation()
    {
        int calls = 0;
        bool answer = false;
        // The checks follow the call directly, so the callback must have run before it returns,
        // once and with true, even though the parent is null.
        Utility::askExperimentalVirtualFilesFeature(nullptr, [&](bool enable) {
            ++calls;
            answer = enable;
        });
        QCOMPARE(calls, 1);
        QVERIFY(answer);
        QCOMPARE(Utility::vfsPinActionText(), QStringLiteral("Make always available locally"));
        QCOMPARE(Utility::vfsFreeSpaceActionText(), QStringLiteral("Free up local space"));
    }

    void errorAndHintLabels()
    {
        QWidget window;
        auto *error = new QLabel(QStringLiteral("error"), &window);
        Utility::initErrorLabel(error);
        QVERIFY(error->isHidden());
        QVERIFY(error->wordWrap());
        // Keeps the label's place in the layout while it is hidden, so that showing an error does
        // not shift its neighbours.
        QVERIFY(error->sizePolicy().retainSizeWhenHidden());
        QVERIFY(error->styleSheet().contains(QStringLiteral("background-color: #f2dede")));

        auto *hint = new QLabel(QStringLiteral("hint"), &window);
        Utility::customizeHintLabel(hint);
        // A palette holds separate colours for these groups, so each needs the alpha of 128, about
        // half of 255, or the hint would look different in an inactive window.
        for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(hint->palette().color(group, QPalette::Text).alpha(), 128);
    }

    /// A window's geometry outlives the window in the settings file, under its object name.
    void windowGeometryIsStoredByName()
    {
        QWidget window;
        window.setObjectName(QStringLiteral("GeometryTestWindow"));
        window.setGeometry(40, 50, 320, 240);
        Utility::saveGeometry(&window);

        QWidget restored;
        restored.setObjectName(QStringLiteral("GeometryTestWindow"));
        // Starts at another size, so that 320 by 240 has to come from what saveGeometry() stored
        // under the shared name. The position is not compared.
        restored.resize(100, 100);
        Utility::restoreGeometry(&restored);
        QCOMPARE(restored.size(), QSize(320, 240));

        // Another name, no name or no widget: nothing is stored or applied.
        QWidget other;
        other.setObjectName(QStringLiteral("GeometryTestOther"));
        other.resize(100, 100);
        Utility::restoreGeometry(&other);
        QCOMPARE(other.size(), QSize(100, 100));
        QWidget unnamed;
        unnamed.resize(200, 200);
        Utility::saveGeometry(&unnamed);
        Utility::saveGeometry(nullptr);
        Utility::restoreGeometry(nullptr);
        QVERIFY(ConfigFile().windowGeometry(QString()).isEmpty());
    }

    void elidedLabel()
    {
        const QString text = QStringLiteral("A rather long file name that does not fit.txt");
        ElidedLabel label(text);
        label.resize(40, 20);
        // The label is never shown, and Qt holds back the resize event of a hidden widget, so one
        // is sent by hand. sendEvent() handles it before returning.
        QResizeEvent resize(QSize(40, 20), QSize(400, 20));
        QApplication::sendEvent(&label, &resize);
        // QLabel::text() is what the label displays, while ElidedLabel's own text() keeps the full
        // string, as the last check shows.
        QCOMPARE(label.QLabel::text(), text); // no elide mode set: unchanged

        label.setElideMode(Qt::ElideMiddle);
        QApplication::sendEvent(&label, &resize);
        QVERIFY(label.QLabel::text() != text);
        QVERIFY(label.QLabel::text().contains(QChar(0x2026)));
        QCOMPARE(label.text(), text);
    }

    void downloadErrorDialog()
    {
        VfsDownloadErrorDialog dialog(QStringLiteral("report.pdf"), QStringLiteral("HTTP 503: try later"));
        QCOMPARE(dialog.objectName(), QStringLiteral("Vyn__VfsDownloadErrorDialog"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Download error"));
        QCOMPARE(dialog.findChild<QLabel *>("descriptionLabel")->text(), QStringLiteral("Error downloading report.pdf"));
        QCOMPARE(dialog.findChild<QLabel *>("explanationLabel")->text(), QStringLiteral("report.pdf could not be downloaded."));
        QCOMPARE(dialog.findChild<QLabel *>("errorLabel")->text(), QString());
        QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));

        // isVisible() is false for the children of a window that is not shown, so show() has to
        // come before the checks below.
        dialog.show();
        auto *details = dialog.findChild<QLabel *>("moreDetailsLabel");
        auto *button = dialog.findChild<QPushButton *>("moreDetailsButton");
        QCOMPARE(details->text(), QStringLiteral("HTTP 503: try later"));
        QVERIFY(!details->isVisible());
        QVERIFY(button->isVisible());

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(details->isVisible());
        QVERIFY(!button->isVisible()); // gone for good: the details cannot be collapsed again

        auto *buttonBox = dialog.findChild<QDialogButtonBox *>("buttonBox");
        QTest::mouseClick(buttonBox->button(QDialogButtonBox::Ok), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
};

VYN_TEST_CLASS(TestGuiUtility)
#include "testguiutility.moc"
