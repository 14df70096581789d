package com.solvane.keyboard;

/** Receives the keyboard's broadcasts; called on the listening thread. */
public interface KeyboardEventListener {
    /** A modifier key changed state (0 off, 1 one-shot, 2 locked). */
    void modifierKeyChanged(int modifierId, int state);

    /** The keyboard proposes a letter while composing one. */
    void letterProposed(int letter);

    /** The letter being composed is complete. */
    void letterCompleted();
}
