package com.solvane.bench;

import com.solvane.keyboard.Keyboard;
import com.solvane.ras.RasDialParams;
import com.solvane.ras.RasEntryProperties;
import com.solvane.ras.RasNativeImpl;
import com.solvane.keyboard.KeyboardEventListener;
import com.solvane.scanner.BarcodeScannedEvent;
import com.solvane.scanner.Scanner;
import com.solvane.scanner.ScannerEvent;
import com.solvane.scanner.ScannerEventListener;
import com.solvane.test.Hardware;
import com.solvane.test.KeyboardHardware;
import com.solvane.test.ScannerHardware;
import com.solvane.test.WindowHardware;
import com.solvane.trigger.TriggerControl;
import com.solvane.trigger.TriggerEventListener;
import com.solvane.trigger.TriggerException;
import com.solvane.util.nativeWindows.NativeWindowImpl;
import java.io.File;
import java.io.IOException;
import java.lang.management.ManagementFactory;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;
import java.util.Collections;
import java.util.HashMap;
import java.util.IdentityHashMap;
import java.util.Locale;
import java.util.Map;
import java.util.Set;
import java.util.TreeMap;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.locks.LockSupport;

/**
 * Event delivery to Java listeners on the emulated terminal, in one virtual
 * machine: a bar code from the control interface to a ScannerEventListener,
 * a trigger press from the control interface to a TriggerEventListener, an
 * emulated Orange key to the modifier callback Keyboard's static method hands
 * on, and plain Java hand-offs over the same number of thread hops; then the CPU time
 * the process spends over a second with the scanner initialised and a trigger
 * consumer registered but nothing happening, against a second of the same
 * virtual machine with neither.
 *
 * Thread hops of each path (a hop is one wake-up of a waiting thread):
 *   scanner: injector -> driver delivery thread -> event window thread
 *            (attached to the virtual machine for its life) -> listener: 2 hops
 *   trigger: injector -> consumer worker (attached for its life) -> listener: 1 hop
 *   keyboard: injector (the key's press posts the keyboard's broadcast) -> the
 *            library's listening window thread (attached for its life) ->
 *            Keyboard.sendModifierKeyEvent -> listener: 1 hop
 *   native window: injector (posts) -> the window's thread (attaches for each
 *            message) -> onNativeWindowEvent -> the object's onMessage: 1 hop
 *   dial: injector (RasNativeImpl.dial) -> the dial-up service's dialling
 *            thread (made for the dial) -> the window's thread -> onMessage: 2 hops
 *   baseline: main -> parked thread [-> parked thread]: 1 and 2 hops
 *
 * Latencies are one way and on one clock (System.nanoTime): taken on the
 * injecting thread just before the control call, and in the listener as it
 * is entered. One event is in flight at a time; waiting for the listener to
 * report back is not counted.
 *
 * Usage: DeliveryBench [--events N] [--warmup N] [--gap-us N] [--idle-ms N]
 * (gap: a pause between events, so that every thread in the path is asleep
 * when the next one comes, as with a person at the trigger).
 */
public final class DeliveryBench {
    private static final int EAN13 = 11;
    private static final int SCAN_SOURCE = 0x1;
    private static final String CONSUMER = "JavaDeliveryBench";
    private static final long LOST_MS = 5000;
    private static final String UNNAMED = "java";

    private static int events = 2000;
    private static int warmup = 500;
    private static long gapNanos = 0;
    private static long idleMillis = 1000;

    private DeliveryBench() {
    }

    /** What a listener saw: when, and enough to tell the event from another. */
    private record Arrival(long at, String what, Thread thread) {
    }

    /** One timed event: injects it and returns the time it was injected at. */
    private interface Injector {
        long inject(int index) throws Exception;
    }

    /** Untimed work after an event arrived (a press's release), before the next. */
    private interface Settler {
        void settle(int index) throws Exception;
    }

    private static final class Failure extends Exception {
        private static final long serialVersionUID = 1L;

        Failure(String message) {
            super(message);
        }
    }

    // --- measurement --------------------------------------------------------

