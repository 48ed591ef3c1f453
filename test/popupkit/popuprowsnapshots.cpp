// Writes pictures of the tray popup's rows, in a light and a dark palette, into the directory
// given as the only argument: a tool for looking at them, not a test.
//
//     QT_QPA_PLATFORM=offscreen build/bin/popuprowsnapshots /tmp/rows

#include "hvaccountrow.h"
#include "hvactionrow.h"
#include "hvalertboxrow.h"
#include "hvsectionheaderrow.h"
#include "hvspacerview.h"
#include "hvstaticinforow.h"
#include "platform/popupkit/font.h"
#include "platform/popupkit/imageview.h"
#include "platform/popupkit/label.h"
#include "platform/popupkit/panel.h"
#include "platform/popupkit/separator.h"
#include "platform/popupkit/stackview.h"
#include "traypopupimageutils.h"
#include "traypopupviewutils.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QTextStream>

using namespace Vyn;
using namespace Vyn::Mac;

namespace {

// Builds the colours for one pass. Only the window and button roles are set; the others stay as
// QPalette's default constructor leaves them. The two-argument setColor() covers the active,
// inactive and disabled groups, so a disabled widget gets the same text colour as an enabled one.
QPalette palette(bool dark)
{
    QPalette p;
    if (dark) {
        p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2e));
        p.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xf2));
        p.setColor(QPalette::Button, QColor(0x4a, 0x4a, 0x4e));
        p.setColor(QPalette::ButtonText, QColor(0xf2, 0xf2, 0xf2));
    } else {
        p.setColor(QPalette::Window, QColor(0xf4, 0xf4, 0xf5));
        p.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
        p.setColor(QPalette::Button, QColor(0xff, 0xff, 0xff));
        p.setColor(QPalette::ButtonText, QColor(0x1d, 0x1d, 0x1f));
    }
    return p;
}

// An account row laid out as the tray popup lays its rows out: avatar, name, server,
// status image and chevron.
HVAccountRow *accountRow(const QString &name, const QString &server)
{
    // Has no parent yet, so the caller must place it in a stack. The labels and image views below
    // are children of the row and are deleted with it.
    auto *row = new HVAccountRow;
    row->setFixedSize(300, 48);
    auto *avatar = new PopupKit::ImageView(row);
    avatar->setImage(TrayPopupImageUtils::systemSymbolImage(QStringLiteral("person.circle.fill"), 34));
    avatar->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    // Half of the 34-point side set in the layout handler, which makes the avatar a circle; change
    // the two together.
    avatar->setCornerRadius(17);
    auto *nameLabel = new PopupKit::Label(name, row);
    nameLabel->setFont(PopupKit::systemFont(13, PopupKit::FontWeight::Semibold));
    auto *serverLabel = new PopupKit::Label(server, row);
    serverLabel->setFont(PopupKit::systemFont(11));
    serverLabel->setTextColor(PopupKit::Color::secondaryLabelColor());
    auto *status = new PopupKit::ImageView(row);
    status->setImage(TrayPopupImageUtils::systemSymbolImage(QStringLiteral("clock"), 18));
    status->setContentTintColor(PopupKit::Color::fromQColor(QColor(0x2e, 0x9d, 0x4f)));
    status->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    auto *chevron = new PopupKit::ImageView(row);
    chevron->setImage(PopupKit::Image::systemSymbol(QStringLiteral("chevron.right"))
                          .withSymbolConfiguration({11, PopupKit::FontWeight::Medium}));
    chevron->setImageScaling(PopupKit::ImageView::ImageScaling::ProportionallyUpOrDown);
    chevron->setContentTintColor(PopupKit::Color::tertiaryLabelColor());
    // Captures the child pointers by value, because the locals are gone by the time the row runs
    // its layout. The 300 repeats the fixed width above. Worked from the right edge: the chevron
    // starts at 300 - 14 - 8 = 278 and the status image at 278 - 8 - 18 = 252.
    row->setLayoutHandler([=] {
        avatar->setGeometry(14, 7, 34, 34);
        chevron->setGeometry(300 - 14 - 8, 18, 8, 13);
        status->setGeometry(300 - 14 - 8 - 8 - 18, 15, 18, 18);
        // Reads the position just given to the status image, so that setGeometry() call has to
        // come first. With status at 252 the text ends at 244, which leaves 244 - 58 = 186 for
        // both labels.
        const int textRight = status->x() - 8;
        // The name is measured at its final width, and the server label starts 2 below the result,
        // so a taller name pushes the server down instead of overlapping it.
        const int nameHeight = nameLabel->textHeightForWidth(textRight - 58);
        nameLabel->setGeometry(58, 9, textRight - 58, nameHeight);
        serverLabel->setGeometry(58, 9 + nameHeight + 2, textRight - 58, serverLabel->textHeightForWidth(textRight - 58));
    });
    return row;
}

// A line of height 1 centred in a view of height 2 * margin + 1: a margin of 4 gives a view 9 high
// with the line at y = 4, and a margin of 0 gives just the line.
QWidget *separatorView(int width, int margin)
{
    auto *view = new PopupKit::View;
    view->setFixedSize(width, 2 * margin + 1);
    auto *line = new PopupKit::Separator(view);
    line->setGeometry(0, margin, width, 1);
    return view;
}

