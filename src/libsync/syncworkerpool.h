#pragma once

class QThreadPool;

namespace Vyn {

/**
 * The thread that the sync engine's work off the GUI thread runs on: reading the journal, the
 * local walk, reading server listings, matching both sides and completing the trees, and freeing
 * what a run held. One thread, shared by the runs of all folders and kept for the life of the
 * process.
 *
 * The work of a run allocates many small blocks (entries, records, items) that live until the
 * run ends. The allocator keeps a separate heap for each thread that allocates, and gives back
 * little of what a heap freed: on the application's many-threaded global pool every run found
 * other threads and grew other heaps, while the last run's freed memory stayed resident beside
 * them. On one long-lived thread each run reuses what the run before it freed.
 *
 * One thread serialises this work across folders: while one folder's walk goes through a big
 * tree (about a second for 100,000 files), another folder's walk or listings wait for it. That
 * is acceptable: the folders' runs are started one after the other (only a few direct starts
 * overlap), and a run spends most of its time transferring, which happens elsewhere. A walk
 * that hangs on an unresponsive disk holds up the other folders' discoveries as long as it
 * hangs, as its own run already holds up the folders queued behind it.
 *
 * Checksums of big files do not run here: the uploads of several of them read their files side
 * by side, and each needs only a buffer.
 */
class SyncWorkerPool
{
public:
    [[nodiscard]] static QThreadPool *instance();
};

} // namespace Vyn