    /** Latencies in nanoseconds of `events` timed events after `warmup` untimed ones. */
    private static long[] measure(String name, BlockingQueue<Arrival> arrivals, Injector injector,
            java.util.function.IntFunction<String> expected, Settler settler, Set<Thread> threads) throws Exception {
        long[] samples = new long[events];
        for (int i = -warmup; i < events; i++) {
            int index = i + warmup;
            long start = injector.inject(index);
            Arrival arrival = arrivals.poll(LOST_MS, TimeUnit.MILLISECONDS);
            if (arrival == null) {
                throw new Failure(name + ": event " + index + " lost");
            }
            if (!arrival.what().equals(expected.apply(index))) {
                throw new Failure(name + ": event " + index + " arrived as \"" + arrival.what() + "\", expected \""
                        + expected.apply(index) + "\"");
            }
            if (i >= 0) {
                samples[i] = arrival.at() - start;
                if (threads != null) {
                    threads.add(arrival.thread());
                }
            }
            if (settler != null) {
                settler.settle(index);
            }
            if (gapNanos > 0) {
                LockSupport.parkNanos(gapNanos);
            }
        }
        if (!arrivals.isEmpty()) {
            throw new Failure(name + ": " + arrivals.size() + " events more than were injected");
        }
        return samples;
    }

    private static void report(String name, int hops, long[] samples) {
        long[] sorted = samples.clone();
        Arrays.sort(sorted);
        int n = sorted.length;
        long p99 = sorted[Math.max(0, (int) Math.ceil(n * 0.99) - 1)];
        double mean = Arrays.stream(sorted).average().orElse(0);
        System.out.printf(Locale.ROOT, "%-40s %4d %10.1f %10.1f %10.1f %10.1f %10.1f%n", name, hops,
                us(sorted[n / 2]), us(p99), us(sorted[0]), us(sorted[n - 1]), mean / 1000.0);
    }

    private static double us(long nanos) {
        return nanos / 1000.0;
    }

    // --- scanner: control interface -> ScannerEventListener ------------------

    private static final class BarcodeListener implements ScannerEventListener {
        final BlockingQueue<Arrival> arrivals = new LinkedBlockingQueue<>();

        @Override
        public void onScannerEvent(ScannerEvent event) {
            long at = System.nanoTime();
            if (event instanceof BarcodeScannedEvent scanned) {
                arrivals.add(new Arrival(at, scanned.getBarcode().getBarcode(), Thread.currentThread()));
            }
        }
    }

    private static String ean(int index) {
        return String.format(Locale.ROOT, "%013d", index);
    }

    private static long[] scannerToListener(Set<Thread> threads) throws Exception {
        BarcodeListener listener = new BarcodeListener();
        Scanner.addScannerEventListener(listener);
        try {
            if (!Scanner.initialize()) {
                throw new Failure("scanner: initialize failed");
            }
            return measure("scanner", listener.arrivals, index -> {
                String data = ean(index);
                long start = System.nanoTime();
                int status = ScannerHardware.scan(EAN13, data);
                if (status != ScannerHardware.QUEUED) {
                    throw new Failure("scanner: the engine refused bar code " + index + " (status " + status + ")");
                }
                return start;
            }, DeliveryBench::ean, null, threads);
        } finally {
            Scanner.removeScannerEventListener(listener);
            Scanner.cleanup();
        }
    }

    // --- trigger: control interface -> TriggerEventListener ------------------

    private static final class TriggerArrivals implements TriggerEventListener {
        final BlockingQueue<Arrival> arrivals = new LinkedBlockingQueue<>();

        @Override
        public void onTriggerEvent(String consumer, int sourceId, int state) {
            long at = System.nanoTime();
            arrivals.add(new Arrival(at, sourceId + ":" + state, Thread.currentThread()));
        }
    }

    /** A consumer of the process-wide control, mapped to the scan button, taken down on close. */
    private static final class Consumer implements AutoCloseable {
        final TriggerControl control = new TriggerControl();
        final TriggerArrivals listener = new TriggerArrivals();
        private boolean registered;
        private boolean mapped;
        private boolean listening;

        Consumer() throws TriggerException {
            control.initialize();
            try {
                control.registerConsumer(CONSUMER);
                registered = true;
                control.addMapping(SCAN_SOURCE, CONSUMER, 0);
                mapped = true;
                control.registerForEvents(CONSUMER, listener);
                listening = true;
            } catch (TriggerException | RuntimeException e) {
                close();
                throw e;
            }
        }