// Fills the 300-wide panel. The callbacks are empty because nothing is clicked while the pictures
// are taken.
void fillMainPanel(PopupKit::StackView *stack)
{
    stack->addArrangedSubview(new HVSpacerView(4));
    auto *first = accountRow(QStringLiteral("Alice Liddell"), QStringLiteral("cloud.example.org"));
    // No pointer hovers over the panel here, so the highlight has to be forced for it to appear in
    // the picture.
    first->setPersistentHighlight(true);
    stack->addArrangedSubview(first);
    stack->addArrangedSubview(new HVAlertBoxRow(
        QStringLiteral("The server asks you to accept its terms of service before syncing again"), [] { }, nullptr));
    // Name and server are long on purpose: the picture shows what happens to text that has only
    // 186 to fit in.
    stack->addArrangedSubview(accountRow(
        QStringLiteral("Bob with a rather long display name that does not fit"), QStringLiteral("files.example.com:8443")));
    stack->addArrangedSubview(separatorView(300, 0));
    stack->addArrangedSubview(new HVSpacerView(8));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("Pause sync for all"), [] { }));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("Settings"), [] { }));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("Quit"), [] { }));
    stack->addArrangedSubview(new HVSpacerView(8));
}

// Fills the 340-wide panel with one sample of many row variants: with and without icon, with a
// second line of text, with a time, and highlighted. The rows are not a consistent state; "No
// recent activity" stands right below recent activity.
void fillSidePanel(PopupKit::StackView *stack)
{
    const auto symbol = [](const char *name) { return TrayPopupImageUtils::systemSymbolImage(QLatin1String(name), 14); };
    stack->addArrangedSubview(new HVSpacerView(8, 340));
    stack->addArrangedSubview(new HVSectionHeaderRow(QStringLiteral("User status"), 340));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("Online"), symbol("bell"), 340, true, [] { }));
    stack->addArrangedSubview(separatorView(340, 4));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("Show in File Manager"), 340, true, [] { }));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("Search"), 340, true, [] { }));
    stack->addArrangedSubview(
        new HVActionRow(QStringLiteral("Apps"), PopupKit::Image(), 340, false, [] { }, nullptr, true));
    stack->addArrangedSubview(separatorView(340, 4));
    stack->addArrangedSubview(new HVSectionHeaderRow(QStringLiteral("Notifications"), 340));
    auto *hovered = new HVActionRow(QStringLiteral("Carol mentioned you"), symbol("message"),
        QStringLiteral("Could you have a look at the quarterly figures before Friday?"), QStringLiteral("5 minutes ago"),
        340, true, [] { }, nullptr, true);
    hovered->setPersistentHighlight(true);
    stack->addArrangedSubview(hovered);
    stack->addArrangedSubview(separatorView(340, 2));
    stack->addArrangedSubview(new HVSectionHeaderRow(QStringLiteral("Recent activity"), 340));
    stack->addArrangedSubview(new HVActionRow(
        QStringLiteral("You changed Documents/Reports/Annual report with a long name 2024.odt"), symbol("doc"),
        QStringLiteral("yesterday, 17:42"), 340, true, [] { }, nullptr));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("notes.txt could not be synced"),
        symbol("exclamationmark.triangle"), QStringLiteral("2 hours ago"), 340, true, [] { }, nullptr));
    stack->addArrangedSubview(new HVActionRow(
        QStringLiteral("old.txt deleted"), symbol("trash"), QStringLiteral("3 days ago"), 340, true, [] { }, nullptr));
    stack->addArrangedSubview(new HVStaticInfoRow(QStringLiteral("No recent activity"), symbol("clock"), 340));
    stack->addArrangedSubview(new HVActionRow(QStringLiteral("More activity…"), 340, true, [] { }));
    stack->addArrangedSubview(new HVSpacerView(8, 340));
}

// Builds a panel, lets fill add the rows, sizes the panel to them and writes it as name into
// directory. Returns whether the file was written. The panel lives on the stack, so nothing
// carries over to the next picture. Since fill is a plain function pointer, it cannot be a
// capturing lambda.
bool snapshot(const QString &directory, const QString &name, double width, void (*fill)(PopupKit::StackView *))
{
    // The height of 1 is a placeholder; the real height is known only after the rows are in and
    // laid out.
    PopupKit::Panel panel(PopupKit::Rect{{0, 0}, {width, 1}});
    auto *stack = TrayPopupViewUtils::configurePopupPanel(&panel);
    fill(stack);
    panel.layoutIfNeeded();
    const auto fitting = stack->fittingSize();
    panel.setFrame(PopupKit::Rect{{100, 100}, {width, fitting.height}}, false);
    panel.orderFront();
    // No event loop runs in this tool, so events queued by showing and resizing the panel are
    // delivered here, before the grab.
    QApplication::processEvents();
    const QString path = QDir(directory).filePath(name);
    // QPixmap::save() picks the format from the file suffix, here PNG, and returns false if the
    // file cannot be written.
    const bool saved = panel.grab().save(path);
    QTextStream(stdout) << path << (saved ? "" : " (not written)") << '\n';
    return saved;
}

} // namespace

// Exit code 0 means all four pictures were written, 1 that at least one was not, and 2 wrong
// usage.
int main(int argc, char **argv)
{
    // Constructed before argc is checked because QApplication removes the options it knows:
    // "-platform offscreen /tmp/rows" leaves argc at 2.
    QApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: popuprowsnapshots OUT_DIR\n";
        return 2;
    }
    const QString directory = QString::fromLocal8Bit(argv[1]);
    // Creates missing parent directories too. If this fails, the saves below fail and the exit
    // code becomes 1.
    QDir().mkpath(directory);
    bool ok = true;
    for (const bool dark : {false, true}) {
        // Set before the panels are built, so that rows and symbol images are created under the
        // palette they are pictured in.
        QApplication::setPalette(palette(dark));
        const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
        // The call stands left of && so that a picture is still taken after an earlier one failed.
        ok = snapshot(directory, QStringLiteral("main") + suffix, 300, fillMainPanel) && ok;
        ok = snapshot(directory, QStringLiteral("side") + suffix, 340, fillSidePanel) && ok;
    }
    return ok ? 0 : 1;
}
