#include "socketapi.h"

namespace Vyn {

SocketApi::SocketApi(QObject *parent)
    : QObject(parent)
{
}

} // namespace Vyn
