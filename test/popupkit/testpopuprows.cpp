/*
 * Builds the rows of the tray popups and checks their sizes, child positions, tool tips,
 * highlights and the calls they make on hover and click. Children are found by object name, so
 * names such as "title", "icon" and "chevron" are part of what is tested. Pointer tests place the
 * row in a larger host window with showInHost, then move the pointer with enter and leave. Tests
 * of clipped text build strings of a measured width with textBetween, so that the same string
 * clips in one layout and fits in another.
 */
#include "testregistry.h"

#include "hvaccountrow.h"
#include "hvaccountrowdelegate.h"
#include "hvactionrow.h"
#include "hvalertboxrow.h"
#include "hvpointinghandbutton.h"
#include "hvsectionheaderrow.h"
#include "hvspacerview.h"
#include "hvstaticinforow.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/font.h"
#include "platform/popupkit/label.h"
#include "traypopupimageutils.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

using namespace Vyn;
using namespace Vyn::Mac;

namespace {

// Shows @p view inside a window with room around it, so that the pointer can leave the view,
// and moves the pointer off the view. Showing the window under the pointer may have counted as
// entering the view: callers start counting afterwards. The host must outlive the view.
bool showInHost(QWidget &host, QWidget *view)
{
    // 20 points stay free on each side, so (2, 2) in the host lies outside the view. The view is
    // added before host.show(), because a child given to a visible parent stays hidden until it is
    // shown itself.
    host.resize(view->width() + 40, view->height() + 40);
    view->setParent(&host);
    view->move(20, 20);
    host.show();
    if (!QTest::qWaitForWindowExposed(&host))
        return false;
    QTest::mouseMove(&host, QPoint(2, 2));
    return true;
}

// (3, 3) is in the view's own coordinates, just inside its corner; leave() uses the window's
// coordinates instead and ends in the free border.
void enter(QWidget *view)
{
    QTest::mouseMove(view, QPoint(3, 3));
}

void leave(QWidget *view)
{
    QTest::mouseMove(view->window(), QPoint(2, 2));
}

// A text whose width in @p font lies between the two widths.
QString textBetween(const QFont &font, double above, double below)
{
    // Measured with a Label, the class the rows use for their texts, and grown one letter at a
    // time. The gap between the two widths must be wider than one "n", or the text can jump over
    // it and trip the assertion.
    PopupKit::Label probe;
    probe.setFont(font);
    QString text;
    while (probe.singleLineTextWidth(text) <= above)
        text += QLatin1Char('n');
    Q_ASSERT(probe.singleLineTextWidth(text) < below);
    return text;
}

// Assigning a fresh Calls() resets the counters and the row pointer together.
struct Calls
{
    int clicks = 0;
    int hovers = 0;
    QWidget *hoveredRow = nullptr;
};

// Keeps the reports in order. A hover passes the row itself, a click only the user index.
class RecordingDelegate : public HVAccountRowDelegate
{
public:
    void onAccountRowHovered(HVAccountRow *row) override { hovered.append(row); }
    void onAccountRowClicked(int userIndex) override { clicked.append(userIndex); }
    QList<HVAccountRow *> hovered;
    QList<int> clicked;
};

// Long enough to overflow two lines of a 340-wide row, so a wrapped title ends in an ellipsis.
const QString longText = QStringLiteral(
    "The quick brown fox jumps over the lazy dog while the sync client uploads a very long list of files");

} // namespace

