#pragma once

namespace Vyn::StartupLog {

/**
 * Holds back the log lines of the first moments of a start until the command line is known to
 * be good, so that a wrong option, --help or --version print their own text and nothing else.
 *
 * hold() puts a message handler in front of the current one that keeps every message in memory;
 * release() passes the kept messages on in their order and lets later ones through; discard()
 * drops them. A fatal message passes the kept ones on at once, then itself. Without a hold,
 * release() and discard() do nothing.
 */
void hold();
void release();
void discard();

} // namespace Vyn::StartupLog
