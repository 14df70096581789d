package com.solvane.trigger;

/**
 * Receives the trigger events routed to one consumer. Events arrive on a
 * thread of the native library, one at a time per consumer; a listener that
 * blocks holds back that consumer's next events.
 */
public interface TriggerEventListener {
    /**
     * @param consumer the consumer the event was routed to
     * @param sourceId the trigger source that fired
     * @param state    the trigger state the driver reported
     *                 ({@link TriggerControl#STATE_PRESSED} or {@link TriggerControl#STATE_RELEASED}
     *                 for sources that report presses and releases)
     */
    void onTriggerEvent(String consumer, int sourceId, int state);
}