class TestPopupRows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The height follows from the texts: 26 for a title alone, 52 with a date line, 58 with date
    // line and subtitle. The variant number picks the constructor call in the switch of the test
    // below.
    void actionRowSizes_data()
    {
        QTest::addColumn<int>("variant");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("hasIcon");
        QTest::addColumn<bool>("hasChevron");
        QTest::newRow("title and action: 300 wide") << 0 << QSize(300, 26) << false << false;
        QTest::newRow("given width") << 1 << QSize(340, 26) << false << false;
        QTest::newRow("icon and chevron") << 2 << QSize(340, 26) << true << true;
        QTest::newRow("date line") << 3 << QSize(340, 52) << true << false;
        QTest::newRow("date line and subtitle") << 4 << QSize(340, 58) << true << false;
        QTest::newRow("date line and chevron") << 5 << QSize(340, 52) << false << true;
    }

    void actionRowSizes()
    {
        QFETCH(int, variant);
        QFETCH(QSize, size);
        QFETCH(bool, hasIcon);
        QFETCH(bool, hasChevron);
        const auto icon = TrayPopupImageUtils::systemSymbolImage(QStringLiteral("bell"), 14);
        std::unique_ptr<HVActionRow> row;
        switch (variant) {
        case 0:
            row = std::make_unique<HVActionRow>(QStringLiteral("Settings"), [] { });
            break;
        case 1:
            row = std::make_unique<HVActionRow>(QStringLiteral("Search"), 340, true, [] { });
            break;
        case 2:
            row = std::make_unique<HVActionRow>(
                QStringLiteral("Apps"), icon, 340, true, [] { }, HVActionRow::HoverAction(), true);
            break;
        case 3:
            row = std::make_unique<HVActionRow>(
                QStringLiteral("Synced"), icon, QStringLiteral("5 minutes ago"), 340, true, [] { }, nullptr);
            break;
        case 4:
            row = std::make_unique<HVActionRow>(QStringLiteral("Alice"), icon, QStringLiteral("Hello"),
                QStringLiteral("5 minutes ago"), 340, true, [] { }, nullptr);
            break;
        // A null image means no icon: the row must not create an icon view, and its texts start at
        // the inset.
        case 5:
            row = std::make_unique<HVActionRow>(QStringLiteral("Mention"), PopupKit::Image(),
                QStringLiteral("yesterday"), 340, true, [] { }, nullptr, true);
            break;
        }
        QCOMPARE(row->size(), size);
        QVERIFY(row->isActionEnabled());
        auto *iconView = row->findChild<PopupKit::ImageView *>(QStringLiteral("icon"));
        auto *chevron = row->findChild<PopupKit::ImageView *>(QStringLiteral("chevron"));
        QCOMPARE(iconView != nullptr, hasIcon);
        QCOMPARE(chevron != nullptr, hasChevron);
        // Centred vertically with integer division: y is 4 in a 26-high row, 17 at 52 and 20 at
        // 58.
        if (iconView)
            QCOMPARE(iconView->geometry(), QRect(14, (size.height() - 18) / 2, 18, 18));
        // At 340 wide the chevron starts at 340 - 14 - 8 = 318; its y is 13 / 2 = 6 at height 26
        // and 39 / 2 = 19 at 52.
        if (chevron)
            QCOMPARE(chevron->geometry(), QRect(size.width() - 14 - 8, (size.height() - 13) / 2, 8, 13));

        // The texts start after the icon (or the inset) and end before the chevron (or the inset).
        auto *title = row->findChild<PopupKit::Label *>(QStringLiteral("title"));
        QVERIFY(title);
        // When the title sits in a container view instead of directly in the row, the container is
        // the block to measure.
        const QRect textBlock = title->parentWidget() == row.get() ? title->geometry() : title->parentWidget()->geometry();
        // 40 is 14 + 18 + 8 (inset, icon, gap) and 30 is 14 + 8 + 8 (inset, chevron, gap).
        // QRect::right() is the last column inside, hence the + 1.
        QCOMPARE(textBlock.left(), hasIcon ? 40 : 14);
        QCOMPARE(textBlock.right() + 1, size.width() - (hasChevron ? 30 : 14));
        QVERIFY(textBlock.top() >= 4);
        QVERIFY(textBlock.bottom() < size.height() - (variant >= 3 ? 4 : 0));
    }

    // With a date line but no subtitle the title may take two lines within the height of 52. A
    // subtitle limits it to one line and makes the row 58 high.
    void dateLineTitleWrapsOnlyWithoutSubtitle()
    {
        const HVActionRow wrapped(longText, PopupKit::Image(), QStringLiteral("today"), 340, true, [] { }, nullptr);
        const auto *title = wrapped.findChild<PopupKit::Label *>(QStringLiteral("title"));
        QCOMPARE(title->font().weight(), QFont::DemiBold);
        const QStringList lines = title->displayedLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        QCOMPARE(wrapped.height(), 52);

        const HVActionRow withSubtitle(
            longText, PopupKit::Image(), QStringLiteral("sub"), QStringLiteral("today"), 340, true, [] { }, nullptr);
        const auto *oneLine = withSubtitle.findChild<PopupKit::Label *>(QStringLiteral("title"));
        QCOMPARE(oneLine->displayedLines().size(), 1);
        QVERIFY(oneLine->displayedLines().first().endsWith(QChar(0x2026)));
        QCOMPARE(withSubtitle.height(), 58);

        const HVActionRow plain(QStringLiteral("Settings"), [] { });
        QCOMPARE(plain.findChild<PopupKit::Label *>(QStringLiteral("title"))->font().weight(), QFont::Normal);
    }

    // A 340-wide row with icon and chevron tests its texts against 340 - 28 - 26 - 16 = 270.
    void actionRowToolTipWidth_data()
    {
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<bool>("withChevron");
        QTest::addColumn<bool>("toolTip");
        QTest::newRow("icon and chevron: 270") << true << true << true;
        QTest::newRow("icon only: 286") << true << false << false;
        QTest::newRow("chevron only: 296") << false << true << false;
    }

    void actionRowToolTipWidth()
    {
        QFETCH(bool, withIcon);
        QFETCH(bool, withChevron);
        QFETCH(bool, toolTip);
        // Wider than 270 but narrower than 286 and 296, so only the row with both icon and chevron
        // clips it and gets a tool tip.
        const QString title = textBetween(PopupKit::systemFont(13), 272, 284);
        const auto icon = withIcon ? TrayPopupImageUtils::systemSymbolImage(QStringLiteral("doc"), 14) : PopupKit::Image();
        const HVActionRow row(title, icon, 340, true, [] { }, nullptr, withChevron);
        QCOMPARE(row.toolTip(), toolTip ? title : QString());
        QCOMPARE(row.findChild<PopupKit::Label *>(QStringLiteral("title"))->toolTip(), row.toolTip());
    }

    void actionRowToolTipHoldsEveryLine()
    {
        const HVActionRow row(QStringLiteral("Alice"), PopupKit::Image(), longText, QStringLiteral("yesterday"), 340,
            true, [] { }, nullptr);
        // Only the middle line is too long, yet the tool tip repeats all three in the order title,
        // subtitle, date, joined by line breaks. The labels and their container carry the same
        // text.
        const QString expected = QStringLiteral("Alice\n") + longText + QStringLiteral("\nyesterday");
        QCOMPARE(row.toolTip(), expected);
        for (const char *name : {"title", "subtitle", "dateTime"})
            QCOMPARE(row.findChild<PopupKit::Label *>(QLatin1String(name))->toolTip(), expected);
        QCOMPARE(row.findChild<PopupKit::View *>(QStringLiteral("container"))->toolTip(), expected);
    }

    void enabledRowHoversAndClicks()
    {
        Calls calls;
        // Locals are destroyed in reverse order, so the row goes first and takes itself out of the
        // host. The other way round the host would delete its child, which lives on the stack.
        QWidget host;
        HVActionRow row(
            QStringLiteral("Search"), PopupKit::Image(), 340, true, [&calls] { ++calls.clicks; },
            [&calls](HVActionRow *hovered) {
                ++calls.hovers;
                calls.hoveredRow = hovered;
            });
        QVERIFY(showInHost(host, &row));
        calls = Calls();
        QVERIFY(!row.isHighlighted());

        enter(&row);
        QVERIFY(row.isHighlighted());
        QCOMPARE(calls.hovers, 1);
        QCOMPARE(calls.hoveredRow, &row);
        leave(&row);
        QVERIFY(!row.isHighlighted());

        // A click on the title counts as a click on the row.
        auto *title = row.findChild<PopupKit::Label *>(QStringLiteral("title"));
        QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(calls.clicks, 1);
        // x = 330 lies past the title, which ends at 340 - 14 = 326, so this click reaches the row
        // directly.
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(330, 5));
        QCOMPARE(calls.clicks, 2);
    }

    void disabledRowDoesNothing()
    {
        Calls calls;
        QWidget host;
        HVActionRow row(
            QStringLiteral("Apps"), PopupKit::Image(), 340, false, [&calls] { ++calls.clicks; },
            [&calls](HVActionRow *) { ++calls.hovers; }, true);
        QVERIFY(showInHost(host, &row));
        QCOMPARE(row.findChild<PopupKit::Label *>(QStringLiteral("title"))->textColor(),
            PopupKit::Color::tertiaryLabelColor());
        QCOMPARE(row.findChild<PopupKit::ImageView *>(QStringLiteral("chevron"))->contentTintColor(),
            PopupKit::Color::quaternaryLabelColor());

        enter(&row);
        // Neither the pointer nor a request for a persistent highlight may light up a disabled
        // row.
        row.setPersistentHighlight(true);
        QVERIFY(!row.isHighlighted());
        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(20, 10));
        QCOMPARE(calls.clicks, 0);
        QCOMPARE(calls.hovers, 0);
    }

    void persistentHighlightOutlastsThePointer()
    {
        QWidget host;
        HVActionRow row(QStringLiteral("Apps"), 340, true, [] { });
        QVERIFY(showInHost(host, &row));
        enter(&row);
        QVERIFY(row.isHighlighted());
        // Set while the pointer is still inside, so that leave() removes only the hover part.
        // Clearing it with the pointer outside then ends the highlight.
        row.setPersistentHighlight(true);
        leave(&row);
        QVERIFY(row.isHighlighted());
        row.setPersistentHighlight(false);
        QVERIFY(!row.isHighlighted());
    }

    void setIconKeepsOrIgnores()
    {
        const auto bell = TrayPopupImageUtils::systemSymbolImage(QStringLiteral("bell"), 14);
        HVActionRow withIcon(QStringLiteral("Files"), bell, 220, true, [] { });
        auto *iconView = withIcon.findChild<PopupKit::ImageView *>(QStringLiteral("icon"));
        // A null image is ignored: the row keeps the bell it was built with.
        withIcon.setIcon(PopupKit::Image());
        QCOMPARE(iconView->image().symbolName(), QStringLiteral("bell"));

        QImage picture(18, 18, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        const auto bitmap = TrayPopupImageUtils::nsImageFromQImage(picture);
        // A plain bitmap is shown in its own colours, without a tint. Asking for the tint turns
        // the image into a template drawn in the label colour.
        withIcon.setIcon(bitmap);
        QVERIFY(!iconView->image().isTemplate());
        QVERIFY(!iconView->contentTintColor().has_value());
        withIcon.setIconTintedToLabelColor(true);
        QVERIFY(iconView->image().isTemplate());
        QCOMPARE(iconView->contentTintColor(), std::optional(PopupKit::Color::labelColor()));

        HVActionRow withoutIcon(QStringLiteral("Settings"), [] { });
        // A row built without an icon does not gain an icon view from these calls.
        withoutIcon.setIcon(bitmap);
        withoutIcon.setIconTintedToLabelColor(true);
        QVERIFY(!withoutIcon.findChild<PopupKit::ImageView *>(QStringLiteral("icon")));
    }

    void spacerSizes()
    {
        // The first argument is the height; the width is 300 unless given.
        QCOMPARE(HVSpacerView(8).size(), QSize(300, 8));
        QCOMPARE(HVSpacerView(4, 340).size(), QSize(340, 4));
    }

    void sectionHeader()
    {
        const HVSectionHeaderRow header(QStringLiteral("Recent activity"), 340);
        QCOMPARE(header.size(), QSize(340, 24));
        const auto *label = header.findChild<PopupKit::Label *>(QStringLiteral("title"));
        QCOMPARE(label->geometry().left(), 14);
        QCOMPARE(label->geometry().right() + 1, 340 - 14);
        QCOMPARE(label->font().pixelSize(), 11);
        QCOMPARE(label->font().weight(), QFont::DemiBold);
        QCOMPARE(label->textColor(), PopupKit::Color::secondaryLabelColor());
    }

    void staticInfoRow_data()
    {
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<bool>("toolTip");
        // 38 is 14 + 16 + 8: inset, icon and gap.
        QTest::addColumn<int>("labelLeft");
        // 340 - 28 = 312 without an icon, 288 with one; the title is about 300 wide.
        QTest::newRow("without icon") << false << false << 14;
        QTest::newRow("with icon") << true << true << 38;
    }

    void staticInfoRow()
    {
        QFETCH(bool, withIcon);
        QFETCH(bool, toolTip);
        QFETCH(int, labelLeft);
        // Fits into 312 but not into 288, so the tool tip appears only when the icon and its gap
        // take their 24 points.
        const QString title = textBetween(PopupKit::systemFont(13), 296, 308);
        const auto icon = withIcon ? TrayPopupImageUtils::systemSymbolImage(QStringLiteral("clock"), 14) : PopupKit::Image();
        const HVStaticInfoRow row(title, icon, 340);
        QCOMPARE(row.size(), QSize(340, 26));
        QCOMPARE(row.toolTip(), toolTip ? title : QString());
        const auto *label = row.findChild<PopupKit::Label *>(QStringLiteral("title"));
        QCOMPARE(label->geometry().left(), labelLeft);
        QCOMPARE(label->toolTip(), row.toolTip());
        if (withIcon) {
            const auto *iconView = row.findChild<PopupKit::ImageView *>(QStringLiteral("icon"));
            // The icon is 16 points here, not the 18 of an action row, so y = (26 - 16) / 2 = 5.
            QCOMPARE(iconView->geometry(), QRect(14, 5, 16, 16));
            QCOMPARE(iconView->contentTintColor(), std::optional(PopupKit::Color::secondaryLabelColor()));
        }
    }

    void alertBoxWithLongTitle()
    {
        // More than two lines of text, so the label must stop at two with an ellipsis while the
        // tool tip keeps the whole title.
        const QString title = longText + QStringLiteral(" and more, and more, and still more words to fill a third line");
        int clicks = 0;
        const HVAlertBoxRow alert(title, [&clicks] { ++clicks; }, nullptr);
        QCOMPARE(alert.width(), 300);
        const auto *label = alert.findChild<PopupKit::Label *>(QStringLiteral("title"));
        const QStringList lines = label->displayedLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().endsWith(QChar(0x2026)));
        QCOMPARE(alert.toolTip(), title);
        QCOMPARE(label->toolTip(), title);
        QCOMPARE(label->geometry().left(), 58);
        QCOMPARE(label->geometry().top(), 4);
        // The row grows with its label: 4 points above it and 4 below.
        QCOMPARE(alert.height(), label->geometry().height() + 8);
        QVERIFY(alert.height() > 26);
    }

    void alertBoxClicksAndHover()
    {
        int clicks = 0;
        QList<HVAlertBoxRow *> hovered;
        QWidget host;
        HVAlertBoxRow alert(
            QStringLiteral("Sign in again"), [&clicks] { ++clicks; },
            [&hovered](HVAlertBoxRow *row) { hovered.append(row); });
        QCOMPARE(alert.size(), QSize(300, 26));
        QVERIFY(alert.toolTip().isEmpty());
        QVERIFY(showInHost(host, &alert));
        hovered.clear();
        enter(&alert);
        QCOMPARE(hovered, QList<HVAlertBoxRow *>{&alert});

        auto *button = alert.findChild<HVPointingHandButton *>(QStringLiteral("resolve"));
        QVERIFY(button);
        QCOMPARE(button->text(), QStringLiteral("Resolve"));
        QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(button->width() >= 76);
        QCOMPARE(button->geometry().right() + 1, 300 - 14);

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QTest::mouseClick(alert.findChild<PopupKit::Label *>(QStringLiteral("title")), Qt::LeftButton, {}, QPoint(2, 2));
        QCOMPARE(clicks, 2);
        // The clicks on the button and on the title ran the same action and did not count as
        // entering the row again.
        QCOMPARE(hovered.size(), 1);
    }

    void accountRowReportsToItsDelegate()
    {
        // Declared before the row, so that it is still alive whenever the row calls it.
        RecordingDelegate delegate;
        QWidget host;
        HVAccountRow row;
        row.setFixedSize(300, 48);
        row.setUserIndex(3);
        row.setPopupDelegate(&delegate);
        QVERIFY(showInHost(host, &row));
        delegate.hovered.clear();

        // The highlight is inset by 5 at the sides and by 4 above and below: 300 - 10 = 290 and 48
        // - 8 = 40.
        const auto *highlight = row.findChild<PopupKit::View *>(QStringLiteral("highlight"));
        QCOMPARE(highlight->geometry(), QRect(5, 4, 290, 40));

        enter(&row);
        QVERIFY(row.isHighlighted());
        QCOMPARE(delegate.hovered, QList<HVAccountRow *>{&row});
        leave(&row);
        QVERIFY(!row.isHighlighted());

        row.setPersistentHighlight(true);
        QVERIFY(row.isHighlighted());
        row.setPersistentHighlight(false);
        QVERIFY(!row.isHighlighted());

        QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(150, 24));
        QCOMPARE(delegate.clicked, QList<int>{3});

        // Entering again reports again, also for the same row.
        leave(&row);
        enter(&row);
        // The extra parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        QCOMPARE(delegate.hovered, (QList<HVAccountRow *>{&row, &row}));
    }
};

VYN_TEST_CLASS(TestPopupRows)
#include "testpopuprows.moc"
