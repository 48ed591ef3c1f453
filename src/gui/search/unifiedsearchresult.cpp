/*
 * Gives a row's type as text, which the model offers through its own role.
 */
#include "unifiedsearchresult.h"

namespace Vyn {

QString UnifiedSearchResult::typeAsString(Type type)
{
    switch (type) {
    case Default:
        return QStringLiteral("Default");
    case FetchMoreTrigger:
        return QStringLiteral("FetchMoreTrigger");
    }
    return {};
}

} // namespace Vyn
