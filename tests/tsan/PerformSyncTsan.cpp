// Built with ThreadSanitizer: the strum plate ring and the display spin lock under real
// concurrency. The editor side pushes gestures and copies the display record while the audio
// side drains the ring and rewrites the record; any data race fails the run.
#include "perform/PerformSync.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <thread>

namespace
{
    int failures = 0;

    void check (bool ok, const char* what)
    {
        if (! ok)
        {
            std::printf ("FAILED: %s\n", what);
            ++failures;
        }
    }

    // Gestures arrive in order and none is invented; once the writer stops and the reader has
    // drained, the last gesture has been seen. When the writer is paced to stay within the
    // ring, every gesture arrives; unpaced it may lap the reader, losing the oldest unread
    // gestures but never their order.
    void plateQueueAcrossThreads (bool paced)
    {
        vnx::PlateQueue queue;
        const int total = paced ? 20000 : 100000;
        std::atomic<bool> done { false };
        std::atomic<int> consumed { 0 };
        int last = -1, received = 0;
        bool ordered = true;

        std::thread editor ([&]
        {
            for (int i = 0; i < total; ++i)
            {
                while (paced && i - consumed.load() >= (int) vnx::PlateQueue::size)
                    std::this_thread::yield();
                queue.push (i % 7 == 6 ? -(i + 1) : i);   // zones and releases, each unique
                if (i % 64 == 0)
                    std::this_thread::yield();
            }
            done = true;
        });

        auto drain = [&]
        {
            queue.drain ([&] (int entry)
            {
                const int index = entry < 0 ? -entry - 1 : entry;
                ordered = ordered && index > last && index < total;
                last = index;
                ++received;
            });
            consumed = last + 1;
        };

        while (! done)
            drain();
        editor.join();
        drain();

        check (ordered, paced ? "paced: gestures arrive in order" : "unpaced: gestures arrive in order, none invented");
        check (last == total - 1, paced ? "paced: the last gesture is drained" : "unpaced: the last gesture is drained");
        if (paced)
            check (received == total, "paced: every gesture arrives");
    }

    // The editor's copies of the display record are never torn.
    void displayLockAcrossThreads()
    {
        struct Record { std::array<int, 12> plate {}; int root = 0; } record;
        vnx::DisplaySpinLock lock;
        std::atomic<bool> done { false };

        std::thread audio ([&]
        {
            for (int i = 1; i <= 100000; ++i)
            {
                vnx::ScopedDisplayLock l (lock);
                record.root = i;
                record.plate.fill (i);
            }
            done = true;
        });

        bool consistent = true;
        while (! done)
        {
            Record copy;
            {
                vnx::ScopedDisplayLock l (lock);
                copy = record;
            }
            for (int v : copy.plate)
                consistent = consistent && v == copy.root;
        }
        audio.join();

        check (consistent, "display record copies are consistent");
    }
}

int main()
{
    plateQueueAcrossThreads (true);
    plateQueueAcrossThreads (false);
    displayLockAcrossThreads();
    std::printf ("%d passed, %d failed\n", 6 - failures, failures);
    return failures == 0 ? 0 : 1;
}
