/*
 * Checks the registry of File Provider domains directly, without accounts or a controller. Its
 * calls answer through handlers on a worker thread, so the helpers wrap them in
 * waitForCompletion() to give the tests plain return values. Each test gets an empty temporary
 * folder, and this folder is the only thing two registry objects have in common. Persistence is
 * therefore tested by opening a second registry on it, and damage by editing domains.json in it.
 */
#include "fileproviderfixture.h"
#include "testregistry.h"

#include "platform/fileprovider/fileprovidermanager.h"
#include "platform/fileprovider/fileproviderregistry.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace Vyn;
using namespace Vyn::Platform;
using Vyn::Test::domainsOf;
using Vyn::Test::registerDomain;
using Vyn::Test::writeFile;

namespace {

FileProviderDomain domainNamed(const QString &identifier, const QString &name)
{
    return FileProviderDomain{identifier, name, true};
}

// Blocks until the removal has been answered and returns its error. The path and the error arrive
// in one handler call, so they travel as a pair and are split again here.
FileProviderError removeAndWait(FileProviderRegistry &registry, const FileProviderDomain &domain, FileProviderRemovalMode mode,
    QString *preservedPath = nullptr)
{
    using Outcome = std::pair<QString, FileProviderError>;
    const Outcome outcome = waitForCompletion<Outcome>([&](const std::function<void(Outcome)> &done) {
        registry.removeDomain(domain, mode, [done](const QString &path, const FileProviderError &error) { done({path, error}); });
    });
    // Written even when the path is empty, so a variable used for several removals never keeps the
    // path of an earlier one.
    if (preservedPath)
        *preservedPath = outcome.first;
    return outcome.second;
}

FileProviderError addAndWait(FileProviderRegistry &registry, const FileProviderDomain &domain)
{
    return waitForCompletion<FileProviderError>([&](const std::function<void(FileProviderError)> &done) {
        // The handler receives just the error, so done can be passed on as it is, without a lambda
        // around it.
        registry.addDomain(domain, done);
    });
}

} // namespace

