package com.solvane.test;

import static org.junit.Assert.assertArrayEquals;
import static org.junit.Assert.assertEquals;
import static org.junit.Assert.assertFalse;
import static org.junit.Assert.assertNotNull;
import static org.junit.Assert.assertSame;
import static org.junit.Assert.assertTrue;
import static org.junit.Assert.fail;

import com.solvane.keyboard.Keyboard;
import com.solvane.keyboard.KeyboardEventListener;
import com.solvane.keyboard.KeyRemapper;
import com.solvane.keyboard.nochording.RemappingTable;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.After;
import org.junit.BeforeClass;
import org.junit.Test;

/** The keyboard natives on the built-in emulated terminal. */
public class KeyboardTest {
    private static final int SEND_CODE = 9;

    @BeforeClass
    public static void terminal() {
        assertTrue("the terminal has a keyboard", KeyboardHardware.present());
    }

    @After
    public void clean() {
        KeyRemapper.removeAll();
        Keyboard.setListener(null);
    }

    private static RemappingTable.TableEntry entry(int scan, int vk, int function) {
        return new RemappingTable.TableEntry(scan, new RemappingTable.Remapping(vk, function));
    }

    private static void expect(Class<? extends Throwable> type, Runnable r) {
        try {
            r.run();
        } catch (RuntimeException t) {
            assertTrue(t.getClass().getName() + ": " + t.getMessage(), type.isInstance(t));
            return;
        }
        fail("expected " + type.getName());
    }

    @Test
    public void tablesReadBackWhatWasWrittenAndTheKeyboardReloads() {
        int f1 = KeyboardHardware.scanCode("F1");
        long reloads = KeyboardHardware.reloads();
        RemappingTable.setKeyboardRemappings(RemappingTable.NORMAL,
                new RemappingTable.TableEntry[] {entry(f1, 0x75, SEND_CODE), entry(0x10, 0x41, 8)});
        RemappingTable.TableEntry[] read = RemappingTable.getKeyboardRemappings(RemappingTable.NORMAL);
        assertEquals(2, read.length);
        assertEquals(0x10, read[0].scanCode);
        assertEquals(0x41, read[0].remapping.virtualKey);
        assertEquals(8, read[0].remapping.function);
        assertEquals(f1, read[1].scanCode);
        // A replace notifies twice (its remove, then its add): the keyboard may
        // reload between them and see the table still empty.
        long deadline = System.nanoTime() + 10_000_000_000L;
        int data = KeyboardHardware.resolvedData(f1, 0, reloads + 1);
        while (data != 0x75 && System.nanoTime() < deadline) {
            data = KeyboardHardware.resolvedData(f1, 0, KeyboardHardware.reloads() + 1);
        }
        assertEquals(0x75, data);
        RemappingTable.addKeyboardRemappings(RemappingTable.BLUE, new RemappingTable.TableEntry[0]);
        RemappingTable.removeKeyboardRemapping(RemappingTable.NORMAL, 0x10);
        assertEquals(1, RemappingTable.getKeyboardRemappings(RemappingTable.NORMAL).length);
        RemappingTable.removeAllKeyboardRemappings(RemappingTable.NORMAL);
        assertEquals(0, RemappingTable.getKeyboardRemappings(RemappingTable.NORMAL).length);
    }

    @Test
    public void objectRemapsAreListedWithTheirModifiersAndRestored() {
        KeyRemapper mine = new KeyRemapper();
        mine.add(KeyRemapper.MODIFIER_ORANGE, 0x20, SEND_CODE, 0x70);
        mine.add(KeyRemapper.MODIFIER_NONE, 0x21, SEND_CODE, 0x71);
        KeyRemapper.KeyRemapping[] all = KeyRemapper.getAllKeyRemappings();
        assertEquals(2, all.length);
        assertEquals(0x21, all[0].scanCode);
        assertEquals(0, all[0].modifier);
        assertEquals(0x20, all[1].scanCode);
        assertEquals(KeyRemapper.MODIFIER_ORANGE, all[1].modifier);
        assertEquals(SEND_CODE, all[1].function);
        assertEquals(0x70, all[1].data);
        mine.restore();
        assertEquals(0, KeyRemapper.getAllKeyRemappings().length);
        mine.forget();
    }

    @Test
    public void everyRefusalIsAnException() {
        // Values that do not fit their field are refused, never cut to another key.
        expect(IllegalArgumentException.class, () -> KeyRemapper.addByTable(0, 0, 0x10010, 1, SEND_CODE));
        expect(IllegalArgumentException.class, () -> KeyRemapper.addByTable(0, 0, 0x10, 0x100, SEND_CODE));
        expect(IllegalArgumentException.class, () -> KeyRemapper.addByTable(0, 0, 0x10, 1, 0x10041));
        expect(IllegalArgumentException.class, () -> KeyRemapper.removeByTable(0, 0x10010));
        expect(RuntimeException.class, () -> KeyRemapper.addByTable(0, 0x70, 0x10, SEND_CODE, 1));
        expect(RuntimeException.class, () -> KeyRemapper.removeByTable(0, 0x12));
        expect(IllegalArgumentException.class, () -> RemappingTable.setKeyboardRemappings(0,
                new RemappingTable.TableEntry[] {entry(0x10, 0x10041, SEND_CODE)}));
        expect(IllegalArgumentException.class, () -> RemappingTable.setKeyboardRemappings(0, null));
        expect(IllegalArgumentException.class, () -> RemappingTable.addKeyboardRemappings(0,
                new RemappingTable.TableEntry[] {new RemappingTable.TableEntry(0x10, null)}));
        expect(RuntimeException.class, () -> RemappingTable.getKeyboardRemappings(7));
        expect(RuntimeException.class, () -> RemappingTable.removeKeyboardRemapping(0, 0x70000));
        expect(RuntimeException.class, () -> RemappingTable.removeAllKeyboardRemappings(3));
        expect(RuntimeException.class, () -> Keyboard.getModifierKeyState(0x70));
        expect(RuntimeException.class, () -> Keyboard.setModifierKeyCycle(0x70, 0));
    }

