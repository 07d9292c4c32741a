package velmo.emulator;

import com.google.cloud.datastore.core.exception.DatastoreException;
import com.google.cloud.datastore.emulator.impl.storage.LocalEntityStore;
import com.google.cloud.datastore.emulator.impl.watch.ListenStreamManager;
import com.google.common.collect.ImmutableMap;
import com.google.common.time.TimeSource;
import java.time.Instant;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Keeps a listen stream's "in sync up to" time behind every write that is committed but not yet
 * announced.
 *
 * The emulator commits a write, then announces it to the listen streams under the stream
 * manager's lock, and stamps a stream as in sync with the current time. A stream that answers a
 * new target in between (under that lock, see InOrderTargets) was stamped with a time after the
 * write although the write was not yet sent: the client then takes the document as absent at that
 * later time and drops the write's announcement as outdated when it comes. This matters most on a
 * cold emulator, where a target's first answer holds the lock for a long time.
 */
public final class InOrderCommits {
    private InOrderCommits() {}

    // Per committing thread: the time before its commit took its timestamp.
    private static final Map<Thread, Instant> unannounced = new ConcurrentHashMap<>();

    /** Takes the place of view.commit(mutations) in the emulator's commit. */
    @SuppressWarnings({"rawtypes", "unchecked"})
    public static ImmutableMap commit(LocalEntityStore.ReadWriteView view, ImmutableMap mutations)
            throws DatastoreException {
        unannounced.put(Thread.currentThread(), Instant.now());
        try {
            return view.commit(mutations);
        } catch (Throwable failure) {
            unannounced.remove(Thread.currentThread());
            throw failure;
        }
    }

    /** Takes the place of manager.notifyListeners(changes) in the emulator's commit. */
    @SuppressWarnings({"rawtypes", "unchecked"})
    public static void notifyListeners(ListenStreamManager<?> manager, ImmutableMap changes) {
        synchronized (manager) {
            unannounced.remove(Thread.currentThread());
            manager.notifyListeners(changes);
        }
    }

    /** Takes the place of timeSource.instant() where a stream is stamped as in sync. */
    public static Instant syncedAt(TimeSource timeSource) {
        Instant now = timeSource.instant();
        for (Instant committing : unannounced.values()) {
            Instant before = committing.minusNanos(1_000);
            if (before.isBefore(now)) now = before;
        }
        return now;
    }
}