/// The stand-in for the system's File Provider domains: persisted, asynchronous, and faulty on
/// request.
class TestFileProviderRegistry : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // emplace() destroys the folder of the previous test and creates a new one. The registries are
    // locals of the tests and are gone by then.
    void init() { QVERIFY(_dir.emplace().isValid()); }

    void domainsOutliveTheRegistryThatAddedThem()
    {
        FileProviderRegistry first(_dir->path());
        QVERIFY(!addAndWait(first, domainNamed(QStringLiteral("one"), QStringLiteral("Alice"))).isError());
        QVERIFY(!addAndWait(first, domainNamed(QStringLiteral("two"), QStringLiteral("Bob"))).isError());

        // Another run over the same folder: the same set, in the order of adding.
        FileProviderRegistry second(_dir->path());
        QCOMPARE(domainsOf(&second), (QList{domainNamed(QStringLiteral("one"), QStringLiteral("Alice")),
                                         domainNamed(QStringLiteral("two"), QStringLiteral("Bob"))}));

        // Adding a registered identifier renames its domain, wherever it is done.
        QVERIFY(!addAndWait(second, domainNamed(QStringLiteral("one"), QStringLiteral("Alice (work)"))).isError());
        // The first registry answers with the new name, so it cannot rely on a list it remembered
        // from its own calls. The renamed domain also keeps its place at the front.
        QCOMPARE(domainsOf(&first).first().displayName, QStringLiteral("Alice (work)"));
        QCOMPARE(domainsOf(&first).size(), 2);
    }

    void removalPreservesOnlyWhatTheDomainHolds()
    {
        FileProviderRegistry registry(_dir->path());
        const auto kept = domainNamed(QStringLiteral("kept"), QStringLiteral("Alice"));
        const auto empty = domainNamed(QStringLiteral("empty"), QStringLiteral("Bob"));
        const auto wiped = domainNamed(QStringLiteral("wiped"), QStringLiteral("Carol"));
        for (const auto &domain : {kept, empty, wiped})
            QVERIFY(!addAndWait(registry, domain).isError());
        // A file lying in the domain's root stands for data not yet uploaded. "empty" gets none,
        // and "wiped" gets the same file as "kept" so that only the removal mode differs.
        QVERIFY(writeFile(registry.rootPath(kept.identifier) + QStringLiteral("/draft.txt"), "unsent"));
        QVERIFY(writeFile(registry.rootPath(wiped.identifier) + QStringLiteral("/draft.txt"), "unsent"));

        QString preserved;
        QVERIFY(!removeAndWait(registry, kept, FileProviderRemovalMode::PreserveDirtyUserData, &preserved).isError());
        QVERIFY(!preserved.isEmpty());
        // The preserved location keeps the layout of the root, so the draft is found under its old
        // name.
        QFile draft(preserved + QStringLiteral("/draft.txt"));
        QVERIFY(draft.open(QIODevice::ReadOnly));
        QCOMPARE(draft.readAll(), QByteArray("unsent"));
        QVERIFY(!QFileInfo::exists(registry.rootPath(kept.identifier)));

        // Nothing to keep: no preserved location.
        QVERIFY(!removeAndWait(registry, empty, FileProviderRemovalMode::PreserveDirtyUserData, &preserved).isError());
        QVERIFY(preserved.isEmpty());

        // This mode discards the draft: no location is reported and the root is gone.
        QVERIFY(!removeAndWait(registry, wiped, FileProviderRemovalMode::RemoveAll, &preserved).isError());
        QVERIFY(preserved.isEmpty());
        QVERIFY(!QFileInfo::exists(registry.rootPath(wiped.identifier)));

        QVERIFY(domainsOf(&registry).isEmpty());
        // The domain was removed above, so a second removal is an error and not a silent success.
        QCOMPARE(removeAndWait(registry, kept, FileProviderRemovalMode::RemoveAll).code, int(FileProviderError::NoSuchDomain));
    }

    void handlersRunOnTheWorkerInCallOrder()
    {
        FileProviderRegistry registry(_dir->path());
        QList<int> order;
        // Guards both containers, since the handlers do not run on the test's thread.
        QMutex orderMutex;
        QSet<QThread *> threads;
        for (int i = 0; i < 5; ++i) {
            // i is captured by value because the loop may have moved on, or ended, when the
            // handler runs. The containers are captured by reference and must outlive the
            // handlers.
            registry.addDomain(domainNamed(QString::number(i), QStringLiteral("n")), [&, i](const FileProviderError &) {
                const QMutexLocker locker(&orderMutex);
                order.append(i);
                threads.insert(QThread::currentThread());
            });
        }
        // Once this returns the handlers are done, so the containers can be read without the lock.
        // It also protects the locals: they are declared after the registry and so destroyed
        // before it, and a late handler would write to dead objects.
        registry.waitForIdle();
        QCOMPARE(order, (QList{0, 1, 2, 3, 4}));
        QVERIFY(!threads.contains(QThread::currentThread()));
    }

    void identifiersThatAreNotAFileNameAreRefused_data()
    {
        QTest::addColumn<QString>("identifier");
        // Identifiers become folder names under the registry's folder, so each row is a string
        // that cannot serve as a single name there.
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot-dot") << QStringLiteral("..");
        QTest::newRow("parent path") << QStringLiteral("../escape");
        QTest::newRow("separator") << QStringLiteral("a/b");
        QTest::newRow("control character") << QStringLiteral("a\nb");
    }

    void identifiersThatAreNotAFileNameAreRefused()
    {
        QFETCH(QString, identifier);
        // The registry sits one level below the temporary folder, so that an escape would stay
        // inside it and be noticed: "registry/../escape" is "escape" in the temporary folder,
        // which is checked at the end.
        FileProviderRegistry registry(_dir->path() + QStringLiteral("/registry"));
        QCOMPARE(addAndWait(registry, domainNamed(identifier, QStringLiteral("x"))).code, int(FileProviderError::InvalidArgument));
        QVERIFY(domainsOf(&registry).isEmpty());
        QVERIFY(!QFileInfo::exists(_dir->filePath(QStringLiteral("escape"))));
    }

    void injectedFaultsFailOnceAndChangeNothing()
    {
        FileProviderRegistry registry(_dir->path());
        const auto domain = domainNamed(QStringLiteral("d"), QStringLiteral("Alice"));
        const auto fault = FileProviderError::make(-1, QStringLiteral("injected"));

        // The fault is armed for one kind of operation and used up by the next such call.
        registry.failNext(FileProviderRegistry::Operation::AddDomain, fault);
        QCOMPARE(addAndWait(registry, domain).description, QStringLiteral("injected"));
        QVERIFY(domainsOf(&registry).isEmpty());
        // The same call succeeds now, which shows that the fault is spent and left no half-added
        // domain behind.
        QVERIFY(!addAndWait(registry, domain).isError());

        // Gives the failed removal something to destroy: both the entry and this file have to
        // survive it.
        QVERIFY(writeFile(registry.rootPath(domain.identifier) + QStringLiteral("/f")));
        registry.failNext(FileProviderRegistry::Operation::RemoveDomain, fault);
        QVERIFY(removeAndWait(registry, domain, FileProviderRemovalMode::RemoveAll).isError());
        QCOMPARE(domainsOf(&registry).size(), 1);
        QVERIFY(QFileInfo::exists(registry.rootPath(domain.identifier) + QStringLiteral("/f")));

        registry.failNext(FileProviderRegistry::Operation::GetDomains, fault);
        // An injected error makes this listing come back empty although the domain is still
        // stored. The next call, without a fault, finds it again.
        QVERIFY(domainsOf(&registry).isEmpty());
        QCOMPARE(domainsOf(&registry).size(), 1);
    }

    void managersKeepTheConnectionStateAcrossRuns()
    {
        const auto domain = domainNamed(QStringLiteral("d"), QStringLiteral("Alice"));
        {
            FileProviderRegistry registry(_dir->path());
            // A domain that is not registered yet has no manager, so adding has to come first.
            QVERIFY(!registry.managerForDomain(domain));
            QVERIFY(!addAndWait(registry, domain).isError());
            const auto manager = registry.managerForDomain(domain);
            QVERIFY(manager);
            const auto error = waitForCompletion<FileProviderError>([&](const std::function<void(FileProviderError)> &done) {
                manager->disconnect(QStringLiteral("signed out"), 1, done);
            });
            QVERIFY(!error.isError());
        }
        FileProviderRegistry registry(_dir->path());
        auto state = registry.domainState(domain.identifier);
        QVERIFY(state);
        QVERIFY(!state->connected);
        QCOMPARE(state->disconnectionReason, QStringLiteral("signed out"));

        const auto manager = registry.managerForDomain(domain);
        using Url = std::pair<QString, FileProviderError>;
        const Url root = waitForCompletion<Url>([&](const std::function<void(Url)> &done) {
            manager->getUserVisibleUrl(FileProviderItem::rootContainer, [done](const QString &path, const FileProviderError &e) { done({path, e}); });
        });
        // The root container needs no setItemPath() call: its location is the domain's root, and
        // the folder exists.
        QCOMPARE(root.first, registry.rootPath(domain.identifier));
        QVERIFY(QFileInfo(root.first).isDir());
        const Url item = waitForCompletion<Url>([&](const std::function<void(Url)> &done) {
            manager->getUserVisibleUrl(QStringLiteral("4711"), [done](const QString &path, const FileProviderError &e) { done({path, e}); });
        });
        // No path was ever set for this identifier, so the answer is an error together with an
        // empty path.
        QCOMPARE(item.second.code, int(FileProviderError::NoSuchItem));
        QVERIFY(item.first.isEmpty());
    }

    void itemsAreShownOnlyInsideTheDomainsRoot()
    {
        const auto domain = domainNamed(QStringLiteral("d"), QStringLiteral("Alice"));
        FileProviderRegistry registry(_dir->path());
        QVERIFY(!addAndWait(registry, domain).isError());
        const auto setItem = [&registry](const QString &item, const QString &path) {
            return waitForCompletion<FileProviderError>([&](const std::function<void(FileProviderError)> &done) {
                registry.setItemPath(QStringLiteral("d"), item, path, done);
            });
        };
        // The path is stored in its shortest form, "Docs/a.txt". The replacement in the file below
        // depends on that.
        QVERIFY(!setItem(QStringLiteral("42"), QStringLiteral("Docs/./a.txt")).isError());
        // "Docs/../../a" goes into Docs, back to the root and then one level above it. "." and the
        // empty path do not leave the root, but they name the root and no item in it.
        for (const QString &outside : {QStringLiteral("../a"), QStringLiteral("Docs/../../a"), QStringLiteral("/etc/passwd"), QStringLiteral("."), QString()})
            QCOMPARE(setItem(QStringLiteral("43"), outside).code, int(FileProviderError::InvalidArgument));

        // A registry file that says otherwise is not believed either.
        QFile file(_dir->filePath(QStringLiteral("domains.json")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray contents = file.readAll();
        file.close();
        contents.replace("\"Docs/a.txt\"", "\"../../a.txt\"");
        // Makes sure the replacement found its text. Otherwise the file would be unchanged and the
        // test would no longer cover a path that leads outside.
        QVERIFY(contents.contains("../../a.txt"));
        QVERIFY(writeFile(file.fileName(), contents));

        const auto manager = registry.managerForDomain(domain);
        using Url = std::pair<QString, FileProviderError>;
        const auto urlOf = [&manager](const QString &item) {
            return waitForCompletion<Url>([&](const std::function<void(Url)> &done) {
                manager->getUserVisibleUrl(item, [done](const QString &path, const FileProviderError &e) { done({path, e}); });
            });
        };
        // The living registry takes up the edited file and checks the path again on reading, so
        // the item counts as unknown.
        QCOMPARE(urlOf(QStringLiteral("42")).second.code, int(FileProviderError::NoSuchItem));
        // A valid path set afterwards replaces the bad entry, and the item can be found again.
        QVERIFY(!setItem(QStringLiteral("42"), QStringLiteral("Docs/a.txt")).isError());
        QCOMPARE(urlOf(QStringLiteral("42")).first, registry.rootPath(QStringLiteral("d")) + QStringLiteral("/Docs/a.txt"));
    }

    void aDamagedRegistryFileListsNothing_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("expectedError");
        QTest::newRow("not JSON") << QByteArray("\x01garbage{") << int(FileProviderError::NoError);
        // The first entry has no identifier and the second has one that is not a file name. Both
        // are skipped without making the listing fail.
        QTest::newRow("entries without identifier") << QByteArray(R"({"domains":[{"displayName":"x"},{"identifier":"../x"}]})")
                                                    << int(FileProviderError::NoError);
        // One byte over the limit. Unlike unreadable contents, this is reported as an error.
        QTest::newRow("too long") << QByteArray(FileProviderRegistry::maxRegistrySize + 1, ' ') << int(FileProviderError::StorageFailure);
    }

    void aDamagedRegistryFileListsNothing()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, expectedError);
        // The damaged file is there before the registry is created, as it would be at the start of
        // a new run.
        QVERIFY(writeFile(_dir->filePath(QStringLiteral("domains.json")), contents));
        FileProviderRegistry registry(_dir->path());
        using Listing = std::pair<QList<FileProviderDomain>, FileProviderError>;
        const Listing listing = waitForCompletion<Listing>([&](const std::function<void(Listing)> &done) {
            // Calls getDomains() directly, because domainsOf() returns just the list and the error
            // matters here too.
            registry.getDomains([done](const QList<FileProviderDomain> &domains, const FileProviderError &e) { done({domains, e}); });
        });
        QVERIFY(listing.first.isEmpty());
        QCOMPARE(listing.second.code, expectedError);
    }

private:
    // Optional so that init() can put a new folder in its place for each test and each data row.
    std::optional<QTemporaryDir> _dir;
};

VYN_TEST_CLASS(TestFileProviderRegistry)
#include "testfileproviderregistry.moc"
