/*
 * Checks how UpdateInfo turns the update document into its fields and how it reports text that
 * cannot be parsed. The tests call static functions and read the object returned, so they share no
 * state and need neither a server nor an order. parse() covers the fields row by row; the other
 * tests look at the digest and at the layout of the error message, first built directly and then
 * as parseString() logs it.
 */
#include "updater/updateinfo.h"

#include "testregistry.h"

#include <QRegularExpression>
#include <QTest>

using Vyn::UpdateInfo;

class TestUpdateInfo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("xml");
        // The expected success flag. Rows with false expect the four fields to be empty as well.
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("versionString");
        QTest::addColumn<QString>("web");
        QTest::addColumn<QString>("downloadUrl");

        QTest::newRow("all fields") << QStringLiteral(
            "<?xml version=\"1.0\"?><quorralclient><version>34.0.5.0</version><versionstring>Holvane 34.0.5</versionstring>"
            "<web>https://example.org/get</web><downloadurl>https://example.org/holvane.msi</downloadurl></quorralclient>")
                                    << true << "34.0.5.0" << "Holvane 34.0.5" << "https://example.org/get"
                                    << "https://example.org/holvane.msi";
        QTest::newRow("only version") << "<quorralclient><version>34.0.5.0</version></quorralclient>" << true
                                      << "34.0.5.0" << "" << "" << "";
        // The root element alone is enough for success; missing fields are simply empty.
        QTest::newRow("no children") << "<quorralclient/>" << true << "" << "" << "" << "";
        QTest::newRow("free order, extras ignored")
            << "<quorralclient a=\"b\"><!-- note --><web>w</web><other>x</other><?pi data?><version>1.2.3.4</version></quorralclient>"
            << true << "1.2.3.4" << "" << "w" << "";
        QTest::newRow("later element wins") << "<quorralclient><web>first</web><web>second</web></quorralclient>" << true
                                            << "" << "" << "second" << "";
        // Only direct children of the root are read, so a version inside another element is
        // ignored.
        QTest::newRow("nested version not read")
            << "<quorralclient><wrap><version>9.9.9.9</version></wrap></quorralclient>" << true << "" << "" << "" << "";
        QTest::newRow("child names are case-sensitive")
            << "<quorralclient><Version>9.9.9.9</Version><WEB>x</WEB></quorralclient>" << true << "" << "" << "" << "";
        // The leading and trailing spaces and the line break all reach the caller; nothing is
        // trimmed.
        QTest::newRow("whitespace kept") << "<quorralclient><versionstring>  Holvane 34 \n</versionstring></quorralclient>"
                                         << true << "" << "  Holvane 34 \n" << "" << "";
        QTest::newRow("root name is case-sensitive") << "<QuorralClient><version>1</version></QuorralClient>" << false
                                                     << "" << "" << "" << "";
        QTest::newRow("wrong root") << "<updateinfo><version>34.0.5.0</version></updateinfo>" << false << ""
                                    << "" << "" << "";
        // The text 34 stands before the error, yet the version stays empty: a failed parse hands
        // out nothing it read on the way.
        QTest::newRow("malformed") << "<quorralclient><version>34</quorralclient>" << false << "" << "" << "" << "";
        QTest::newRow("empty") << "" << false << "" << "" << "" << "";
        // A document tree is freed recursively: one nested without end is never built.
        QTest::newRow("nested too deep")
            << QStringLiteral("<quorralclient><version>1</version>") + QStringLiteral("<x>").repeated(200000)
                + QStringLiteral("</x>").repeated(200000) + QStringLiteral("</quorralclient>")
            << false << "" << "" << "" << "";
        // With the root and web counted, "w" sits 62 elements deep, under the bound of 64. Its
        // text still counts as the text of web, although 60 elements lie between.
        QTest::newRow("nested within the bound")
            << QStringLiteral("<quorralclient><version>1</version><web>") + QStringLiteral("<x>").repeated(60) + QStringLiteral("w")
                + QStringLiteral("</x>").repeated(60) + QStringLiteral("</web></quorralclient>")
            << true << "1" << "" << "w" << "";
    }

    void parse()
    {
        QFETCH(QString, xml);
        QFETCH(bool, ok);

        // Starts as the opposite of the expected flag, so the comparison fails if parseString()
        // does not write it.
        bool parsed = !ok;
        // The warning holds the whole text, here more than a megabyte of it.
        if (QTest::currentDataTag() == QLatin1String("nested too deep")) {
            // Two, because parseString() runs twice below and each ignoreMessage() takes up a
            // single warning.
            for (int i = 0; i < 2; ++i)
                QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Elements are nested more than 64 levels deep at 1,")));
        }
        const UpdateInfo info = UpdateInfo::parseString(xml, &parsed);
        QCOMPARE(parsed, ok);
        QTEST(info.version(), "version");
        QTEST(info.versionString(), "versionString");
        QTEST(info.web(), "web");
        QTEST(info.downloadUrl(), "downloadUrl");

        // The flag is optional.
        const UpdateInfo again = UpdateInfo::parseString(xml);
        QCOMPARE(again.version(), info.version());
    }

    void downloadDigest()
    {
        bool ok = false;
        const auto info = UpdateInfo::parseString(
            QStringLiteral("<quorralclient><downloadsha256>ABCDEF</downloadsha256></quorralclient>"), &ok);
        QVERIFY(ok);
        // The digest comes back in the case it was written in; any folding is left to the code
        // that compares it.
        QCOMPARE(info.downloadSha256(), QStringLiteral("ABCDEF"));
    }

    void parseErrorIsLocated()
    {
        const QString xml = QStringLiteral("line one\nline two\nline three\nline four");
        const QString message = UpdateInfo::formatParseError(xml, QStringLiteral("unexpected"), 3, 5);
        QCOMPARE(message,
                 QStringLiteral("unexpected at 3,5\nline three\n    ^\n->") + xml + QStringLiteral("<-"));

        // A line outside the text gives an empty line; a column of 0 gives no indent.
        QCOMPARE(UpdateInfo::formatParseError(QStringLiteral("x"), QStringLiteral("m"), 7, 0),
                 QStringLiteral("m at 7,0\n\n^\n->x<-"));
    }

    void parseErrorIsLogged()
    {
        // The parser's own location of the error ends up in the warning.
        const QString xml = QStringLiteral("<quorralclient>\n<version>1</version>\n<web>x</wob>\n</quorralclient>");
        // The wrong closing tag is on the third line, which the pattern fixes. The column and the
        // caret's indent are left open, as they depend on where the parser stops.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(" at 3,\\d+\n<web>x</wob>\n *\\^\n->")));
        // Starts as true, so the check below proves that the failure cleared it.
        bool ok = true;
        UpdateInfo::parseString(xml, &ok);
        QVERIFY(!ok);
    }
};

VYN_TEST_CLASS(TestUpdateInfo)
#include "testupdateinfo.moc"
