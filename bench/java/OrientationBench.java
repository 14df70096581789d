package com.solvane.bench;

import com.solvane.display.Orientation;
import com.solvane.test.DisplayHardware;
import java.util.Arrays;
import java.util.Locale;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * A screen rotation to the Java thread waiting for it, against a plain Java
 * hand-off over the same number of thread hops.
 *
 * Thread hops (a hop is one wake-up of a waiting thread):
 *   rotation: control call -> display window thread (the broadcast) ->
 *             waiter in waitForOrientationChange: 2 hops
 *   baseline: main -> parked thread -> parked thread: 2 hops
 *
 * Both sides keep their threads for the whole run and pause the same gap
 * before every event, so that each event finds every thread of its path
 * asleep, as a person turning the terminal would: the waiter is back in its
 * wait and the parked threads are parked (a thread that only just said it
 * parks may not sleep yet, and an unpark then costs next to nothing).
 * Latencies are one way, on System.nanoTime: taken just before the rotation
 * (or the first unpark) and as the waiter returns (or the last thread wakes).
 * One change is in flight at a time.
 *
 * Usage: OrientationBench [--events N] [--gap-us N]
 */
public final class OrientationBench {
    private static final long LOST_MS = 5000;

    private OrientationBench() {
    }

    static long median(long[] values) {
        long[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    private static long next(BlockingQueue<Long> arrivals, String what, int index) throws InterruptedException {
        Long at = arrivals.poll(LOST_MS, TimeUnit.MILLISECONDS);
        if (at == null) {
            throw new IllegalStateException(what + ": event " + index + " lost");
        }
        return at;
    }

    private static long[] rotations(int events, long gapNanos) throws InterruptedException {
        Orientation orientation = new Orientation();
        if (!orientation.initialize()) {
            throw new IllegalStateException("no orientation watch");
        }
        BlockingQueue<Long> arrivals = new LinkedBlockingQueue<>();
        Thread waiter = new Thread(() -> {
            // Ends when cleanup wakes it without a change.
            while (orientation.waitForOrientationChange()) {
                arrivals.add(System.nanoTime());
            }
        }, "orientation-waiter");
        waiter.setDaemon(true);
        waiter.start();
        long[] times = new long[events];
        int[] degrees = {90, 0};
        try {
            for (int i = 0; i < events; i++) {
                LockSupport.parkNanos(gapNanos);
                long start = System.nanoTime();
                if (!DisplayHardware.rotate(degrees[i % 2])) {
                    throw new IllegalStateException("rotation refused");
                }
                times[i] = next(arrivals, "rotation", i) - start;
            }
        } finally {
            orientation.cleanup();
            waiter.join(LOST_MS);
        }
        return times;
    }

    static long[] handoffs(int events, long gapNanos) throws InterruptedException {
        BlockingQueue<Long> arrivals = new LinkedBlockingQueue<>();
        Hop last = new Hop("baseline-hop-2", ignored -> arrivals.add(System.nanoTime()));
        Hop middle = new Hop("baseline-hop-1", last::hand);
        long[] times = new long[events];
        try {
            for (int i = 0; i < events; i++) {
                LockSupport.parkNanos(gapNanos);
                long start = System.nanoTime();
                middle.hand(i);
                times[i] = next(arrivals, "hand-off", i) - start;
            }
        } finally {
            middle.shutDown();
            last.shutDown();
        }
        return times;
    }

    public static void main(String[] args) throws Exception {
        int events = 200;
        long gapNanos = TimeUnit.MILLISECONDS.toNanos(2);
        for (int i = 0; i + 1 < args.length; i += 2) {
            switch (args[i]) {
                case "--events" -> events = Integer.parseInt(args[i + 1]);
                case "--gap-us" -> gapNanos = TimeUnit.MICROSECONDS.toNanos(Long.parseLong(args[i + 1]));
                default -> throw new IllegalArgumentException("unknown argument " + args[i]);
            }
        }
        rotations(20, gapNanos);
        handoffs(20, gapNanos);
        long rotation = median(rotations(events, gapNanos));
        long handoff = median(handoffs(events, gapNanos));
        System.out.printf(Locale.ROOT, "%d events, gap %d us%n", events, TimeUnit.NANOSECONDS.toMicros(gapNanos));
        System.out.printf(Locale.ROOT, "%-28s %10d ns%n", "rotation to waiter (2 hops)", rotation);
        System.out.printf(Locale.ROOT, "%-28s %10d ns%n", "park hand-off (2 hops)", handoff);
        System.out.printf(Locale.ROOT, "%-28s %9.2fx%n", "ratio", (double) rotation / handoff);
    }
}
