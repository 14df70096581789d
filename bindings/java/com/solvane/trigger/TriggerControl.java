package com.solvane.trigger;

import java.util.Map;
import java.util.Vector;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Takes part in trigger routing: registers named consumers with the trigger
 * driver, maps trigger sources to them, names sources, tunes double-click
 * times, publishes trigger events and receives the events routed to a
 * consumer.
 *
 * <p>Every object shares one process-wide connection to the driver, counted
 * by the objects that exist: create an object, call {@link #initialize()},
 * and call {@link #dispose()} once when done. The last dispose closes the
 * connection and stops every event delivery.
 */
public class TriggerControl {
    static {
        System.loadLibrary("VslSdkCommon");
    }

    /** {@link #addMapping} flag: succeed without a change when the mapping exists. */
    public static final int MAPPING_IF_ABSENT = 0x100;
    /** {@link #addMapping} flag: a temporary mapping. */
    public static final int MAPPING_TEMPORARY = 0x200;

    /** {@link #publishTriggerEvent} flag: a release. */
    public static final int PUBLISH_RELEASE = 0x1;
    /** {@link #publishTriggerEvent} flag: a press. */
    public static final int PUBLISH_PRESS = 0x2;

    /** Event state of a released trigger. */
    public static final int STATE_RELEASED = 0;
    /** Event state of a pressed trigger. */
    public static final int STATE_PRESSED = 1;

    private static final Map<String, TriggerEventListener> listeners = new ConcurrentHashMap<>();

    /** Counts this object in the process-wide trigger control state. */
    public TriggerControl() {
        createTriggerControl();
    }

    /**
     * Delivers events of the consumer to the listener, replacing any listener
     * the consumer had. The consumer must be registered and mapped for events
     * to arrive.
     */
    public void registerForEvents(String consumer, TriggerEventListener listener) throws TriggerException {
        if (listener == null) {
            throw new IllegalArgumentException("The listener cannot be null.");
        }
        if (consumer != null) {
            listeners.put(consumer, listener);
        }
        try {
            registerForEventsNative(consumer, true);
        } catch (RuntimeException | TriggerException | Error e) {
            if (consumer != null) {
                listeners.remove(consumer, listener);
            }
            throw e;
        }
    }

    /** Stops the delivery of the consumer's events. Safe to call from a listener. */
    public void unregisterForEvents(String consumer) throws TriggerException {
        registerForEventsNative(consumer, false);
        if (consumer != null) {
            listeners.remove(consumer);
        }
    }

    // Called by the native library on its own threads.
    private static void onTriggerEvent(String consumer, int sourceId, int state) {
        TriggerEventListener listener = consumer == null ? null : listeners.get(consumer);
        if (listener == null) {
            return;
        }
        try {
            listener.onTriggerEvent(consumer, sourceId, state);
        } catch (RuntimeException e) {
            // The native thread has nobody to hand this to; the next event
            // must still arrive.
            e.printStackTrace();
        }
    }

    private native void createTriggerControl();

    /** Opens the trigger driver; opening an open control again is harmless. */
    public native void initialize() throws TriggerException;

    /** Ends this object's use; the last one closes the driver and stops all delivery. */
    public native void dispose();

    public native void registerConsumer(String consumer) throws TriggerException;

    public native void deregisterConsumer(String consumer) throws TriggerException;

    /** Replaces the container's elements with the names of every registered consumer. */
    public native void getRegisteredConsumers(Vector<String> container) throws TriggerException;

    /** Replaces the container's elements with the names of the consumers mapped to the source. */
    public native void getAssociatedConsumers(int sourceId, Vector<String> container) throws TriggerException;

    public native void addMapping(int sourceId, String consumer, int flags) throws TriggerException;

    public native void removeMapping(int sourceId, String consumer) throws TriggerException;

    public native void removeAllMappings(int sourceId) throws TriggerException;

    /** Sets the double-click time of every source, in the driver's units. */
    public native void setDoubleClickTime(int time) throws TriggerException;

    /** Sets the double-click time of one source, in the driver's units. */
    public native void setDoubleClickTime(int sourceId, int time) throws TriggerException;

    public native int getDoubleClickTime(int sourceId) throws TriggerException;

    public native String getTriggerSourceFriendlyName(int sourceId) throws TriggerException;

    public native void setTriggerSourceFriendlyName(int sourceId, String name) throws TriggerException;

    public native void removeTriggerSourceFriendlyName(int sourceId) throws TriggerException;

    /** The first source, in the driver's order, whose friendly name is exactly the given one. */
    public native int getTriggerSourceId(String friendlyName) throws TriggerException;

    /** Publishes a press or a release ({@link #PUBLISH_PRESS} or {@link #PUBLISH_RELEASE}). */
    public native void publishTriggerEvent(int sourceId, int flags) throws TriggerException;

    private native void registerForEventsNative(String consumer, boolean register) throws TriggerException;
}
