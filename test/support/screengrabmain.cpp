// Writes a picture of an X window, or of the whole screen, as a PNG: the screenshot script's
// camera, so that looking at the client's windows needs nothing beyond the X server.
//
//   screengrab [--window 0x400029] [--rect X,Y,W,H] OUT.png

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

// Each failure, whether a bad option, a bad number or a picture that cannot be taken or saved,
// ends with exit code 1, so a calling script can rely on the code alone. A picture is written only
// when every check before it has passed.
int main(int argc, char **argv)
{
    // Must come before the application object, whose constructor loads the platform plugin; set
    // later, it would have no effect.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Writes a PNG of an X window or of the screen"));
    parser.addHelpOption();
    const QCommandLineOption windowOption(QStringLiteral("window"), QStringLiteral("X window id (decimal or 0x hex)."),
        QStringLiteral("ID"), QStringLiteral("0"));
    const QCommandLineOption rectOption(QStringLiteral("rect"), QStringLiteral("Part of the window: x,y,width,height."),
        QStringLiteral("RECT"));
    parser.addOption(windowOption);
    parser.addOption(rectOption);
    parser.addPositionalArgument(QStringLiteral("OUT"), QStringLiteral("The PNG file to write."));
    parser.process(app);
    // showHelp() prints the usage and exits the process with code 1, so the code below can count
    // on exactly one positional argument.
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(1);

    bool ok = false;
    // Base 0 lets the prefix choose the notation: 0x400029 and 4194345 are the same window.
    // Without the option the default "0" is parsed, and grabWindow() takes window 0 as the whole
    // screen.
    const WId window = parser.value(windowOption).toULongLong(&ok, 0);
    if (!ok) {
        std::fputs("screengrab: bad window id\n", stderr);
        return 1;
    }
    int x = 0;
    int y = 0;
    // A negative width or height makes grabWindow() copy everything up to the right or bottom
    // edge, so without --rect the picture is the full window.
    int width = -1;
    int height = -1;
    if (parser.isSet(rectOption)) {
        const QStringList parts = parser.value(rectOption).split(QLatin1Char(','));
        if (parts.size() != 4) {
            std::fputs("screengrab: --rect needs x,y,width,height\n", stderr);
            return 1;
        }
        x = parts.at(0).toInt();
        y = parts.at(1).toInt();
        width = parts.at(2).toInt();
        height = parts.at(3).toInt();
    }

    const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window, x, y, width, height);
    // The format is given explicitly, so the file is a PNG whatever suffix its name has.
    if (picture.isNull() || !picture.save(parser.positionalArguments().constFirst(), "PNG")) {
        std::fputs("screengrab: could not take or write the picture\n", stderr);
        return 1;
    }
    return 0;
}
