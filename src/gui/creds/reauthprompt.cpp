/*
 * Keeps one process-wide factory through which create() makes the prompt, so the code asking for a
 * login needs no knowledge of the window class.
 */
#include "reauthprompt.h"

namespace Vyn {

namespace {
ReAuthPrompt::Factory &reAuthPromptFactory()
{
    static ReAuthPrompt::Factory factory;
    return factory;
}
} // namespace

ReAuthPrompt::ReAuthPrompt(QObject *parent)
    : QObject(parent)
{
}

ReAuthPrompt *ReAuthPrompt::create(Account *account, QObject *parent)
{
    const Factory &factory = reAuthPromptFactory();
    return factory ? factory(account, parent) : nullptr;
}

void ReAuthPrompt::setFactory(Factory factory)
{
    reAuthPromptFactory() = std::move(factory);
}

} // namespace Vyn
