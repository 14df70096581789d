// The JNI names of every native the Java classes declare, one list per
// class group; the export checks and the resolution test share them.
#pragma once

namespace vsltest {

// Holds exported symbol names as constant string arrays and nothing that runs. Each name is Java_,
// the package and class with underscores for dots, then the method, so renaming or moving a Java
// class changes its entries; a misspelt one still compiles. The arrays carry no count or end
// marker, so users must take the length from the array itself. Being inline, they can be included
// in several sources without duplicate definitions. The two setDoubleClickTime entries are
// overloads, which JNI tells apart by the argument signature after a double underscore: __I takes
// one int, __II two.
inline const char *const kTriggerControlNatives[] = {
    "Java_com_solvane_trigger_TriggerControl_createTriggerControl",
    "Java_com_solvane_trigger_TriggerControl_initialize",
    "Java_com_solvane_trigger_TriggerControl_dispose",
    "Java_com_solvane_trigger_TriggerControl_registerConsumer",
    "Java_com_solvane_trigger_TriggerControl_deregisterConsumer",
    "Java_com_solvane_trigger_TriggerControl_getRegisteredConsumers",
    "Java_com_solvane_trigger_TriggerControl_getAssociatedConsumers",
    "Java_com_solvane_trigger_TriggerControl_addMapping",
    "Java_com_solvane_trigger_TriggerControl_removeMapping",
    "Java_com_solvane_trigger_TriggerControl_removeAllMappings",
    "Java_com_solvane_trigger_TriggerControl_setDoubleClickTime__I",
    "Java_com_solvane_trigger_TriggerControl_setDoubleClickTime__II",
    "Java_com_solvane_trigger_TriggerControl_getDoubleClickTime",
    "Java_com_solvane_trigger_TriggerControl_getTriggerSourceFriendlyName",
    "Java_com_solvane_trigger_TriggerControl_setTriggerSourceFriendlyName",
    "Java_com_solvane_trigger_TriggerControl_removeTriggerSourceFriendlyName",
    "Java_com_solvane_trigger_TriggerControl_getTriggerSourceId",
    "Java_com_solvane_trigger_TriggerControl_publishTriggerEvent",
    "Java_com_solvane_trigger_TriggerControl_registerForEventsNative",
};

// Every native of com.solvane.scanner: Scanner, ImageCaptureDevice and PixeluneImager.
inline const char *const kScannerNatives[] = {
    "Java_com_solvane_scanner_ImageCaptureDevice_enumerateImageCaptureDevicesNative",
    "Java_com_solvane_scanner_PixeluneImager_captureImageNative",
    "Java_com_solvane_scanner_PixeluneImager_captureLastValidImageNative",
    "Java_com_solvane_scanner_PixeluneImager_constructorNative",
    "Java_com_solvane_scanner_PixeluneImager_defaultSettingsNative",
    "Java_com_solvane_scanner_PixeluneImager_disposeNative",
    "Java_com_solvane_scanner_PixeluneImager_getAutoExposureNative",
    "Java_com_solvane_scanner_PixeluneImager_getBrightnessNative",
    "Java_com_solvane_scanner_PixeluneImager_getContrastNative",
    "Java_com_solvane_scanner_PixeluneImager_getExposureTimeNative",
    "Java_com_solvane_scanner_PixeluneImager_getHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getImagerScanningStateNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumFileSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumSubSamplingFactorNative",
    "Java_com_solvane_scanner_PixeluneImager_getMaximumVerticalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMinimumHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getMinimumVerticalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_getPowerStateNative",
    "Java_com_solvane_scanner_PixeluneImager_getSubSamplingFactorNative",
    "Java_com_solvane_scanner_PixeluneImager_getVerticalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_setAutoExposureNative",
    "Java_com_solvane_scanner_PixeluneImager_setBrightnessNative",
    "Java_com_solvane_scanner_PixeluneImager_setContrastNative",
    "Java_com_solvane_scanner_PixeluneImager_setExposureTimeNative",
    "Java_com_solvane_scanner_PixeluneImager_setHorizontalImageSizeNative",
    "Java_com_solvane_scanner_PixeluneImager_setImagerScanningStateNative",
    "Java_com_solvane_scanner_PixeluneImager_setPowerStateNative",
    "Java_com_solvane_scanner_PixeluneImager_setSubSamplingFactorNative",
    "Java_com_solvane_scanner_PixeluneImager_setTriggerEventCaptureStateNative",
    "Java_com_solvane_scanner_PixeluneImager_setVerticalImageSizeNative",
    "Java_com_solvane_scanner_Scanner_applySettingChanges",
    "Java_com_solvane_scanner_Scanner_cleanup",
    "Java_com_solvane_scanner_Scanner_enumerateScannerSettings",
    "Java_com_solvane_scanner_Scanner_getExternalScannerType",
    "Java_com_solvane_scanner_Scanner_getIntegerSetting",
    "Java_com_solvane_scanner_Scanner_getInternalScannerType",
    "Java_com_solvane_scanner_Scanner_initialize",
    "Java_com_solvane_scanner_Scanner_isScannerEnabled",
    "Java_com_solvane_scanner_Scanner_isScannerPresent",
    "Java_com_solvane_scanner_Scanner_isSupported",
    "Java_com_solvane_scanner_Scanner_scan",
    "Java_com_solvane_scanner_Scanner_setIntegerSetting",
    "Java_com_solvane_scanner_Scanner_setScannerEnabled",
};

// Every native of com.solvane.keyboard: Keyboard, KeyRemapper and nochording.RemappingTable.
inline const char *const kKeyboardNatives[] = {
    "Java_com_solvane_keyboard_KeyRemapper_addByTable",
    "Java_com_solvane_keyboard_KeyRemapper_getAllKeyRemappings",
    "Java_com_solvane_keyboard_KeyRemapper_getObjectIndex",
    "Java_com_solvane_keyboard_KeyRemapper_removeAll",
    "Java_com_solvane_keyboard_KeyRemapper_removeByTable",
    "Java_com_solvane_keyboard_KeyRemapper_removeObjectIndex",
    "Java_com_solvane_keyboard_KeyRemapper_restoreByIndex",
    "Java_com_solvane_keyboard_Keyboard_getKeyboardStatus",
    "Java_com_solvane_keyboard_Keyboard_getKeyboardType",
    "Java_com_solvane_keyboard_Keyboard_getModifierKeyCycle",
    "Java_com_solvane_keyboard_Keyboard_getModifierKeyState",
    "Java_com_solvane_keyboard_Keyboard_injectKeyboardCommand",
    "Java_com_solvane_keyboard_Keyboard_keyboardWindowMessageStart",
    "Java_com_solvane_keyboard_Keyboard_keyboardWindowMessageStop",
    "Java_com_solvane_keyboard_Keyboard_setHardwareEnabled",
    "Java_com_solvane_keyboard_Keyboard_setModifierKeyCycle",
    "Java_com_solvane_keyboard_Keyboard_translateToScanCode",
    "Java_com_solvane_keyboard_Keyboard_translateToTriggerID",
    "Java_com_solvane_keyboard_nochording_RemappingTable_addKeyboardRemappings",
    "Java_com_solvane_keyboard_nochording_RemappingTable_getKeyboardRemappings",
    "Java_com_solvane_keyboard_nochording_RemappingTable_removeAllKeyboardRemappings",
    "Java_com_solvane_keyboard_nochording_RemappingTable_removeKeyboardRemapping",
    "Java_com_solvane_keyboard_nochording_RemappingTable_setKeyboardRemappings",
};

// The WLAN natives: NetworkAdapter (16) and Configuration (11).
inline const char *const kWlanNatives[] = {
    "Java_com_solvane_wlan_Configuration_GetDefault",
    "Java_com_solvane_wlan_Configuration_GetWEPKeyLength",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidAuth",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidEAP",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidEncrypt",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidInfrastructure",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidPSK",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidSSID",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidUserName",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidUserPassword",
    "Java_com_solvane_wlan_Configuration_ThrowErrorOnInvalidWEPIndex",
    "Java_com_solvane_wlan_NetworkAdapter_ConfigGetAll",
    "Java_com_solvane_wlan_NetworkAdapter_ConfigRemove",
    "Java_com_solvane_wlan_NetworkAdapter_ConfigRemoveAll",
    "Java_com_solvane_wlan_NetworkAdapter_ConfigSave",
    "Java_com_solvane_wlan_NetworkAdapter_Connect",
    "Java_com_solvane_wlan_NetworkAdapter_GetAvailableNetworks",
    "Java_com_solvane_wlan_NetworkAdapter_GetBitRate",
    "Java_com_solvane_wlan_NetworkAdapter_GetConnectToAll",
    "Java_com_solvane_wlan_NetworkAdapter_GetCurrentConnection",
    "Java_com_solvane_wlan_NetworkAdapter_GetInterfaceName",
    "Java_com_solvane_wlan_NetworkAdapter_GetRadioMode",
    "Java_com_solvane_wlan_NetworkAdapter_GetTransmitPower",
    "Java_com_solvane_wlan_NetworkAdapter_SetBitRate",
    "Java_com_solvane_wlan_NetworkAdapter_SetConnectToAll",
    "Java_com_solvane_wlan_NetworkAdapter_SetRadioMode",
    "Java_com_solvane_wlan_NetworkAdapter_SetTransmitPower",
};

// com.solvane.system: Peripherals (docking, tether, the event pump, peripheral
// power, the network adapters), PeripheralDevice and Bluetooth.
inline const char *const kPeripheralsNatives[] = {
    "Java_com_solvane_system_Bluetooth_pairSerialProfileDevice",
    "Java_com_solvane_system_Bluetooth_pairSerialProfileScanner",
    "Java_com_solvane_system_Bluetooth_unpairSerialProfileDevice",
    "Java_com_solvane_system_PeripheralDevice_boolSetting",
    "Java_com_solvane_system_PeripheralDevice_setting",
    "Java_com_solvane_system_Peripherals_cleanup",
    "Java_com_solvane_system_Peripherals_enumerateAdapters",
    "Java_com_solvane_system_Peripherals_enumerateDeviceInterfaces",
    "Java_com_solvane_system_Peripherals_getAdapterProperties",
    "Java_com_solvane_system_Peripherals_getAdapterStatistics",
    "Java_com_solvane_system_Peripherals_getDockingStationType",
    "Java_com_solvane_system_Peripherals_getPowerState",
    "Java_com_solvane_system_Peripherals_getTetherPortDeviceType",
    "Java_com_solvane_system_Peripherals_initialize",
    "Java_com_solvane_system_Peripherals_isAdapterPresent",
    "Java_com_solvane_system_Peripherals_isDeviceInterfacePresent",
    "Java_com_solvane_system_Peripherals_isInDockingStation",
    "Java_com_solvane_system_Peripherals_isTetherPortConnected",
    "Java_com_solvane_system_Peripherals_isWirelessAdapter",
    "Java_com_solvane_system_Peripherals_setPowerState",
    "Java_com_solvane_system_Peripherals_waitForPeripheralsEvent",
};

// Every native of com.solvane.serial.
inline const char *const kSerialPortsNatives[] = {
    "Java_com_solvane_serial_SerialPorts_enumeratePorts",
    "Java_com_solvane_serial_SerialPorts_getPortDescription",
    "Java_com_solvane_serial_SerialPorts_getPortLocation",
    "Java_com_solvane_serial_SerialPorts_initialize",
    "Java_com_solvane_serial_SerialPorts_waitForSerialPortEvent",
};

// com.solvane.sound: Beeper and WaveSound.
inline const char *const kSoundNatives[] = {
    "Java_com_solvane_sound_Beeper_hasBeeper",
    "Java_com_solvane_sound_Beeper_playTone",
    "Java_com_solvane_sound_WaveSound_getVolume",
    "Java_com_solvane_sound_WaveSound_playRepeatingWave",
    "Java_com_solvane_sound_WaveSound_playWaveData",
    "Java_com_solvane_sound_WaveSound_playWaveFile",
    "Java_com_solvane_sound_WaveSound_playWaveSystem",
    "Java_com_solvane_sound_WaveSound_setVolume",
    "Java_com_solvane_sound_WaveSound_stopRepeatingWave",
    "Java_com_solvane_sound_WaveSound_stopWave",
};

// com.solvane.indicators.RealLED.
inline const char *const kLedNatives[] = {
    "Java_com_solvane_indicators_RealLED_deviceHasLEDs",
    "Java_com_solvane_indicators_RealLED_enumerateLEDs",
    "Java_com_solvane_indicators_RealLED_getAvailableColours",
    "Java_com_solvane_indicators_RealLED_getAvailableComponentColours",
    "Java_com_solvane_indicators_RealLED_getComponentCount",
    "Java_com_solvane_indicators_RealLED_getDefaultOffColour",
    "Java_com_solvane_indicators_RealLED_getDefaultOnColour",
    "Java_com_solvane_indicators_RealLED_releaseLEDOwnership",
    "Java_com_solvane_indicators_RealLED_setLED",
    "Java_com_solvane_indicators_RealLED_takeLEDOwnership",
};

// Security shares the package com.solvane.system with Peripherals and SystemInformation but has a
// list of its own, so a new native there belongs in the list of its class, not of its package. The
// ending Native on four of the names is part of the Java method name and not added by JNI:
// getSecurityLevelNative is declared under exactly that name. No method here is overloaded, so the
// short form without a signature is enough.
inline const char *const kSecurityNatives[] = {
    "Java_com_solvane_system_Security_deregisterNativeWindowForEvents",
    "Java_com_solvane_system_Security_getSecurityLevelNative",
    "Java_com_solvane_system_Security_registerNativeWindowForEvents",
    "Java_com_solvane_system_Security_setSecurityLevelNative",
    "Java_com_solvane_system_Security_showChangeDialogNative",
    "Java_com_solvane_system_Security_showConfigDialogNative",
};

// Every native of com.solvane.backlight and com.solvane.display:
// BacklightControl, DisplayInformation and Orientation.
inline const char *const kDisplayNatives[] = {
    "Java_com_solvane_backlight_BacklightControl_getBoolSetting",
    "Java_com_solvane_backlight_BacklightControl_getSetting",
    "Java_com_solvane_backlight_BacklightControl_getValidDisplayBacklightDimTimes",
    "Java_com_solvane_backlight_BacklightControl_getValidDisplayBacklightOnTimes",
    "Java_com_solvane_backlight_BacklightControl_getValidKeyboardBacklightOnTimes",
    "Java_com_solvane_backlight_BacklightControl_hasDisplayLightSensor",
    "Java_com_solvane_backlight_BacklightControl_hasKeyboardLightSensor",
    "Java_com_solvane_backlight_BacklightControl_isSupported",
    "Java_com_solvane_backlight_BacklightControl_setBoolSetting",
    "Java_com_solvane_backlight_BacklightControl_setSetting",
    "Java_com_solvane_display_DisplayInformation_getDisplayProperties",
    "Java_com_solvane_display_DisplayInformation_getMaximumDisplayColours",
    "Java_com_solvane_display_DisplayInformation_getTouchScreenEnabled",
    "Java_com_solvane_display_DisplayInformation_getTouchScreenInstalled",
    "Java_com_solvane_display_DisplayInformation_isColourDisplay",
    "Java_com_solvane_display_DisplayInformation_isTouchScreen",
    "Java_com_solvane_display_DisplayInformation_setTouchScreenEnabled",
    "Java_com_solvane_display_Orientation_cleanup",
    "Java_com_solvane_display_Orientation_get",
    "Java_com_solvane_display_Orientation_initialize",
    "Java_com_solvane_display_Orientation_isOrientationChangeSupported",
    "Java_com_solvane_display_Orientation_set",
    "Java_com_solvane_display_Orientation_waitForOrientationChange",
};

// Every native of com.solvane.vaultra: VaultraService and Profile.
inline const char *const kVaultraNatives[] = {
    "Java_com_solvane_vaultra_Profile_GetFilename",
    "Java_com_solvane_vaultra_Profile_GetFilesToInclude",
    "Java_com_solvane_vaultra_Profile_ThrowErrorOnInvalidContent",
    "Java_com_solvane_vaultra_Profile_ThrowErrorOnInvalidType",
    "Java_com_solvane_vaultra_Profile_ThrowErrorOnSetFileList",
    "Java_com_solvane_vaultra_Profile_ThrowErrorOnSetFilename",
    "Java_com_solvane_vaultra_VaultraService_BackupProfile",
    "Java_com_solvane_vaultra_VaultraService_GetActiveAutoRestoreProfile",
    "Java_com_solvane_vaultra_VaultraService_GetAllProfiles",
    "Java_com_solvane_vaultra_VaultraService_RemoveProfile",
    "Java_com_solvane_vaultra_VaultraService_RestoreProfile",
    "Java_com_solvane_vaultra_VaultraService_SetActiveAutoRestoreProfile",
    "Java_com_solvane_vaultra_VaultraService_ThrowErrorIfNULL",
};

// Every native of com.solvane.ras.RasNativeImpl.
inline const char *const kRasNatives[] = {
    "Java_com_solvane_ras_RasNativeImpl_addEntry",
    "Java_com_solvane_ras_RasNativeImpl_dial",
    "Java_com_solvane_ras_RasNativeImpl_enumerateDevices",
    "Java_com_solvane_ras_RasNativeImpl_enumerateEntries",
    "Java_com_solvane_ras_RasNativeImpl_getConnectionState",
    "Java_com_solvane_ras_RasNativeImpl_getEntryProperties",
    "Java_com_solvane_ras_RasNativeImpl_getErrorState",
    "Java_com_solvane_ras_RasNativeImpl_hangUp",
    "Java_com_solvane_ras_RasNativeImpl_removeEntry",
    "Java_com_solvane_ras_RasNativeImpl_setEntryProperties",
};

// Every native of com.solvane.configuration.RegistryKey.
inline const char *const kRegistryKeyNatives[] = {
    "Java_com_solvane_configuration_RegistryKey_closeKey",
    "Java_com_solvane_configuration_RegistryKey_createKey",
    "Java_com_solvane_configuration_RegistryKey_deleteKey",
    "Java_com_solvane_configuration_RegistryKey_deleteValue",
    "Java_com_solvane_configuration_RegistryKey_enumerateSubKeys",
    "Java_com_solvane_configuration_RegistryKey_enumerateValues",
    "Java_com_solvane_configuration_RegistryKey_existsKey",
    "Java_com_solvane_configuration_RegistryKey_existsValue",
    "Java_com_solvane_configuration_RegistryKey_getBinaryValue",
    "Java_com_solvane_configuration_RegistryKey_getIntegerValue",
    "Java_com_solvane_configuration_RegistryKey_getMultiStringValue",
    "Java_com_solvane_configuration_RegistryKey_getNumberOfSubKeys",
    "Java_com_solvane_configuration_RegistryKey_getNumberOfValues",
    "Java_com_solvane_configuration_RegistryKey_getObjectValue",
    "Java_com_solvane_configuration_RegistryKey_getStringValue",
    "Java_com_solvane_configuration_RegistryKey_openKey",
    "Java_com_solvane_configuration_RegistryKey_setBinaryValue",
    "Java_com_solvane_configuration_RegistryKey_setIntegerValue",
    "Java_com_solvane_configuration_RegistryKey_setMultiStringValue",
    "Java_com_solvane_configuration_RegistryKey_setStringValue",
};

// Every native of com.solvane.util.nativeWindows.NativeWindowImpl.
inline const char *const kNativeWindowNatives[] = {
    "Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeConstructor",
    "Java_com_solvane_util_nativeWindows_NativeWindowImpl_nativeDestructor",
};

// What the virtual machine calls on the library itself.
inline const char *const kJniLibraryHooks[] = {
    "JNI_OnUnload",
};

// com.solvane.power: BatteryInformation and PowerManagement.
inline const char *const kPowerNatives[] = {
    "Java_com_solvane_power_BatteryInformation_cleanup",
    "Java_com_solvane_power_BatteryInformation_getBackupBatteryFullLifetime",
    "Java_com_solvane_power_BatteryInformation_getBackupBatteryLifetime",
    "Java_com_solvane_power_BatteryInformation_getBackupBatteryPercentageCapacity",
    "Java_com_solvane_power_BatteryInformation_getBackupBatteryStatus",
    "Java_com_solvane_power_BatteryInformation_getBatteryInformation",
    "Java_com_solvane_power_BatteryInformation_getCurrentConsumption",
    "Java_com_solvane_power_BatteryInformation_getMainBatteryFullLifetime",
    "Java_com_solvane_power_BatteryInformation_getMainBatteryLifetime",
    "Java_com_solvane_power_BatteryInformation_getMainBatteryPercentageCapacity",
    "Java_com_solvane_power_BatteryInformation_getMainBatteryStatus",
    "Java_com_solvane_power_BatteryInformation_initialize",
    "Java_com_solvane_power_BatteryInformation_isSupported",
    "Java_com_solvane_power_BatteryInformation_waitForBatteryInformationEvent",
    "Java_com_solvane_power_PowerManagement_cleanup",
    "Java_com_solvane_power_PowerManagement_coldBoot",
    "Java_com_solvane_power_PowerManagement_enumeratePowerSources",
    "Java_com_solvane_power_PowerManagement_getBatterySuspendThreshold",
    "Java_com_solvane_power_PowerManagement_getPowerOnKeyguard",
    "Java_com_solvane_power_PowerManagement_getResetKeyEnable",
    "Java_com_solvane_power_PowerManagement_getSuspendTimeout",
    "Java_com_solvane_power_PowerManagement_getSystemIdleTimeout",
    "Java_com_solvane_power_PowerManagement_getUserIdleTimeout",
    "Java_com_solvane_power_PowerManagement_getValidSuspendTimeouts",
    "Java_com_solvane_power_PowerManagement_getValidSystemIdleTimeouts",
    "Java_com_solvane_power_PowerManagement_getValidUserIdleTimeouts",
    "Java_com_solvane_power_PowerManagement_getWakeupKey",
    "Java_com_solvane_power_PowerManagement_initialize",
    "Java_com_solvane_power_PowerManagement_isExternalPowerPresent",
    "Java_com_solvane_power_PowerManagement_setBatterySuspendThreshold",
    "Java_com_solvane_power_PowerManagement_setPowerOnKeyguard",
    "Java_com_solvane_power_PowerManagement_setResetKeyEnable",
    "Java_com_solvane_power_PowerManagement_setSuspendTimeout",
    "Java_com_solvane_power_PowerManagement_setSystemIdleTimeout",
    "Java_com_solvane_power_PowerManagement_setUserIdleTimeout",
    "Java_com_solvane_power_PowerManagement_setWakeupKey",
    "Java_com_solvane_power_PowerManagement_suspend",
    "Java_com_solvane_power_PowerManagement_waitForPowerManagementEvent",
    "Java_com_solvane_power_PowerManagement_warmBoot",
};

// Every native of com.solvane.system.SystemInformation.
inline const char *const kSystemInformationNatives[] = {
    "Java_com_solvane_system_SystemInformation_getFlashMemoryFree",
    "Java_com_solvane_system_SystemInformation_getFlashMemorySize",
    "Java_com_solvane_system_SystemInformation_getFlashMemoryUsed",
    "Java_com_solvane_system_SystemInformation_getFreeProgramMemorySize",
    "Java_com_solvane_system_SystemInformation_getFreeStorageMemorySize",
    "Java_com_solvane_system_SystemInformation_getMachineModel",
    "Java_com_solvane_system_SystemInformation_getMachineType",
    "Java_com_solvane_system_SystemInformation_getMachineUniqueIdentifier",
    "Java_com_solvane_system_SystemInformation_getPermanentData",
    "Java_com_solvane_system_SystemInformation_getPermanentDataStatus",
    "Java_com_solvane_system_SystemInformation_getSystemInformation",
    "Java_com_solvane_system_SystemInformation_getTotalPhysicalRAMSize",
    "Java_com_solvane_system_SystemInformation_getUserSuppliedMachineDescription",
    "Java_com_solvane_system_SystemInformation_getUserSuppliedMachineName",
    "Java_com_solvane_system_SystemInformation_getUserSuppliedMachineType",
    "Java_com_solvane_system_SystemInformation_lockPermanentData",
    "Java_com_solvane_system_SystemInformation_setPermanentData",
    "Java_com_solvane_system_SystemInformation_setProgramStorageMemoryRatio",
};

}  // namespace vsltest