        @Override
        public void close() {
            try {
                if (listening) {
                    control.unregisterForEvents(CONSUMER);
                }
                if (mapped) {
                    control.removeMapping(SCAN_SOURCE, CONSUMER);
                }
                if (registered) {
                    control.deregisterConsumer(CONSUMER);
                }
            } catch (TriggerException e) {
                System.err.println("trigger: cleanup: " + e.getMessage());
            } finally {
                control.dispose();
            }
        }
    }

    private static long[] triggerToListener(Set<Thread> threads) throws Exception {
        String press = SCAN_SOURCE + ":" + TriggerControl.STATE_PRESSED;
        String release = SCAN_SOURCE + ":" + TriggerControl.STATE_RELEASED;
        try (Consumer consumer = new Consumer()) {
            // Only presses are timed; each is followed by its release, which
            // is waited for untimed so that the next press finds the path idle.
            return measure("trigger", consumer.listener.arrivals, index -> {
                long start = System.nanoTime();
                if (!Hardware.press(SCAN_SOURCE)) {
                    throw new Failure("trigger: press refused");
                }
                return start;
            }, index -> press, index -> {
                if (!Hardware.release(SCAN_SOURCE)) {
                    throw new Failure("trigger: release refused");
                }
                Arrival released = consumer.listener.arrivals.poll(LOST_MS, TimeUnit.MILLISECONDS);
                if (released == null || !released.what().equals(release)) {
                    throw new Failure("trigger: release " + index + " lost or wrong: " + released);
                }
            }, threads);
        }
    }

    // --- native window: posted message, dial event -> onMessage ---------------

    private static final int WM_USER = 0x0400;
    private static final String DIAL_ENTRY = "JavaBench";

    private static final class BenchWindow extends NativeWindowImpl {
        final BlockingQueue<Arrival> arrivals = new LinkedBlockingQueue<>();

        BenchWindow() {
            super("DeliveryBench");
        }

        @Override
        protected boolean onMessage(int message, int wParam, long lParam) {
            long at = System.nanoTime();
            if (message == WM_USER) {
                arrivals.add(new Arrival(at, "user " + wParam, Thread.currentThread()));
                return true;
            }
            if (message == RasNativeImpl.WM_RASDIALEVENT) {
                arrivals.add(new Arrival(at, "dial " + wParam + ":" + lParam, Thread.currentThread()));
                return true;
            }
            return false;
        }
    }

    private static long[] postToWindow(BenchWindow window, Set<Thread> threads) throws Exception {
        return measure("window", window.arrivals, index -> {
            long start = System.nanoTime();
            if (!WindowHardware.post(window.getNativeWindowHandle(), WM_USER, index, 0)) {
                throw new Failure("window: post refused");
            }
            return start;
        }, index -> "user " + index, null, threads);
    }

    private static long[] dialToWindow(BenchWindow window) throws Exception {
        RasEntryProperties entry = new RasEntryProperties();
        entry.localPhoneNumber = "5551234";
        RasNativeImpl.addEntry(DIAL_ENTRY, entry);
        RasDialParams params = new RasDialParams(DIAL_ENTRY, "bench", "", "");
        String connected = "dial " + RasNativeImpl.RASCS_CONNECTED + ":0";
        try {
            // Only the first state (the port opening) is timed; the rest of
            // the dial and its hang-up are waited for untimed.
            return measure("dial", window.arrivals, index -> {
                long start = System.nanoTime();
                int result = RasNativeImpl.dial(params, window);
                if (result != 0) {
                    throw new Failure("dial: result " + result);
                }
                return start;
            }, index -> "dial 0:0", index -> {
                while (true) {
                    Arrival next = window.arrivals.poll(LOST_MS, TimeUnit.MILLISECONDS);
                    if (next == null) {
                        throw new Failure("dial " + index + ": never connected");
                    }
                    if (next.what().equals(connected)) {
                        break;
                    }
                }
                RasNativeImpl.hangUp(DIAL_ENTRY);
            }, null);
        } finally {
            RasNativeImpl.removeEntry(DIAL_ENTRY);
        }
    }

    // --- keyboard: emulated modifier key -> Keyboard's static callback -------

    private static final class ModifierArrivals implements KeyboardEventListener {
        final BlockingQueue<Arrival> arrivals = new LinkedBlockingQueue<>();

