/*
 * Checks the order SortedShareModel gives to share rows, using a plain QStandardItemModel whose
 * items carry just a share in ShareModel::ShareRole. Shares are written as short texts:
 * makeShare() turns a text into a share and describe() turns a shown row back into a text, so
 * expected and actual order compare as string lists. order() looks at the result through the
 * proxy, also after a row is added, while the last test calls lessThan() itself for rows that hold
 * no share.
 */
#include "testregistry.h"

#include "filedetails/sharemodel.h"
#include "filedetails/sortedsharemodel.h"
#include "linkshare.h"
#include "usergroupshare.h"

#include "libsync/account.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QTest>

using namespace Vyn;

/// The display order of the share rows: the link placeholder first, links by label, the other
/// shares by type and recipient, the internal link last.
class TestSortedShareModel : public QObject
{
    Q_OBJECT

    AccountPtr _account = Account::create();

    /// A share written as "kind:name": "link:<label>", "user:<name>", "group:<name>", "team:",
    /// "placeholder", "internal", "drop" (the secure file drop placeholder) or "null".
    SharePtr makeShare(const QString &spec) const
    {
        // Split at the first colon: "link:b" gives "link" and "b", "team:" gives "team" and an
        // empty name, and "internal", without a colon, also has an empty name.
        const QString kind = spec.section(u':', 0, 0);
        const QString name = spec.section(u':', 1);
        // An empty name means no recipient at all, not one with an empty name. Otherwise "Zoe"
        // gets the id "zoe" and keeps "Zoe" as the display name that describe() reads back.
        const auto recipient = [&name](Sharee::Type type) { return name.isEmpty() ? ShareePtr() : ShareePtr::create(name.toLower(), name, type); };
        const auto plain = [this](Share::ShareType type, const ShareePtr &with = {}) {
            return SharePtr::create(_account, QStringLiteral("id"), QString(), QString(), QString(), QStringLiteral("/a"), type, false, SharePermissionAll, with);
        };
        if (kind == QLatin1String("link"))
            return QSharedPointer<LinkShare>::create(_account, QStringLiteral("id"), QString(), QString(), QString(), QStringLiteral("/a"), QStringLiteral("t"),
                                                     SharePermissionRead, false, QUrl(), QDate(), QString(), name, false);
        if (kind == QLatin1String("user") || kind == QLatin1String("group")) {
            const auto type = kind == QLatin1String("user") ? Share::TypeUser : Share::TypeGroup;
            // The cast uses the share type's number as the recipient's type, which relies on both
            // enums numbering users and groups alike.
            return QSharedPointer<UserGroupShare>::create(_account, QStringLiteral("id"), QString(), QString(), QString(), QStringLiteral("/a"), type, false,
                                                          SharePermissionAll, recipient(Sharee::Type(type)), QDate(), QString());
        }
        if (kind == QLatin1String("team"))
            return plain(Share::TypeTeam, recipient(Sharee::Team));
        if (kind == QLatin1String("email"))
            return plain(Share::TypeEmail, recipient(Sharee::Email));
        if (kind == QLatin1String("placeholder"))
            return plain(Share::TypePlaceholderLink);
        if (kind == QLatin1String("internal"))
            return plain(Share::TypeInternalLink);
        if (kind == QLatin1String("drop"))
            return plain(Share::TypeSecureFileDropPlaceholderLink);
        // Any other kind, "null" among them, gives a null share, so a mistyped kind shows up as
        // "null" in the compared list.
        return {};
    }

