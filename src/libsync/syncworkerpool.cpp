#include "syncworkerpool.h"

#include <QThreadPool>

#include <memory>

namespace Vyn {

QThreadPool *SyncWorkerPool::instance()
{
    // Destroyed at exit, after the work still running ended (as the global pool is).
    static const std::unique_ptr<QThreadPool> pool = [] {
        auto created = std::make_unique<QThreadPool>();
        created->setMaxThreadCount(1);
        // The thread stays, and with it the heap it allocates from.
        created->setExpiryTimeout(-1);
        return created;
    }();
    return pool.get();
}

} // namespace Vyn
