/*
 * Checks the size, geometry, clipping and view behaviour of the rows that show a sync folder. The
 * expected values are rebuilt from font metrics or compared between rectangles, so the checks hold
 * for whatever font the platform gives. Most tests go through a shown view, its model and the
 * delegate on top of a test server. The clipping test paints a row straight into an image and
 * inspects its pixels, and the mirroring test needs only the static rectangle functions.
 */
#include "folderfixture.h"
#include "testregistry.h"

#include "davtree.h"
#include "folderstatusdelegate.h"
#include "folderstatusmodel.h"
#include "folderstatusview.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Test;

namespace {

// Has to match the font the delegate uses for its heading, bold and two points larger, because the
// expected row height is computed from its metrics.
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
    // The folders go onto the server before the model gets the account, so the first listing
    // already finds both of them.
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

    // Takes font, palette and direction from the view, so that heights measured with this option
    // agree with what the view lays out.
    [[nodiscard]] QStyleOptionViewItem option() const
    {
        QStyleOptionViewItem opt;
        opt.initFrom(&view);
        opt.rect = QRect(0, 0, 600, 100);
        return opt;
    }

    // Members are destroyed from the bottom up. The view goes first, as it owns neither its model
    // nor its delegate, and the server outlives the model that queries it.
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
        // Half a heading line as top margin, the heading, two text lines and three gaps of a
        // quarter line. With heights of 20 for the heading and 16 for the text this is 10 + 20 +
        // 32 + 12 = 74. Each division truncates on its own, so the terms must not be merged.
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
        // Only a lower bound: the message box depends on how the text wraps, so its exact height
        // is not fixed here.
        QVERIFY(t.delegate.sizeHint(opt, root).height() > base + 3 * (fm.height() / 4));
    }

    void rectanglesMirrorForRightToLeft()
    {
        const QRect row(0, 0, 500, 80);
        const QRect ltr = FolderStatusDelegate::optionsButtonRect(row, Qt::LeftToRight);
        const QRect rtl = FolderStatusDelegate::optionsButtonRect(row, Qt::RightToLeft);
        // The row spans x from 0 to 499, so the button has to lie within about the last 100
        // pixels, and within the first 100 when mirrored.
        QVERIFY(ltr.right() > 400);
        QVERIFY(rtl.left() < 100);
        QCOMPARE(ltr.width(), rtl.width());
        const QRect add = FolderStatusDelegate::addButtonRect(row, Qt::LeftToRight);
        QCOMPARE(add.left(), 0);
        QCOMPARE(FolderStatusDelegate::addButtonRect(row, Qt::RightToLeft).right(), row.right());
        // The list of errors ends flush with the row and starts below its top, which leaves room
        // for the texts above it.
        QCOMPARE(FolderStatusDelegate::errorsListRect(row).bottom(), row.bottom());
        QVERIFY(FolderStatusDelegate::errorsListRect(row).top() > row.top());
    }

    void viewGrowsWithExpandedRowsAndAddRowAnswersOnlyOnItsButton()
    {
        ViewFixture t;
        const QModelIndex root = t.model.index(0);
        // The listing arrives asynchronously. Both child rows must exist before the collapsed
        // height is taken and the root is expanded.
        QVERIFY(QTest::qWaitFor([&] { return t.model.rowCount(root) == 2; }));
        const int collapsed = t.view.sizeHint().height();
        t.view.expand(root);
        QCOMPARE(t.view.sizeHint().height(), collapsed + t.view.visualRect(t.model.index(0, 0, root)).height()
                                                  + t.view.visualRect(t.model.index(1, 0, root)).height());
        QCOMPARE(t.view.minimumSizeHint(), t.view.sizeHint());

        const QModelIndex add = t.model.index(1);
        // For the add row the view reports the rectangle of the button and not the full row width.
        // A point 20 pixels to its right therefore hits no index.
        const QRect button = t.view.visualRect(add);
        QCOMPARE(t.view.indexAt(button.center()), add);
        QVERIFY(!t.view.indexAt(QPoint(button.right() + 20, button.center().y())).isValid());
    }

    /// A heading and a local path longer than the row are cut short before the options button:
    /// none of their text is painted in the button's column.
    void longTextsEndBeforeTheOptionsButton()
    {
        const QString longName = QStringLiteral("Northern harbour extension - planning documents and drawings for the customer 2024");
        FolderFixture fx(QStringLiteral("long"), QStringLiteral("/Projects/") + longName);
        fx.state->setState(AccountState::Connected);
        FolderStatusModel model;
        model.setAccountState(fx.state);
        FolderStatusDelegate delegate;
        const QModelIndex root = model.index(0);
        QVERIFY(model.data(root, FolderStatusModel::RemoteTitleRole).toString().endsWith(longName));

        QStyleOptionViewItem opt;
        // The option is built by hand, without a widget. At 420 pixels the row is too narrow for
        // the name.
        opt.rect = QRect(0, 0, 420, 120);
        // The text colour is set for the active group only, so the state must be active for the
        // delegate to pick it up.
        opt.state = QStyle::State_Enabled | QStyle::State_Active;
        const QColor textColor(255, 0, 0);
        opt.palette.setColor(QPalette::Active, QPalette::Text, textColor);
        QImage image(opt.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&image);
            delegate.paint(&painter, opt, root);
        }
        const QRect button = FolderStatusDelegate::optionsButtonRect(opt.rect, opt.direction);
        // Accepts nearly pure red only. White fails on green and blue, and so does a half covered
        // edge pixel of about (255, 128, 128).
        const auto isText = [&image](int x, int y) {
            const QColor c = image.pixelColor(x, y);
            return c.red() > 200 && c.green() < 90 && c.blue() < 90;
        };
        // Counts text pixels outside the button's column, so that a delegate painting no text at
        // all cannot pass.
        int textLeftOfButton = 0;
        for (int y = 0; y < opt.rect.height(); ++y) {
            for (int x = 0; x < button.left(); ++x)
                textLeftOfButton += isText(x, y) ? 1 : 0;
            // Checks the column over the full height of the row, above and below the button too.
            // QRect::right() is the last column inside, hence the inclusive bound.
            for (int x = button.left(); x <= button.right(); ++x)
                QVERIFY2(!isText(x, y), qPrintable(QStringLiteral("text at %1,%2 in the column of the button %3,%4 %5x%6")
                                                       .arg(x).arg(y).arg(button.x()).arg(button.y()).arg(button.width()).arg(button.height())));
        }
        QVERIFY(textLeftOfButton > 0); // the texts are painted, in the text colour
    }
};

VYN_TEST_CLASS(TestFolderStatusDelegate)
#include "testfolderstatusdelegate.moc"