    // The reverse of makeShare(): what it returns for a row must equal the text the row was made
    // from, or the lists in order() could not match.
    static QString describe(const QModelIndex &index)
    {
        const auto share = index.data(ShareModel::ShareRole).value<SharePtr>();
        if (!share)
            return QStringLiteral("null");
        if (const auto link = share.objectCast<LinkShare>())
            return QStringLiteral("link:") + link->getLabel();
        switch (share->getShareType()) {
        case Share::TypePlaceholderLink:
            return QStringLiteral("placeholder");
        case Share::TypeInternalLink:
            return QStringLiteral("internal");
        case Share::TypeSecureFileDropPlaceholderLink:
            return QStringLiteral("drop");
        default:
            break;
        }
        // Whatever is not a user, group or email share ends up as "team" here, so a new kind in
        // makeShare() needs its own case.
        const QString kind = share->getShareType() == Share::TypeUser ? QStringLiteral("user")
            : share->getShareType() == Share::TypeGroup               ? QStringLiteral("group")
            : share->getShareType() == Share::TypeEmail               ? QStringLiteral("email")
                                                                      : QStringLiteral("team");
        // A missing recipient leaves the name empty, which gives "team:" again for the text
        // "team:".
        return kind + u':' + (share->getShareWith() ? share->getShareWith()->displayName() : QString());
    }

private Q_SLOTS:
    void order_data()
    {
        QTest::addColumn<QStringList>("source");
        QTest::addColumn<QStringList>("sorted");
        // An empty label comes first, then "A" (65) before "b" (98).
        QTest::newRow("links by label, case-sensitive")
            << QStringList{"link:b", "link:A", "link:"} << QStringList{"link:", "link:A", "link:b"};
        // "user:Zoe" stays ahead of "group:Amy" although Amy comes first by name: names count only
        // within one type.
        QTest::newRow("type before name") << QStringList{"group:Zed", "user:Zoe", "group:Amy", "user:Al"}
                                          << QStringList{"user:Al", "user:Zoe", "group:Amy", "group:Zed"};
        // Names compare by character code: "B" is 66 and "a" is 97, so Bob comes before alice.
        QTest::newRow("upper case before lower case") << QStringList{"user:bob", "user:Alice", "user:alice", "user:Bob"}
                                                      << QStringList{"user:Alice", "user:Bob", "user:alice", "user:bob"};
        // The file drop placeholder follows the links but precedes all shares with a recipient.
        QTest::newRow("the page's own rows around the rest")
            << QStringList{"internal", "team:T", "link:x", "drop", "email:e@x", "placeholder", "user:U"}
            << QStringList{"placeholder", "link:x", "drop", "user:U", "email:e@x", "team:T", "internal"};
        // The opposite of links, where the empty label leads.
        QTest::newRow("without a recipient after those with one") << QStringList{"team:", "team:B", "team:A"}
                                                                  << QStringList{"team:A", "team:B", "team:"};
    }
    void order()
    {
        QFETCH(QStringList, source);
        QFETCH(QStringList, sorted);

        QStandardItemModel rows;
        for (const QString &spec : source) {
            auto *item = new QStandardItem;
            item->setData(QVariant::fromValue(makeShare(spec)), ShareModel::ShareRole);
            rows.appendRow(item);
        }
        SortedShareModel model;
        // Attached before the source is set, so it watches the model through that reset and the
        // later insertion too, and reports any inconsistency as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSourceModel(&rows);

        QStringList shown;
        for (int row = 0; row < model.rowCount(); ++row)
            shown.append(describe(model.index(row, 0)));
        QCOMPARE(shown, sorted);

        // The placeholder stays first and the internal link last as rows come and change.
        if (sorted.constFirst() == QLatin1String("placeholder")) {
            // Of the data rows, only the one with the page's own rows gets here.
            auto *item = new QStandardItem;
            // "!" (33) sorts before "x", so this link goes ahead of "link:x" and yet must stay
            // behind the placeholder.
            item->setData(QVariant::fromValue(makeShare(QStringLiteral("link:!first"))), ShareModel::ShareRole);
            // Appended at the end of the source with no call to sort(): the proxy has to find the
            // row's place by itself.
            rows.appendRow(item);
            QCOMPARE(describe(model.index(0, 0)), QStringLiteral("placeholder"));
            QCOMPARE(describe(model.index(1, 0)), QStringLiteral("link:!first"));
            QCOMPARE(describe(model.index(model.rowCount() - 1, 0)), QStringLiteral("internal"));
        }
    }

    // With false in both directions the sort treats a row without a share as equal to the other
    // one. If both directions were true, the comparison would contradict itself and the sort could
    // not rely on it.
    void rowWithoutShareIsNeverLess()
    {
        QStandardItemModel rows;
        for (const QString &spec : {QStringLiteral("user:A"), QStringLiteral("null"), QStringLiteral("placeholder")}) {
            auto *item = new QStandardItem;
            item->setData(QVariant::fromValue(makeShare(spec)), ShareModel::ShareRole);
            rows.appendRow(item);
        }
        // lessThan is protected: reach it as the proxy's sort does.
        struct ComparingModel : SortedShareModel
        {
            using SortedShareModel::lessThan;
        };
        // Needs no source model, because lessThan() takes source indexes and these come straight
        // from the rows above.
        const ComparingModel model;
        const auto lessThan = [&model](const QModelIndex &left, const QModelIndex &right) { return model.lessThan(left, right); };
        const QModelIndex null = rows.index(1, 0);
        // Row 2 is the placeholder, which order() expects ahead of everything else; even it is not
        // less than a row without a share.
        for (const int other : {0, 2}) {
            QVERIFY(!lessThan(null, rows.index(other, 0)));
            QVERIFY(!lessThan(rows.index(other, 0), null));
        }
        // An invalid index yields no data, so it counts as a row without a share.
        QVERIFY(!lessThan(QModelIndex(), rows.index(0, 0)));
    }
};

VYN_TEST_CLASS(TestSortedShareModel)
#include "testsortedsharemodel.moc"
