/*
 * Checks that a TemporaryEnvironment points HOME and the XDG directories into a tree of its own
 * while it lives, and undoes both the variables and the tree on destruction. The tests rely on
 * scope: they open a block, look at the process from inside it, then look again after the closing
 * brace.
 */
#include "temporaryenvironment.h"
#include "testregistry.h"

#include <QDir>
#include <QStandardPaths>
#include <QTest>

using Vyn::Test::TemporaryEnvironment;

class TestTemporaryEnvironment : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void setsAndRestores()
    {
        const QByteArray home = qgetenv("HOME");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        // Removed beforehand so that the last check covers a variable that was absent: it has to
        // be unset again, which a restore to an empty string would not satisfy.
        qunsetenv("XDG_STATE_HOME");
        {
            TemporaryEnvironment env;
            QVERIFY(env.isValid());
            QCOMPARE(QDir::homePath(), env.homePath());
            QCOMPARE(qEnvironmentVariable("XDG_CONFIG_HOME"), env.configHome());
            QCOMPARE(qEnvironmentVariable("XDG_STATE_HOME"), env.stateHome());
            QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(env.path()));
            QVERIFY(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).startsWith(env.dataHome()));
            QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).startsWith(env.cacheHome()));
            for (const QString &dir : {env.homePath(), env.configHome(), env.dataHome(), env.cacheHome(),
                                       env.stateHome(), env.configDir()}) {
                QVERIFY2(QDir(dir).exists(), qPrintable(dir));
            }
            QVERIFY(QDir(env.configDir()).isEmpty());

            // Nested environments restore the outer one.
            QString outerHome = env.homePath();
            {
                TemporaryEnvironment inner;
                QVERIFY(inner.homePath() != outerHome);
                QCOMPARE(QDir::homePath(), inner.homePath());
            }
            // The inner destructor has run by now, so HOME must be back at the outer directory,
            // not at the value from before both.
            QCOMPARE(QDir::homePath(), outerHome);
        }
        QCOMPARE(qgetenv("HOME"), home);
        QCOMPARE(qgetenv("XDG_CONFIG_HOME"), config);
        QVERIFY(!qEnvironmentVariableIsSet("XDG_STATE_HOME"));
    }

    void removesItsFiles()
    {
        QString root;
        {
            TemporaryEnvironment env;
            root = env.path();
            // Declared after env, so it is destroyed first and the file is closed before the tree
            // is removed.
            QFile file(env.filePath("config/app/settings.cfg"));
            // Opening for writing creates the file but no parent directories, so these must exist
            // first.
            QVERIFY(QDir().mkpath(env.filePath("config/app")));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QVERIFY(!QDir(root).exists());
    }
};

VYN_TEST_CLASS(TestTemporaryEnvironment)
#include "testtemporaryenvironment.moc"
