package com.solvane.bench;

import java.util.concurrent.locks.LockSupport;
import java.util.function.LongConsumer;

/**
 * The benchmarks' baseline hop: a thread that parks until handed a value,
 * then passes it on. Chained, hops make a plain Java hand-off over as many
 * thread wake-ups as a path has.
 */
final class Hop {
    private static final long EMPTY = Long.MIN_VALUE;
    private volatile long slot = EMPTY;
    private volatile boolean stop;
    private final Thread thread;

    Hop(String name, LongConsumer next) {
        thread = new Thread(() -> {
            while (true) {
                long handed;
                while ((handed = slot) == EMPTY) {
                    if (stop) {
                        return;
                    }
                    LockSupport.park(this);
                }
                slot = EMPTY;
                next.accept(handed);
            }
        }, name);
        thread.setDaemon(true);
        thread.start();
    }

    void hand(long value) {
        slot = value;
        LockSupport.unpark(thread);
    }

    void shutDown() throws InterruptedException {
        stop = true;
        LockSupport.unpark(thread);
        thread.join();
    }
}
