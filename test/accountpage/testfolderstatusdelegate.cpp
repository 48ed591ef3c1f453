#include "folderfixture.h"
#include "testregistry.h"

#include "davtree.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

QFont headingFont(const QFont &font)
{
    QFont f = font;
    f.setWeight(QFont::Bold);
    f.setPointSize(font.pointSize() + 2);
    return f;
}

/// The folder tree of a connected account with one sync folder, in its view.
struct ViewFixture
{
    ViewFixture()
    {
        fx.state->setState(AccountState::Connected);
        fx.server.davTree()->addFolder(QStringLiteral("a"));
        fx.server.davTree()->addFolder(QStringLiteral("b"));
        model.setAccountState(fx.state);
        view.setItemDelegate(&delegate);
        view.setModel(&model);
        view.resize(600, 400);
        view.show();
    }

    [[nodiscard]] QStyleOptionViewItem option() const
    {
        QStyleOptionViewItem opt;
        opt.initFrom(&view);
        opt.rect = QRect(0, 0, 600, 100);
        return opt;
    }

    FolderFixture fx;
    FolderStatusModel model;
    FolderStatusDelegate delegate;
    FolderStatusView view;
};

} // namespace

class TestFolderStatusDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rootRowHeights()
    {
        ViewFixture t;
        const QStyleOptionViewItem opt = t.option();
        const QFontMetrics fm(opt.font);
        const QFontMetrics aliasFm(headingFont(opt.font));
        const int base = FolderStatusDelegate::rootFolderHeightWithoutErrors(fm, aliasFm);
        QCOMPARE(base, aliasFm.height() / 2 + aliasFm.height() + 2 * fm.height() + 3 * (fm.height() / 4));
        const QModelIndex root = t.model.index(0);
        QCOMPARE(t.delegate.sizeHint(opt, root).height(), base);

        // A folder that lost its access: the access message leads the errors, and the row grows by
        // the message box and the button.
        t.fx.folder->setNeedsSandboxBookmark(true);
        const QStringList errors = t.model.data(root, FolderStatusModel::ErrorMessagesRole).toStringList();
        QVERIFY(!errors.isEmpty());
        QVERIFY(errors.first().startsWith(QStringLiteral("Due to recent security improvements")));
        QVERIFY(t.model.data(root, FolderStatusModel::NeedsAccessRole).toBool());
        QVERIFY(t.delegate.sizeHint(opt, root).height() > base + 3 * (fm.height() / 4));
    }

    void rectanglesMirrorForRightToLeft()
    {
        const QRect row(0, 0, 500, 80);
        const QRect ltr = FolderStatusDelegate::optionsButtonRect(row, Qt::LeftToRight);
        const QRect rtl = FolderStatusDelegate::optionsButtonRect(row, Qt::RightToLeft);
        QVERIFY(ltr.right() > 400);
        QVERIFY(rtl.left() < 100);
        QCOMPARE(ltr.width(), rtl.width());
        const QRect add = FolderStatusDelegate::addButtonRect(row, Qt::LeftToRight);
        QCOMPARE(add.left(), 0);
        QCOMPARE(FolderStatusDelegate::addButtonRect(row, Qt::RightToLeft).right(), row.right());
        QCOMPARE(FolderStatusDelegate::errorsListRect(row).bottom(), row.bottom());
        QVERIFY(FolderStatusDelegate::errorsListRect(row).top() > row.top());
    }

    void viewGrowsWithExpandedRowsAndAddRowAnswersOnlyOnItsButton()
    {
        ViewFixture t;
        const QModelIndex root = t.model.index(0);
        QVERIFY(QTest::qWaitFor([&] { return t.model.rowCount(root) == 2; }));
        const int collapsed = t.view.sizeHint().height();
        t.view.expand(root);
        QCOMPARE(t.view.sizeHint().height(), collapsed + t.view.visualRect(t.model.index(0, 0, root)).height()
                                                  + t.view.visualRect(t.model.index(1, 0, root)).height());
        QCOMPARE(t.view.minimumSizeHint(), t.view.sizeHint());

        const QModelIndex add = t.model.index(1);
        const QRect button = t.view.visualRect(add);
        QCOMPARE(t.view.indexAt(button.center()), add);
        QVERIFY(!t.view.indexAt(QPoint(button.right() + 20, button.center().y())).isValid());
    }
};

VYN_TEST_CLASS(TestFolderStatusDelegate)
#include "testfolderstatusdelegate.moc"
