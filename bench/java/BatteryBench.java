package com.solvane.bench;

import com.solvane.power.BatteryInformation;
import com.solvane.test.PowerHardware;
import java.util.Locale;

/**
 * A battery change to the Java thread waiting in
 * waitForBatteryInformationEvent, against the plain Java hand-off over the
 * same number of thread hops (OrientationBench's).
 *
 * Thread hops (a hop is one wake-up of a waiting thread):
 *   battery: control call (the battery driver tells the power manager) ->
 *            power manager thread (reads the status, writes the queue) ->
 *            waiter in waitForBatteryInformationEvent: 2 hops
 *   baseline: main -> parked thread -> parked thread: 2 hops
 *
 * Latencies are one way, on System.nanoTime: taken just before the change
 * and as the waiter has the event. One change is in flight at a time.
 *
 * Usage: BatteryBench [--events N]
 */
public final class BatteryBench {
    private static volatile long arrived;

    private BatteryBench() {
    }

    private static long[] changes(int events) throws InterruptedException {
        if (!BatteryInformation.initialize()) {
            throw new IllegalStateException("no battery events");
        }
        Thread waiter = new Thread(() -> {
            while (BatteryInformation.waitForBatteryInformationEvent() != null) {
                arrived = System.nanoTime();
            }
        });
        BatteryInformation.myThread = waiter;
        waiter.start();
        long[] times = new long[events];
        for (int i = 0; i < events; i++) {
            arrived = 0;
            long start = System.nanoTime();
            if (!PowerHardware.control(i % 2 == 0 ? "battery set 60" : "battery set 61")) {
                throw new IllegalStateException("the battery refused the change");
            }
            while (arrived == 0) {
                Thread.onSpinWait();
            }
            times[i] = arrived - start;
        }
        BatteryInformation.cleanup();
        waiter.join();
        return times;
    }

    public static void main(String[] args) throws Exception {
        int events = 200;
        for (int i = 0; i + 1 < args.length; i += 2) {
            if (args[i].equals("--events")) {
                events = Integer.parseInt(args[i + 1]);
            }
        }
        changes(20);
        // The hand-off with the rotation benchmark's pause before each event, so
        // its threads are asleep when the event comes, as the waiter is.
        final long gapNanos = java.util.concurrent.TimeUnit.MILLISECONDS.toNanos(2);
        OrientationBench.handoffs(20, gapNanos);
        long change = OrientationBench.median(changes(events));
        long handoff = OrientationBench.median(OrientationBench.handoffs(events, gapNanos));
        System.out.printf(Locale.ROOT, "%-28s %10d ns%n", "battery change to waiter", change);
        System.out.printf(Locale.ROOT, "%-28s %10d ns%n", "park hand-off (2 hops)", handoff);
        System.out.printf(Locale.ROOT, "%-28s %9.2fx%n", "ratio", (double) change / handoff);
    }
}
