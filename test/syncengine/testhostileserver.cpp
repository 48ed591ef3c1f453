#include "davhandler.h"
#include "libsync/networkerrortext.h"
#include "libsync/progressinfo.h"
#include "libsync/webdavxml.h"
#include "syncfixture.h"
#include "testregistry.h"

#include <QRegularExpression>
#include <QScopeGuard>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

/// A request header a hostile ETag would add to the client's requests, were it sent as it is.
constexpr char injectedHeader[] = "X-Injected";

/// @p count elements nested in each other.
QByteArray nested(int count)
{
    return QByteArray("<x>").repeated(count) + QByteArray("</x>").repeated(count);
}

} // namespace

/**
 * Runs against a server that means harm: ETags that would split the request headers they go
 * into, listings nested deeper than a parser should follow, and listings redirected to
 * another origin. Each fails what it touches with a clear error, and nothing else.
 */
class TestHostileServer : public QObject
{
    Q_OBJECT

    std::unique_ptr<SyncFixture> f;

    /// Answers every PROPFIND with the listing the tree gives, passed through @p change.
    void changeListings(std::function<QByteArray(QByteArray)> change)
    {
        auto handler = std::make_shared<DavHandler>(f->server.davBackend(), f->server.davPrefix());
        f->server.setPrefixRoute("PROPFIND", f->server.davPrefix(), [handler, change](const HttpRequest &request) {
            HttpResponse response = handler->handle(request);
            response.body = change(response.body);
            return response;
        });
    }

    [[nodiscard]] bool anyRequestCarries(const QByteArray &header) const
    {
        const auto requests = f->server.requests();
        return std::any_of(requests.cbegin(), requests.cend(), [&header](const HttpRequest &request) { return !request.header(header).isNull(); });
    }

private Q_SLOTS:
    void init() { f = std::make_unique<SyncFixture>(); }
    void cleanup() { f.reset(); }