        @Override
        public void modifierKeyChanged(int modifierId, int state) {
            long at = System.nanoTime();
            arrivals.add(new Arrival(at, modifierId + ":" + state, Thread.currentThread()));
        }

        @Override
        public void letterProposed(int letter) {
            arrivals.add(new Arrival(System.nanoTime(), "letter " + letter, Thread.currentThread()));
        }

        @Override
        public void letterCompleted() {
            arrivals.add(new Arrival(System.nanoTime(), "letter completed", Thread.currentThread()));
        }
    }

    private static final int CYCLE_ONE_SHOT_LOCK_OFF = 0;

    private static long[] modifierToListener(Set<Thread> threads) throws Exception {
        // Each tap of Orange steps it off -> one-shot -> locked -> off: one
        // broadcast per tap, made at the press.
        int cycle = Keyboard.getModifierKeyCycle(Keyboard.MODIFIER_ORANGE);
        Keyboard.setModifierKeyCycle(Keyboard.MODIFIER_ORANGE, CYCLE_ONE_SHOT_LOCK_OFF);
        int first = Keyboard.getModifierKeyState(Keyboard.MODIFIER_ORANGE);
        ModifierArrivals listener = new ModifierArrivals();
        Keyboard.setListener(listener);
        try {
            return measure("keyboard", listener.arrivals, index -> {
                long start = System.nanoTime();
                if (!KeyboardHardware.tap("Orange")) {
                    throw new Failure("keyboard: the Orange key was refused");
                }
                return start;
            }, index -> Keyboard.MODIFIER_ORANGE + ":" + (first + index + 1) % 3, null, threads);
        } finally {
            Keyboard.setListener(null);
            Keyboard.setModifierKeyCycle(Keyboard.MODIFIER_ORANGE, cycle);
        }
    }

    // --- baseline: plain Java hand-offs to parked threads --------------------

    private static long[] javaHandoff(int hops) throws Exception {
        BlockingQueue<Arrival> arrivals = new LinkedBlockingQueue<>();
        // The last hop stamps its arrival; the hand-off carries the index.
        Hop last = new Hop("baseline-hop-" + hops, index -> arrivals.add(
                new Arrival(System.nanoTime(), Long.toString(index), Thread.currentThread())));
        Hop first = last;
        Hop middle = null;
        if (hops == 2) {
            middle = new Hop("baseline-hop-1", last::hand);
            first = middle;
        } else if (hops != 1) {
            last.shutDown();
            throw new IllegalArgumentException("hops: " + hops);
        }
        Hop entry = first;
        try {
            return measure("baseline " + hops, arrivals, index -> {
                long start = System.nanoTime();
                entry.hand(index);
                return start;
            }, Integer::toString, null, null);
        } finally {
            if (middle != null) {
                middle.shutDown();
            }
            last.shutDown();
        }
    }

    // --- idle CPU -------------------------------------------------------------

    private static long processCpuNanos() {
        return ((com.sun.management.OperatingSystemMXBean) ManagementFactory.getOperatingSystemMXBean())
                .getProcessCpuTime();
    }

    /** Per thread of the process (native ones too): time on a CPU in ns and times scheduled in. */
    private static Map<String, long[]> schedstat() {
        Map<String, long[]> threads = new HashMap<>();
        File[] tasks = new File("/proc/self/task").listFiles();
        if (tasks == null) {
            return threads;
        }
        for (File task : tasks) {
            try {
                String[] fields = Files.readString(new File(task, "schedstat").toPath()).trim().split("\\s+");
                String name = Files.readString(new File(task, "comm").toPath()).trim();
                threads.put(task.getName() + " " + name,
                        new long[] {Long.parseLong(fields[0]), Long.parseLong(fields[2])});
            } catch (IOException | RuntimeException e) {
                // the thread ended between listing and reading
            }
        }
        return threads;
    }

    /** The calling thread's entry in /proc/self/task, as schedstat() names it. */
    private static String selfTask() {
        try {
            Path self = Files.readSymbolicLink(Path.of("/proc/thread-self"));
            String tid = self.getFileName().toString();
            return tid + " " + Files.readString(Path.of("/proc/thread-self/comm")).trim();
        } catch (IOException | RuntimeException e) {
            return "";
        }
    }

    /**
     * What the process spent over one idle window, the measuring thread left
     * out (its reading of /proc is the only work it does): every thread's
     * time on a CPU and times scheduled in, whether it ran or not.
     */
    private record Idle(long cpuNanos, long runNanos, long runs, Map<String, long[]> threads) {
    }

