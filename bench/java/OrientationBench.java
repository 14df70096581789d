package com.solvane.bench;

import com.solvane.display.Orientation;
import com.solvane.test.DisplayHardware;
import java.util.Arrays;
import java.util.Locale;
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
 * Latencies are one way, on System.nanoTime: taken just before the rotation
 * (or the first unpark) and as the waiter returns. One change is in flight
 * at a time.
 *
 * Usage: OrientationBench [--events N]
 */
public final class OrientationBench {
    private static volatile long arrived;

    private OrientationBench() {
    }

    static long median(long[] values) {
        long[] sorted = values.clone();
        Arrays.sort(sorted);
        return sorted[sorted.length / 2];
    }

    private static long[] rotations(int events) throws InterruptedException {
        Orientation orientation = new Orientation();
        if (!orientation.initialize()) {
            throw new IllegalStateException("no orientation watch");
        }
        long[] times = new long[events];
        int[] degrees = {90, 0};
        for (int i = 0; i < events; i++) {
            arrived = 0;
            Thread waiter = new Thread(() -> {
                if (orientation.waitForOrientationChange()) {
                    arrived = System.nanoTime();
                }
            });
            waiter.start();
            // The waiter is in its wait once it parks in the native.
            while (waiter.getState() != Thread.State.RUNNABLE || !waiter.isAlive()) {
                Thread.onSpinWait();
            }
            Thread.sleep(2);
            long start = System.nanoTime();
            if (!DisplayHardware.rotate(degrees[i % 2])) {
                throw new IllegalStateException("rotation refused");
            }
            waiter.join();
            times[i] = arrived - start;
        }
        orientation.cleanup();
        return times;
    }

    static long[] handoffs(int events) throws InterruptedException {
        long[] times = new long[events];
        for (int i = 0; i < events; i++) {
            arrived = 0;
            Thread last = new Thread(() -> {
                LockSupport.park();
                arrived = System.nanoTime();
            });
            Thread middle = new Thread(() -> {
                LockSupport.park();
                LockSupport.unpark(last);
            });
            last.start();
            middle.start();
            while (last.getState() != Thread.State.WAITING || middle.getState() != Thread.State.WAITING) {
                Thread.onSpinWait();
            }
            long start = System.nanoTime();
            LockSupport.unpark(middle);
            last.join();
            middle.join();
            times[i] = arrived - start;
        }
        return times;
    }

    public static void main(String[] args) throws Exception {
        int events = 200;
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (args[i].equals("--events")) {
                events = Integer.parseInt(args[i + 1]);
            }
        }
        rotations(20);
        handoffs(20);
        long rotation = median(rotations(events));
        long handoff = median(handoffs(events));
        System.out.printf(Locale.ROOT, "%-28s %10d ns%n", "rotation to waiter (2 hops)", rotation);
        System.out.printf(Locale.ROOT, "%-28s %10d ns%n", "park hand-off (2 hops)", handoff);
        System.out.printf(Locale.ROOT, "%-28s %9.2fx%n", "ratio", (double) rotation / handoff);
    }
}
