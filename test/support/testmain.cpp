/*
 * Runs the registered test classes; their result is the exit code.
 */
#include "testregistry.h"

int main(int argc, char **argv)
{
    return Vyn::Test::runRegisteredTests(argc, argv);
}