    /** Process CPU over `idleMillis` of this thread asleep. */
    private static Idle idleCpu() throws InterruptedException {
        Thread.sleep(1000);  // let the last work (compilation, collection) settle
        String self = selfTask();
        Map<String, long[]> before = schedstat();
        long cpuBefore = processCpuNanos();
        Thread.sleep(idleMillis);
        long cpu = processCpuNanos() - cpuBefore;
        Map<String, long[]> after = schedstat();
        long runNanos = 0;
        long runs = 0;
        Map<String, long[]> threads = new TreeMap<>();
        for (Map.Entry<String, long[]> thread : after.entrySet()) {
            if (thread.getKey().equals(self)) {
                continue;
            }
            long[] was = before.getOrDefault(thread.getKey(), new long[2]);
            long ran = thread.getValue()[0] - was[0];
            long times = thread.getValue()[1] - was[1];
            runNanos += ran;
            runs += times;
            threads.put(thread.getKey(), new long[] {ran, times});
        }
        return new Idle(cpu, runNanos, runs, threads);
    }

    private static void reportIdle(String name, Idle idle) {
        System.out.printf(Locale.ROOT, "%-52s %8.3f ms %8.3f ms %6d%n", name, idle.cpuNanos() / 1e6,
                idle.runNanos() / 1e6, idle.runs());
        int unnamed = 0;
        long unnamedRuns = 0;
        long unnamedNanos = 0;
        for (Map.Entry<String, long[]> thread : idle.threads().entrySet()) {
            // Threads the virtual machine did not name carry the launcher's
            // name: the launcher's first thread and every native one (host,
            // emulator, library).
            if (thread.getKey().endsWith(" " + UNNAMED)) {
                unnamed++;
                unnamedRuns += thread.getValue()[1];
                unnamedNanos += thread.getValue()[0];
            }
            if (thread.getValue()[1] > 0) {
                System.out.printf(Locale.ROOT, "    %-24s %4d runs %10.1f us%n", thread.getKey(), thread.getValue()[1],
                        thread.getValue()[0] / 1000.0);
            }
        }
        System.out.printf(Locale.ROOT, "    native and launcher threads: %d, %d runs, %.1f us%n", unnamed, unnamedRuns,
                unnamedNanos / 1000.0);
    }

    // --- main -----------------------------------------------------------------

    private static void parseArguments(String[] args) {
        for (int i = 0; i < args.length; i++) {
            String value = i + 1 < args.length ? args[i + 1] : null;
            if (value == null) {
                throw new IllegalArgumentException("no value for " + args[i]);
            }
            switch (args[i]) {
                case "--events" -> events = Integer.parseInt(value);
                case "--warmup" -> warmup = Integer.parseInt(value);
                case "--gap-us" -> gapNanos = TimeUnit.MICROSECONDS.toNanos(Long.parseLong(value));
                case "--idle-ms" -> idleMillis = Long.parseLong(value);
                default -> throw new IllegalArgumentException("unknown argument " + args[i]);
            }
            i++;
        }
        if (events < 1 || warmup < 0 || gapNanos < 0 || idleMillis < 1) {
            throw new IllegalArgumentException("events >= 1, warmup >= 0, gap >= 0, idle >= 1");
        }
    }

