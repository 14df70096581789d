package com.solvane.keyboard;

/**
 * The terminal's keyboard: commands for its driver, modifier keys and their
 * cycles, scan codes, the keyboard type, the hardware keyboard's switch, and
 * the keyboard's broadcasts of modifier and letter changes.
 *
 * <p>Failures raise the exception their result code names.
 */
public final class Keyboard {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    public static final int MODIFIER_ORANGE = 0x71;
    public static final int MODIFIER_BLUE = 0x66;
    public static final int MODIFIER_SHIFT = 0x75;
    public static final int MODIFIER_ALPHA = 0x6A;
    public static final int MODIFIER_CONTROL = 0x64;

    /** {@link #injectKeyboardCommand} flag: wait until the driver has performed it. */
    public static final int COMMAND_WAIT = 0x1;

    private static volatile KeyboardEventListener listener;

    private Keyboard() {
    }

    /**
     * Delivers the keyboard's broadcasts to the listener (null stops them).
     */
    public static synchronized void setListener(KeyboardEventListener l) {
        listener = l;
        if (l != null) {
            keyboardWindowMessageStart();
        } else {
            keyboardWindowMessageStop();
        }
    }

    public static native void setHardwareEnabled(boolean enable);

    public static native int getKeyboardStatus();

    public static native int getModifierKeyState(int modifierId);

    public static native int translateToScanCode(int virtualKey);

    public static native int translateToTriggerID(int keyCode);

    public static native void setModifierKeyCycle(int modifierId, int cycle);

    public static native int getModifierKeyCycle(int modifierId);

    public static native void injectKeyboardCommand(int command, int parameter, int flags);

    public static native String getKeyboardType();

    public static native void keyboardWindowMessageStart();

    public static native void keyboardWindowMessageStop();

    // Called by the library on its listening thread.
    static void sendModifierKeyEvent(int modifierId, int state) {
        KeyboardEventListener l = listener;
        if (l != null) {
            l.modifierKeyChanged(modifierId, state);
        }
    }

    static void sendLetterKeyProposedEvent(int letter) {
        KeyboardEventListener l = listener;
        if (l != null) {
            l.letterProposed(letter);
        }
    }

    static void sendLetterKeyCompletedEvent() {
        KeyboardEventListener l = listener;
        if (l != null) {
            l.letterCompleted();
        }
    }
}