    @Test
    public void queriesAndCommands() {
        assertEquals(KeyboardHardware.scanCode("F1"), Keyboard.translateToScanCode(0x70));
        assertEquals(-1, Keyboard.translateToScanCode(0xE9));
        assertEquals(0x120, Keyboard.translateToTriggerID(0x20));
        assertEquals("VT6400 Numeric", Keyboard.getKeyboardType());
        Keyboard.setModifierKeyCycle(Keyboard.MODIFIER_BLUE, 1);
        assertEquals(1, Keyboard.getModifierKeyCycle(Keyboard.MODIFIER_BLUE));
        Keyboard.setModifierKeyCycle(Keyboard.MODIFIER_BLUE, 0);
        assertEquals(0, Keyboard.getModifierKeyState(Keyboard.MODIFIER_ORANGE));
        Keyboard.injectKeyboardCommand(2, 0, Keyboard.COMMAND_WAIT);  // Orange
        assertEquals(1, Keyboard.getModifierKeyState(Keyboard.MODIFIER_ORANGE));
        Keyboard.injectKeyboardCommand(2, 0, Keyboard.COMMAND_WAIT);
        Keyboard.injectKeyboardCommand(2, 0, Keyboard.COMMAND_WAIT);
        assertEquals(0, Keyboard.getModifierKeyState(Keyboard.MODIFIER_ORANGE));
    }

    @Test
    public void theHardwareKeyboardSwitchShowsInItsStatus() {
        final int present = 0x1;
        final int enabled = 0x2;
        assertEquals(present | enabled, Keyboard.getKeyboardStatus() & (present | enabled));
        Keyboard.setHardwareEnabled(false);
        assertEquals(present, Keyboard.getKeyboardStatus() & (present | enabled));
        Keyboard.setHardwareEnabled(true);
        assertEquals(enabled, Keyboard.getKeyboardStatus() & enabled);
    }

    @Test
    public void modifierAndLetterEventsReachTheListener() throws InterruptedException {
        LinkedBlockingQueue<String> events = new LinkedBlockingQueue<>();
        Keyboard.setListener(new KeyboardEventListener() {
            @Override
            public void modifierKeyChanged(int modifierId, int state) {
                events.add("mod " + modifierId + " " + state);
            }

            @Override
            public void letterProposed(int letter) {
                events.add("letter " + (char) letter);
            }

            @Override
            public void letterCompleted() {
                events.add("completed");
            }
        });
        Keyboard.keyboardWindowMessageStart();  // a second start changes nothing
        assertTrue(KeyboardHardware.tap("Alpha"));
        assertTrue(KeyboardHardware.tap("2"));
        assertTrue(KeyboardHardware.tap("Enter"));
        List<String> got = new ArrayList<>();
        for (int i = 0; i < 4; ++i) {
            String e = events.poll(5, TimeUnit.SECONDS);
            assertNotNull("event " + i + " after " + got, e);
            got.add(e);
        }
        assertArrayEquals(new String[] {"mod 106 1", "letter A", "completed", "mod 106 0"}, got.toArray());
        Keyboard.setListener(null);
        Keyboard.keyboardWindowMessageStop();  // a second stop changes nothing
    }

    /** The thread of every event; the listener stops itself at the completed letter when asked. */
    private static final class ThreadRecorder implements KeyboardEventListener {
        final LinkedBlockingQueue<Thread> threads = new LinkedBlockingQueue<>();
        private final boolean stopAtCompleted;

        ThreadRecorder(boolean stopAtCompleted) {
            this.stopAtCompleted = stopAtCompleted;
        }

        @Override
        public void modifierKeyChanged(int modifierId, int state) {
            threads.add(Thread.currentThread());
        }

        @Override
        public void letterProposed(int letter) {
            threads.add(Thread.currentThread());
        }

        @Override
        public void letterCompleted() {
            threads.add(Thread.currentThread());
            if (stopAtCompleted) {
                Keyboard.setListener(null);
            }
        }
    }

    @Test
    public void theListeningThreadJoinsTheVmOnceAndLeavesItWhenStopped() throws InterruptedException {
        for (boolean fromCallback : new boolean[] {false, true}) {
            String how = fromCallback ? "stopped from its callback: " : "stopped: ";
            ThreadRecorder recorder = new ThreadRecorder(fromCallback);
            Keyboard.setListener(recorder);
            assertTrue(KeyboardHardware.tap("Alpha"));
            assertTrue(KeyboardHardware.tap("2"));
            assertTrue(KeyboardHardware.tap("Enter"));
            // Alpha on, the letter proposed, the letter completed.
            Thread first = recorder.threads.poll(5, TimeUnit.SECONDS);
            assertNotNull(how + "no event", first);
            for (int i = 1; i < 3; ++i) {
                assertSame(how + "event " + i, first, recorder.threads.poll(5, TimeUnit.SECONDS));
            }
            assertTrue(how + "a daemon, so it never holds up the VM's exit", first.isDaemon());
            if (!fromCallback) {
                Keyboard.setListener(null);
            }
            first.join(5000);
            assertFalse(how + "the listening thread left the VM", first.isAlive());
        }
    }
}