    public static void main(String[] args) throws Exception {
        try {
            parseArguments(args);
        } catch (IllegalArgumentException e) {
            System.err.println("DeliveryBench: " + e.getMessage());
            System.err.println("usage: DeliveryBench [--events N] [--warmup N] [--gap-us N] [--idle-ms N]");
            System.exit(2);
        }
        if (!ScannerHardware.present() || !Hardware.present() || !KeyboardHardware.present()) {
            System.err.println("DeliveryBench: the emulated terminal has no scanner, trigger or keyboard hardware"
                    + " (is VSL_TERMINAL a terminal folder?)");
            System.exit(1);
        }
        System.out.printf(Locale.ROOT, "java %s (%s), %d processors; %d events after %d warm-up, gap %d us%n",
                System.getProperty("java.version"), System.getProperty("java.vm.name"),
                Runtime.getRuntime().availableProcessors(), events, warmup, gapNanos / 1000);
        System.out.println();

        Set<Thread> scannerThreads = Collections.newSetFromMap(new IdentityHashMap<>());
        Set<Thread> triggerThreads = Collections.newSetFromMap(new IdentityHashMap<>());
        Set<Thread> keyboardThreads = Collections.newSetFromMap(new IdentityHashMap<>());
        long[] scanner = scannerToListener(scannerThreads);
        long[] trigger = triggerToListener(triggerThreads);
        long[] modifier = modifierToListener(keyboardThreads);
        Set<Thread> windowThreads = Collections.newSetFromMap(new IdentityHashMap<>());
        BenchWindow window = new BenchWindow();
        long[] posted;
        long[] dialled;
        try {
            posted = postToWindow(window, windowThreads);
            dialled = dialToWindow(window);
        } finally {
            window.dispose();
        }
        long[] oneHop = javaHandoff(1);
        long[] twoHops = javaHandoff(2);

        System.out.printf(Locale.ROOT, "%-40s %4s %10s %10s %10s %10s %10s%n", "latency (us)", "hops", "median",
                "p99", "min", "max", "mean");
        report("bar code -> ScannerEventListener", 2, scanner);
        report("java hand-off, 2 hops", 2, twoHops);
        report("trigger press -> TriggerEventListener", 1, trigger);
        report("Orange key -> Keyboard modifier callback", 1, modifier);
        report("posted message -> onNativeWindowEvent", 1, posted);
        report("dial -> first dial event in its window", 2, dialled);
        report("java hand-off, 1 hop", 1, oneHop);
        System.out.printf(Locale.ROOT,
                "listener threads seen: scanner %d, trigger %d, keyboard %d (of %d timed events)%n",
                scannerThreads.size(), triggerThreads.size(), keyboardThreads.size(), events);
        scannerThreads.clear();
        triggerThreads.clear();
        keyboardThreads.clear();
        System.out.println();

        // Idle: the same virtual machine, warmed up, with and without the
        // scanner's event thread and a trigger consumer's worker waiting.
        idleCpu();  // once untimed: the measuring code itself compiled and loaded
        Idle bare = idleCpu();
        Idle withListeners;
        BarcodeListener listener = new BarcodeListener();
        Scanner.addScannerEventListener(listener);
        try (Consumer consumer = new Consumer()) {
            if (!Scanner.initialize()) {
                throw new Failure("scanner: initialize failed");
            }
            withListeners = idleCpu();
            if (!listener.arrivals.isEmpty() || !consumer.listener.arrivals.isEmpty()) {
                throw new Failure("idle: events arrived while nothing happened");
            }
        } finally {
            Scanner.removeScannerEventListener(listener);
            Scanner.cleanup();
        }
        System.out.printf(Locale.ROOT, "idle process CPU over %d ms: getProcessCpuTime (clock-tick resolution),"
                + " then the threads' schedstat sums (ns resolution, native threads included)%n", idleMillis);
        System.out.printf(Locale.ROOT, "%-52s %11s %11s %6s%n", "", "cpu time", "on cpu", "runs");
        Idle bareAgain = idleCpu();
        reportIdle("idle JVM (main thread asleep)", bare);
        reportIdle("scanner initialized + trigger consumer registered", withListeners);
        reportIdle("idle JVM again, both taken down", bareAgain);
        BenchWindow[] open = new BenchWindow[4];
        Idle withWindows;
        try {
            for (int i = 0; i < open.length; i++) {
                open[i] = new BenchWindow();
            }
            Thread.sleep(1100);  // past the windows' first-message pause
            withWindows = idleCpu();
        } finally {
            for (BenchWindow w : open) {
                if (w != null) {
                    w.dispose();
                }
            }
        }
        reportIdle("4 native windows open, no dial", withWindows);
        // The threads the scanner and the trigger consumer added, by what
        // they did while nothing happened.
        System.out.println("threads present only with the scanner and the consumer (runs over the window):");
        for (Map.Entry<String, long[]> thread : withListeners.threads().entrySet()) {
            if (!bare.threads().containsKey(thread.getKey()) && !bareAgain.threads().containsKey(thread.getKey())) {
                System.out.printf(Locale.ROOT, "    %-24s %4d runs %10.1f us%n", thread.getKey(), thread.getValue()[1],
                        thread.getValue()[0] / 1000.0);
            }
        }
    }
}