    void anEtagThatWouldSplitAHeaderFailsItsItem_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QByteArray>("verb");
        QTest::newRow("upload (PUT)") << QStringLiteral("edit") << QByteArray("PUT");
        QTest::newRow("removal (DELETE)") << QStringLiteral("remove") << QByteArray("DELETE");
        QTest::newRow("chunked upload (final MOVE)") << QStringLiteral("edit in chunks") << QByteArray("MOVE");
    }
    void anEtagThatWouldSplitAHeaderFailsItsItem()
    {
        QFETCH(QString, change);
        QFETCH(QByteArray, verb);
        const QString file = QStringLiteral("a.bin");
        f->writeRemote(file, "from the server");
        f->writeRemote(QStringLiteral("b.txt"), "bravo");
        QVERIFY(f->sync());

        // The server lists the file with an ETag holding a line break and a header after it, and
        // the journal knows it so (it came with the listing): the file is unchanged on the server.
        const QByteArray etag = f->remote().entry(file)->etag;
        const QByteArray hostile = etag + "\r\n" + injectedHeader + ": yes";
        changeListings([etag](QByteArray body) {
            return body.replace(etag + "&quot;", etag + "&#13;&#10;" + injectedHeader + ": yes&quot;")
                .replace(etag + '"', etag + "&#13;&#10;" + injectedHeader + ": yes\"");
        });
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(file, &record));
        record._etag = hostile;
        QVERIFY(f->journal->setFileRecord(record));

        if (change == QLatin1String("edit in chunks")) {
            f->account->setCapabilities(f->server.capabilities().toVariantMap());
            SyncOptions options;
            options.setMinChunkSize(1024);
            options.setInitialChunkSize(4096);
            options.setMaxChunkSize(4096);
            f->makeEngine(options);
            f->writeLocal(file, QByteArray(10000, 'c'));
        } else if (change == QLatin1String("edit")) {
            f->writeLocal(file, "changed here");
        } else {
            QVERIFY(QFile::remove(f->localFile(file)));
        }
        f->writeLocal(QStringLiteral("c.txt"), "charlie");
        f->server.clearRequests();
        QVERIFY(!f->sync());

        QVERIFY2(!anyRequestCarries(injectedHeader), "a header of the server's choosing went out");
        const auto item = f->completedItem(file);
        QVERIFY(item);
        QCOMPARE(item->_status, SyncFileItem::NormalError);
        QVERIFY2(item->_errorString.contains(QLatin1String("\"If-Match\"")), qPrintable(item->_errorString));
        for (const auto &request : f->server.requests())
            QVERIFY2(request.method != verb || request.header("If-Match").isNull(), "the request went out without its precondition");
        QCOMPARE(f->remote().content(file), QByteArray("from the server"));
        // The rest of the run went on.
        QCOMPARE(f->remote().content(QStringLiteral("c.txt")), QByteArray("charlie"));
        QCOMPARE(f->completedItem(QStringLiteral("c.txt"))->_status, SyncFileItem::Success);
    }

    void aDeeplyNestedListingFailsTheRun()
    {
        f->writeRemote(QStringLiteral("a.txt"), "alpha");
        changeListings([](QByteArray body) { return body.replace("</d:getetag>", "</d:getetag><d:deep>" + nested(200000) + "</d:deep>"); });
        QVERIFY(!f->sync());
        QVERIFY(!f->errors.isEmpty());
        QVERIFY2(f->errors.first().contains(QLatin1String("nested more than")), qPrintable(f->errors.first()));
        QVERIFY(!QFileInfo::exists(f->localFile(QStringLiteral("a.txt"))));
    }

    void aListingRedirectedToAnotherOriginIsNotSynced()
    {
        // Another server lists what it likes; the client takes none of it for the account's.
        TestServer other;
        QVERIFY(other.listen());
        other.setDavUser(f->server.davUser());
        other.davTree()->addFile(QStringLiteral("planted.txt"), "not the account's");
        f->writeRemote(QStringLiteral("a.txt"), "alpha");
        f->server.setRoute("PROPFIND", f->server.davPrefix(),
                           HttpResponse::redirect(301, other.url(other.davPrefix()).toEncoded()));
        QVERIFY(!f->sync());
        QVERIFY(other.requests().isEmpty());
        QVERIFY(!f->errors.isEmpty());
        QVERIFY2(f->errors.first().contains(NetworkErrorText::redirectRefused()), qPrintable(f->errors.first()));
        QCOMPARE(f->localPaths(), QStringList());
    }

    void sizesOutOfRangeAreUnknown_data()
    {
        QTest::addColumn<QByteArray>("size");
        QTest::newRow("negative") << QByteArray("-5");
        QTest::newRow("the most negative") << QByteArray("-9223372036854775808");
        QTest::newRow("not a number") << QByteArray("many");
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999");
        QTest::newRow("the largest 64-bit number") << QByteArray("9223372036854775807");
    }
    void sizesOutOfRangeAreUnknown()
    {
        // The files come down whole whatever the listing claims, and the progress counts bytes.
        QFETCH(QByteArray, size);
        f->writeRemote(QStringLiteral("a.txt"), "alpha");
        f->writeRemote(QStringLiteral("b.txt"), "bravo");
        changeListings([size](QByteArray body) {
            static const QRegularExpression length(QStringLiteral("<d:getcontentlength>\\d+</d:getcontentlength>"));
            return QString::fromUtf8(body).replace(length, QStringLiteral("<d:getcontentlength>%1</d:getcontentlength>").arg(QString::fromLatin1(size))).toUtf8();
        });
        QList<qint64> completedSizes;
        connect(f->engine.get(), &SyncEngine::transmissionProgress, this, [&completedSizes](const ProgressInfo &progress) {
            completedSizes.append(progress.completedSize());
        });
        QVERIFY(f->sync());
        QCOMPARE(f->localContent(QStringLiteral("a.txt")), QByteArray("alpha"));
        QCOMPARE(f->localContent(QStringLiteral("b.txt")), QByteArray("bravo"));
        QVERIFY(!completedSizes.isEmpty());
        for (const qint64 completed : std::as_const(completedSizes))
            QVERIFY(completed >= 0 && completed <= 10);
        // The journal holds what came.
        SyncJournalFileRecord record;
        QVERIFY(f->journal->getFileRecord(QStringLiteral("a.txt"), &record));
        QCOMPARE(record._fileSize, qint64(5));
    }

    void aListingPastItsBoundFailsTheRun()
    {
        const qint64 before = WebDav::maxListingSize();
        const auto restore = qScopeGuard([before] { WebDav::setMaxListingSize(before); });
        WebDav::setMaxListingSize(16 * 1024);
        for (int i = 0; i < 100; ++i)
            f->writeRemote(QStringLiteral("file-%1.txt").arg(i), "x");
        QVERIFY(!f->sync());
        QVERIFY(!f->errors.isEmpty());
        QVERIFY2(f->errors.first().contains(QLatin1String("larger than 16 KB")), qPrintable(f->errors.first()));
        QCOMPARE(f->localPaths(), QStringList());
    }
};

VYN_TEST_CLASS(TestHostileServer)
#include "testhostileserver.moc"
