#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace Vyn::Test {

using TestFactory = std::function<std::unique_ptr<QObject>()>;

/// Adds a test class to the test program; used through VYN_TEST_CLASS.
int registerTestClass(const char *name, TestFactory factory);

/**
 * Runs every registered test class in the order of registration, inside a QApplication.
 * Command-line arguments go to each class. The environment variable VYN_TEST_CLASS
 * (or the first argument "-class Name") selects a single class.
 */
int runRegisteredTests(int argc, char **argv);

} // namespace Vyn::Test

/// Registers a Qt Test class with the test program it is linked into.
#define VYN_TEST_CLASS(Class) \
    static const int vynTestRegistration##Class = ::Vyn::Test::registerTestClass( \
        #Class, [] { return std::unique_ptr<QObject>(new Class); });
