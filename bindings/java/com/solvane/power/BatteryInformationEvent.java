package com.solvane.power;

/**
 * The batteries' or the AC line's state changed. The natives set the fields
 * after construction; -1 marks a value the battery cannot report, and the
 * statuses are those of {@link BatteryInformation}.
 */
public final class BatteryInformationEvent {
    private final String source;
    int acLineStatus;
    int batteryStatus;
    int batteryPercentCapacity;
    int batteryLifeTime;
    int batteryFullLifeTime;
    int backupBatteryLifeTime;
    int backupBatteryFullLifeTime;
    int backupBatteryStatus;
    int backupBatteryPercentCapacity;

    public BatteryInformationEvent(String source) {
        this.source = source;
    }

    public String getSource() {
        return source;
    }

    /** 0 offline, 1 online, 2 backup power, 255 unknown. */
    public int getAcLineStatus() {
        return acLineStatus;
    }

    public int getBatteryStatus() {
        return batteryStatus;
    }

    public int getBatteryPercentCapacity() {
        return batteryPercentCapacity;
    }

    public int getBatteryLifeTime() {
        return batteryLifeTime;
    }

    public int getBatteryFullLifeTime() {
        return batteryFullLifeTime;
    }

    public int getBackupBatteryLifeTime() {
        return backupBatteryLifeTime;
    }

    public int getBackupBatteryFullLifeTime() {
        return backupBatteryFullLifeTime;
    }

    public int getBackupBatteryStatus() {
        return backupBatteryStatus;
    }

    public int getBackupBatteryPercentCapacity() {
        return backupBatteryPercentCapacity;
    }

    @Override
    public String toString() {
        return source + ": AC " + acLineStatus + ", main " + batteryPercentCapacity + "% (status " + batteryStatus
                + "), backup " + backupBatteryPercentCapacity + "% (status " + backupBatteryStatus + ")";
    }
}
