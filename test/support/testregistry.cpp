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
    QString only = qEnvironmentVariable("VYN_TEST_CLASS");
    if (args.size() >= 3 && args.at(1) == QLatin1String("-class")) {
        only = args.at(2);
        args.remove(1, 2);
    }

    int failures = 0;
    int ran = 0;
    for (const auto &entry : registry()) {
        if (!only.isEmpty() && only != QLatin1String(entry.name)) {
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
