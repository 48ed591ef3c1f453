#pragma once

#include <QMetaType>

namespace Vyn {

/**
 * What kind of failure an error or a completed item reports; receivers pick their
 * presentation from it (a network error row, a "retry all uploads" action).
 */
enum class ErrorCategory {
    NoError = 0,
    GenericError = 1, ///< anything without a more specific kind
    NetworkError = 2,
    InsufficientRemoteStorage = 3, ///< the server is full; uploads can be retried together
};

} // namespace Vyn

Q_DECLARE_METATYPE(Vyn::ErrorCategory)
