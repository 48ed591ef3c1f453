#include "testregistry.h"

#include <QApplication>
#include <QTest>

#include <vector>

namespace Vyn::Test {

namespace {
struct Entry
{
    const char *name;
    TestFactory factory;
};

std::vector<Entry> &registry()
{
    static std::vector<Entry> entries;
    return entries;
}
} // namespace

int registerTestClass(const char *name, TestFactory factory)
{
    registry().push_back({name, std::move(factory)});
    return int(registry().size());
}

int runRegisteredTests(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setAttribute(Qt::AA_Use96Dpi, true);

    QStringList args = app.arguments();
    // VYN_TEST_CLASS (or -class) names the classes to run, VYN_SKIP_TEST_CLASS those to leave out,
    // each a comma-separated list: CTest runs the long classes of a program as entries of their own.
    QString only = qEnvironmentVariable("VYN_TEST_CLASS");
    if (args.size() >= 3 && args.at(1) == QLatin1String("-class")) {
        only = args.at(2);
        args.remove(1, 2);
    }
    const QStringList chosen = only.split(u',', Qt::SkipEmptyParts);
    const QStringList skipped = qEnvironmentVariable("VYN_SKIP_TEST_CLASS").split(u',', Qt::SkipEmptyParts);

    int failures = 0;
    int ran = 0;
    for (const auto &entry : registry()) {
        const QString name = QLatin1String(entry.name);
        if ((!chosen.isEmpty() && !chosen.contains(name)) || skipped.contains(name)) {
            continue;
        }
        const auto test = entry.factory();
        failures += QTest::qExec(test.get(), args);
        ++ran;
    }
    if (ran == 0) {
        qWarning("No test class matched \"%s\"", qPrintable(only));
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace Vyn::Test
