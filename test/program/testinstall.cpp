#include "application.h"
#include "platform/audio/audiooutputloader.h"
#include "testregistry.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

namespace {

constexpr auto desktopEntry = "share/applications/com.holvane.desktopclient.holvane.desktop";
constexpr auto mimePackage = "share/mime/packages/com.holvane.desktopclient.holvane.xml";
constexpr auto virtualFileType = "application/x-holvane-virtual-file";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray entryValue(const QByteArray &entry, const QByteArray &key)
{
    for (const QByteArray &line : entry.split('\n')) {
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

// What `cmake --install` puts below a prefix for the desktop: the entry, its icon and the MIME type
// that makes the desktop open virtual-file placeholders with the program.
class TestInstall : public QObject
{
    Q_OBJECT

    QTemporaryDir m_prefix;

    QString installed(const char *relativePath) const { return m_prefix.filePath(QString::fromLatin1(relativePath)); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(VYN_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(VYN_BUILD_DIR), QStringLiteral("--prefix"), m_prefix.path(),
                       QStringLiteral("--component"), QStringLiteral("desktop")});
        QVERIFY(install.waitForFinished(60000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());
    }

    void mimePackageNamesThePlaceholderSuffix()
    {
        QXmlStreamReader xml(readAll(installed(mimePackage)));
        QString root;
        QString type;
        QStringList globs;
        bool caseSensitive = false;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (root.isEmpty()) {
                root = xml.namespaceUri().toString() + QLatin1Char(' ') + xml.name().toString();
            } else if (xml.name() == QLatin1StringView("mime-type")) {
                type = xml.attributes().value(QLatin1StringView("type")).toString();
            } else if (xml.name() == QLatin1StringView("glob")) {
                globs << xml.attributes().value(QLatin1StringView("pattern")).toString();
                caseSensitive = xml.attributes().value(QLatin1StringView("case-sensitive")) == QLatin1StringView("true");
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QCOMPARE(root, QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info mime-info"));
        QCOMPARE(type, QString::fromLatin1(virtualFileType));
        QCOMPARE(globs, QStringList{QStringLiteral("*.Tessvel_virtual")});
        // The suffix is compared case-sensitively, as the program does.
        QVERIFY(caseSensitive);
    }

    void desktopEntryOpensPlaceholdersAndLinks()
    {
        const QByteArray entry = readAll(installed(desktopEntry));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        const QList<QByteArray> types = entryValue(entry, "MimeType").split(';');
        QVERIFY(types.contains("x-scheme-handler/hv"));
        QVERIFY(types.contains(virtualFileType));
        // One argument that may be a path or a URL: a placeholder or a link.
        QCOMPARE(entryValue(entry, "Exec"), QByteArray("holvane %u"));
        QVERIFY(QFile::exists(installed("share/icons/hicolor/scalable/apps/holvane.svg")));

        const QString validate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validate.isEmpty())
            QSKIP("desktop-file-validate is not installed");
        QProcess check;
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(validate, {installed(desktopEntry)});
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    }

    /// The program's own install puts the audio output plugin and the catalogues where the installed
    /// program looks for them, and the program runs from there.
    void theAudioPluginAndCataloguesLieWhereTheProgramLooks()
    {
        QTemporaryDir prefix;
        QVERIFY(prefix.isValid());
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(VYN_CMAKE_COMMAND),
                      {QStringLiteral("--install"), QStringLiteral(VYN_BUILD_DIR), QStringLiteral("--prefix"), prefix.path(),
                       QStringLiteral("--component"), QStringLiteral("Unspecified")});
        QVERIFY(install.waitForFinished(60000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());
        const QString programDir = prefix.filePath(QStringLiteral(VYN_INSTALL_BINDIR));
        QVERIFY(QFile::exists(programDir + QStringLiteral("/holvane")));
        const QString plugin = Vyn::Platform::AudioOutputLoader::pluginPathFor(programDir);
        QVERIFY2(QFile::exists(plugin), qPrintable(plugin));
        const QString catalogue = Vyn::Application::translationPathFor(programDir) + QStringLiteral("/client_en.qm");
        QVERIFY2(QFile::exists(catalogue), qPrintable(catalogue));

        // The installed program finds every library of its own below the prefix, not in the build.
        QProcess program;
        program.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
        program.setProcessEnvironment(environment);
        program.start(programDir + QStringLiteral("/holvane"), {QStringLiteral("--version")});
        QVERIFY(program.waitForFinished(60000));
        const QByteArray output = program.readAll();
        QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0, output.constData());
        QVERIFY2(output.contains(HOLVANE_VERSION_TEXT), output.constData());
    }

    /// Installed into a prefix, the prefix's MIME database and desktop cache know the type at once.
    void databasesOfThePrefixAreUpToDate()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("update-mime-database")).isEmpty())
            QSKIP("update-mime-database is not installed");
        const QByteArray globs = readAll(installed("share/mime/globs2"));
        QVERIFY2(globs.contains(QByteArray(virtualFileType) + ":*.Tessvel_virtual:cs"), globs.constData());

        if (QStandardPaths::findExecutable(QStringLiteral("update-desktop-database")).isEmpty())
            QSKIP("update-desktop-database is not installed");
        const QByteArray cache = readAll(installed("share/applications/mimeinfo.cache"));
        QVERIFY2(cache.contains(QByteArray(virtualFileType) + "=com.holvane.desktopclient.holvane.desktop;"), cache.constData());
    }
};

VYN_TEST_CLASS(TestInstall)
#include "testinstall.moc"
