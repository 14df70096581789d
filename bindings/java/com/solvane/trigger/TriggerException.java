package com.solvane.trigger;

/**
 * A trigger operation the driver refused. The code says why; the codes are
 * the constants below, and the message is the driver's refusal in words.
 */
public class TriggerException extends Exception {
    private static final long serialVersionUID = 1L;

    /** An error that fits no other code. */
    public static final int UNKNOWN_ERROR = 1;
    /** The flags of a published event are not exactly one of press or release. */
    public static final int INVALID_FLAGS = 4;
    /** The event could not be published. */
    public static final int PUBLISH_FAILED = 5;
    /** No trigger driver is running on this device. */
    public static final int DRIVER_NOT_RUNNING = 6;
    /** The consumer is registered already. */
    public static final int CONSUMER_ALREADY_REGISTERED = 7;
    /** The consumer is not registered. */
    public static final int CONSUMER_NOT_REGISTERED = 8;
    /** The mapping exists already. */
    public static final int MAPPING_EXISTS = 9;
    /** No such mapping. */
    public static final int MAPPING_NOT_FOUND = 10;
    /** An exclusive mapping of the source is in the way. */
    public static final int EXCLUSIVE_MAPPING_EXISTS = 11;
    /** The device's software does not support the operation. */
    public static final int NOT_SUPPORTED = 13;
    /** A parameter was refused. */
    public static final int INVALID_PARAMETER = 14;
    /** No source has that friendly name. */
    public static final int FRIENDLY_NAME_NOT_FOUND = 15;
    /** No such trigger source. */
    public static final int TRIGGER_ID_NOT_FOUND = 16;
    /** A temporary mapping of the source is in the way. */
    public static final int TEMPORARY_MAPPING_EXISTS = 17;

    private final int code;

    /** Raised by the native library with one of the codes above. */
    public TriggerException(int code, String message) {
        super(message);
        this.code = code;
    }

    /** The reason, one of the codes above. */
    public int getErrorCode() {
        return code;
    }

    @Override
    public String toString() {
        return getClass().getName() + " (" + code + "): " + getMessage();
    }
}
