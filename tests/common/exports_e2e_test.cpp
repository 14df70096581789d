// The library exports exactly its interface: everything else is hidden, so an
// internal helper can never become something applications link against.
// Each feature adds its exports to the list below when it lands.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "VslSdkCommon/errors.h"
#include "support/jni_names.h"

namespace {

// Compares the dynamic symbols of the loaded library with a fixed list of names and fails on a
// difference in either direction. This set holds the names expected in every build;
// ExpectedExports adds the Java natives when they are compiled in, and kExpectedExports keeps the
// result. The test finds the library file through LibraryPath, runs nm on it, parses the output
// into a second set without the names IsToolchainSymbol accepts, and reports both set differences.
// C functions are listed by plain name and C++ entities by mangled name, so a changed parameter
// type counts as a different export.
const std::set<std::string> kCoreExports = {
    // Error codes and texts.
    "vslsdkerrors_getFacilityName",
    "vslsdkerrors_getErrorDetails",
    "vslsdkerrors_getErrorDetailsW",
    "vslsdkerrors_getJavaExceptionInfo",
    "vslsdkerrors_getDotNetExceptionInfo",
    "_Z23vslsdkerrors_throwErrorj",  // vslsdkerrors_throwError(unsigned int)
    "wlan_ToWinError",
    "wlan_GetErrorString",
    "vaultra_ToWinError",
    "vaultra_GetErrorString",
    "bluetooth_GetErrorString",
    "proprietary_GetErrorString",
    "proprietary_ToWinError",
    // WWAN request statuses.
    "WWANRequestStatusToString",
    // Platform type.
    "GetPlatformType",
    // Trigger driver interface, consumers and publishers: the factories, and
    // the interfaces' destructors and vtables.
    "CreateTriggerDriverApi",
    "_Z21CreateTriggerConsumeriRKNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_Z20CreateEventPublisheriRKNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN3VSL7Trigger10TriggerApiD0Ev",
    "_ZN3VSL7Trigger10TriggerApiD1Ev",
    "_ZN3VSL7Trigger10TriggerApiD2Ev",
    "_ZN3VSL7Trigger15TriggerConsumerD0Ev",
    "_ZN3VSL7Trigger15TriggerConsumerD1Ev",
    "_ZN3VSL7Trigger15TriggerConsumerD2Ev",
    "_ZN3VSL7Trigger21TriggerEventPublisherD0Ev",
    "_ZN3VSL7Trigger21TriggerEventPublisherD1Ev",
    "_ZN3VSL7Trigger21TriggerEventPublisherD2Ev",
    "_ZN3VSL7Trigger23TriggerConsumerListenerD0Ev",
    "_ZN3VSL7Trigger23TriggerConsumerListenerD1Ev",
    "_ZN3VSL7Trigger23TriggerConsumerListenerD2Ev",
    "_ZTVN3VSL7Trigger10TriggerApiE",
    "_ZTVN3VSL7Trigger15TriggerConsumerE",
    "_ZTVN3VSL7Trigger21TriggerEventPublisherE",
    "_ZTVN3VSL7Trigger23TriggerConsumerListenerE",
    // Trigger control: the flat functions, the source lookup, and the
    // exported interface class's special members and vtable.
    "AddMappingInternal",
    "CreateTriggerControlInternal",
    "DeregisterConsumerInternal",
    "DestroyTriggerControlInternal",
    "GetAssociatedConsumersInternal",
    "GetDoubleClickTimeInternal",
    "GetRegisteredConsumersInternal",
    "GetTriggerSourceFriendlyNameInternal",
    "GetTriggerSourceIdInternal",
    "InitializeInternal",
    "PublishEventInternal",
    "RegisterConsumerInternal",
    "RegisterForEventsInternal",
    "RemoveAllMappingsInternal",
    "RemoveMappingInternal",
    "RemoveTriggerSourceFriendlyNameInternal",
    "SetDoubleClickTimeInternal",
    "SetDoubleClickTimeSourceInternal",
    "SetTriggerSourceFriendlyNameInternal",
    "triggerCommon_GetTriggerSourceId",
    "_ZN13VantorSolvane7Trigger14TriggerControlC1ERKS1_",
    "_ZN13VantorSolvane7Trigger14TriggerControlC1Ev",
    "_ZN13VantorSolvane7Trigger14TriggerControlC2ERKS1_",
    "_ZN13VantorSolvane7Trigger14TriggerControlC2Ev",
    "_ZN13VantorSolvane7Trigger14TriggerControlD0Ev",
    "_ZN13VantorSolvane7Trigger14TriggerControlD1Ev",
    "_ZN13VantorSolvane7Trigger14TriggerControlD2Ev",
    "_ZN13VantorSolvane7Trigger14TriggerControlaSERKS1_",
    "_ZTVN13VantorSolvane7Trigger14TriggerControlE",

    // Scanner: scan-control service, symbology maps, detection, image capture
    // devices and imager power; the exported scanner classes' constructors,
    // copies, destructors, default callbacks and vtables.
    "GetImageCaptureDevices",
    "GetImageCaptureDriverName",
    "Scanner_ImagerToKorvaBarcodeSymbology",
    "Scanner_KORVAtoImagerBarcodeSymbology",
    "Scanner_PSD_EndInstance",
    "Scanner_PSD_PowerState",
    "Scanner_SCS_DeRegister",
    "Scanner_SCS_EndInstance",
    "Scanner_SCS_GetSettingCount",
    "Scanner_SCS_GetSettingKey",
    "Scanner_SCS_GetSettingValue",
    "Scanner_SCS_GetSymbologyName",
    "Scanner_SCS_IsEnabled",
    "Scanner_SCS_Register",
    "Scanner_SCS_ReloadSettings",
    "Scanner_SCS_SetEnabled",
    "Scanner_SCS_SetSettingValue",
    "Scanner_SCS_SoftScan",
    "Scanner_SCS_Supported",
    "getExternalScannerType",
    "getInternalScannerType",
    "isScannerPresent",
    "scanDetect_GetExternalScannerType",
    "scanDetect_GetInternalScannerType",
    "scanDetect_IsExternalScannerPresent",
    "scanDetect_IsInternalScannerPresent",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventC1ERKS1_",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventC1Ev",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventC2ERKS1_",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventC2Ev",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventD0Ev",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventD1Ev",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventD2Ev",
    "_ZN13VantorSolvane7Scanner17ImageCaptureEventaSERKS1_",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceC1ERKS1_",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceC1Ev",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceC2ERKS1_",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceC2Ev",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceD0Ev",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceD1Ev",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceD2Ev",
    "_ZN13VantorSolvane7Scanner18ImageCaptureDeviceaSERKS1_",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiver20TriggerEventCallbackERKNS0_12TriggerStateE",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiver23ScanFailedEventCallbackERKNS0_15ScanFailedErrorE",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiver24DoubleClickEventCallbackERKNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiver24SingleClickEventCallbackEv",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiverC1ERKS1_",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiverC1Ev",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiverC2ERKS1_",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiverC2Ev",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiverD1Ev",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiverD2Ev",
    "_ZN13VantorSolvane7Scanner19ScannedDataReceiveraSERKS1_",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListenerC1ERKS1_",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListenerC1Ev",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListenerC2ERKS1_",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListenerC2Ev",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListenerD1Ev",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListenerD2Ev",
    "_ZN13VantorSolvane7Scanner20ImageCaptureListeneraSERKS1_",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventC1ERKS1_",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventC1Ev",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventC2ERKS1_",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventC2Ev",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventD0Ev",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventD1Ev",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventD2Ev",
    "_ZN13VantorSolvane7Scanner22ImageCaptureSavedEventaSERKS1_",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventC1ERKS1_",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventC1Ev",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventC2ERKS1_",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventC2Ev",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventD0Ev",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventD1Ev",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventD2Ev",
    "_ZN13VantorSolvane7Scanner24ImageCaptureTriggerEventaSERKS1_",
    "_ZTVN13VantorSolvane7Scanner17ImageCaptureEventE",
    "_ZTVN13VantorSolvane7Scanner18ImageCaptureDeviceE",
    "_ZTVN13VantorSolvane7Scanner19ScannedDataReceiverE",
    "_ZTVN13VantorSolvane7Scanner20ImageCaptureListenerE",
    "_ZTVN13VantorSolvane7Scanner22ImageCaptureSavedEventE",
    "_ZTVN13VantorSolvane7Scanner24ImageCaptureTriggerEventE",

    // Display and backlight: the backlight, display and touch functions, the
    // backlight managers' members and vtables, the display manager and the
    // orientation classes.
    "backlight_BoolSetting",
    "backlight_Setting",
    "backlight_Supported",
    "backlight_hasLightSensor",
    "display_GetDisplayProperties",
    "display_GetDisplayPropertiesCount",
    "display_GetMaximumDisplayColours",
    "display_IsColourDisplay",
    "display_IsTouchScreen",
    "system_EnableTouchscreen",
    "system_TouchscreenStatus",
    "_ZN13VantorSolvane11Orientation17OrientationEventsaSERKS1_",
    "_ZN13VantorSolvane11Orientation19OrientationListenerD0Ev",
    "_ZN13VantorSolvane11Orientation19OrientationListenerD1Ev",
    "_ZN13VantorSolvane11Orientation19OrientationListenerD2Ev",
    "_ZN13VantorSolvane14DisplayManager13IsTouchScreenEv",
    "_ZN13VantorSolvane14DisplayManager15IsColourDisplayEv",
    "_ZN13VantorSolvane14DisplayManager20GetDisplayPropertiesB5cxx11Ev",
    "_ZN13VantorSolvane14DisplayManager24GetMaximumDisplayColoursEv",
    "_ZN13VantorSolvane14DisplayManager25GetDisplayPropertiesCountEv",
    "_ZN13VantorSolvane16BacklightManager11GetInstanceEv",
    "_ZN13VantorSolvane16BacklightManager11IsSupportedEv",
    "_ZN13VantorSolvane16BacklightManager12NotifyChangeEb",
    "_ZN13VantorSolvane16BacklightManager12TimeoutValueEbbbPi",
    "_ZN13VantorSolvane16BacklightManager13AlwaysOnValueEbbbPi",
    "_ZN13VantorSolvane16BacklightManager14IntensityValueEbbbPi",
    "_ZN13VantorSolvane16BacklightManager14ThresholdValueEbbbPi",
    "_ZN13VantorSolvane16BacklightManager14TimeoutSettingEbbbPi",
    "_ZN13VantorSolvane16BacklightManager15AlwaysOnSettingEbbbPi",
    "_ZN13VantorSolvane16BacklightManager15DimTimeoutValueEbbbPi",
    "_ZN13VantorSolvane16BacklightManager16IntensitySettingEbbbPi",
    "_ZN13VantorSolvane16BacklightManager16ThresholdSettingEbbbPi",
    "_ZN13VantorSolvane16BacklightManager17DimTimeoutSettingEbbbPi",
    "_ZN13VantorSolvane16BacklightManager7SettingEbiPi",
    "_ZN13VantorSolvane16BacklightManagerC1Ev",
    "_ZN13VantorSolvane16BacklightManagerC2Ev",
    "_ZN13VantorSolvane16BacklightManagerD0Ev",
    "_ZN13VantorSolvane16BacklightManagerD1Ev",
    "_ZN13VantorSolvane16BacklightManagerD2Ev",
    "_ZN13VantorSolvane19BacklightManagerPPC12NotifyChangeEb",
    "_ZN13VantorSolvane19BacklightManagerPPC12TimeoutValueEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPC13AlwaysOnValueEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPC14IntensityValueEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPC14ThresholdValueEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPC14TimeoutSettingEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPC15AlwaysOnSettingEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPC17DimTimeoutSettingEbbbPi",
    "_ZN13VantorSolvane19BacklightManagerPPCC1Ev",
    "_ZN13VantorSolvane19BacklightManagerPPCC2Ev",
    "_ZN13VantorSolvane19BacklightManagerPPCD0Ev",
    "_ZN13VantorSolvane19BacklightManagerPPCD1Ev",
    "_ZN13VantorSolvane19BacklightManagerPPCD2Ev",
    "_ZTVN13VantorSolvane11Orientation19OrientationListenerE",
    "_ZTVN13VantorSolvane16BacklightManagerE",
    "_ZTVN13VantorSolvane19BacklightManagerPPCE",
    // Keyboard: remap tables and object remaps; the exported classes'
    // assignments and the helper class's constructor.
    "keyboard_AddObjectRemap",
    "keyboard_AddScancodeRemap",
    "keyboard_AddScancodeRemaps",
    "keyboard_AddScancodeRemapsDirect",
    "keyboard_GetObjectIndex",
    "keyboard_RemoveAllObjectRemaps",
    "keyboard_RemoveAllScancodeRemaps",
    "keyboard_RemoveObjectIndex",
    "keyboard_RemoveObjectRemap",
    "keyboard_RemoveScancodeRemap",
    "keyboard_RestoreObjectRemaps",
    "keyboard_SetScancodeRemap",
    "keyboard_SetScancodeRemapDirect",
    "keyboard_getAllScancodeRemaps",
    "keyboard_getScancodeRemapTable",
    "keyboard_getScancodeRemapTableDirect",
    "_ZN13VantorSolvane8Keyboard10NoChording14RemappingTable10TableEntryaSERKS3_",
    "_ZN13VantorSolvane8Keyboard10NoChording14RemappingTable9RemappingaSERKS3_",
    "_ZN13VantorSolvane8Keyboard10NoChording17ScanCodeRemappingC1Ev",
    "_ZN13VantorSolvane8Keyboard10NoChording17ScanCodeRemappingC2Ev",
    "_ZN13VantorSolvane8Keyboard10NoChording17ScanCodeRemappingaSERKS2_",
    "_ZN13VantorSolvane8Keyboard11KeyRemapperaSERKS1_",
    // Keyboard messages, modifiers and commands; the keyboard manager and the
    // broadcast listener's members and vtable.
    "keyboard_GetKeyboardType",
    "keyboard_GetModifierCycle",
    "keyboard_GetModifierState",
    "keyboard_GetScanCode",
    "keyboard_InjectKeyboardCommand",
    "keyboard_SetModifierCycle",
    "keyboard_TranslateModifierMessage",
    "keyboard_TranslateToTriggerID",
    "_ZN13VantorSolvane8Keyboard15KeyboardManager11GetInstanceEv",
    "_ZN13VantorSolvane8Keyboard15KeyboardManager27GetKeyboardTypeStringCommonB5cxx11Ev",
    "_ZN13VantorSolvane8Keyboard15KeyboardManagerC1Ev",
    "_ZN13VantorSolvane8Keyboard15KeyboardManagerC2Ev",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessage12OnCurrentKeyEi",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessage18OnModifierKeyStateEii",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessage4StopEv",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessageC1Ev",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessageC2Ev",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessageD0Ev",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessageD1Ev",
    "_ZN13VantorSolvane8Keyboard21KeyboardWindowMessageD2Ev",
    "_ZTVN13VantorSolvane8Keyboard21KeyboardWindowMessageE",
    // WLAN: the flat functions and the backend class.
    "wlan_ConfigGetAll",
    "wlan_ConfigRemove",
    "wlan_ConfigRemoveAll",
    "wlan_ConfigSave",
    "wlan_ConfigSetDefault",
    "wlan_Connect",
    "wlan_GetAvailableNetworks",
    "wlan_GetBitRate",
    "wlan_GetConnectToAll",
    "wlan_GetCurrentConnection",
    "wlan_GetInterfaceName",
    "wlan_GetRadioMode",
    "wlan_GetTransmitPower",
    "wlan_GetWEPKeyLength",
    "wlan_IsAuthValid",
    "wlan_IsEAPValid",
    "wlan_IsEncryptValid",
    "wlan_IsInfrastructureValid",
    "wlan_IsPSKValid",
    "wlan_IsSSIDValid",
    "wlan_IsUserNameValid",
    "wlan_IsUserPasswordValid",
    "wlan_IsWEPIndexValid",
    "wlan_SetBitRate",
    "wlan_SetConnectToAll",
    "wlan_SetRadioMode",
    "wlan_SetTransmitPower",
    "_Z16GetWLANInterfacev",
    "_ZN13WLANInterface16ConfigSetDefaultEP12ConfigStruct",
    "_ZN13WLANInterface16SetInterfaceNameEPKDs",
    "_ZN13WLANInterface20GetAvailableNetworksEP13NetworkStructi",
    "_ZN13WLANInterface20GetCurrentConnectionEP21ConnectionStateStruct",
    "_ZN13WLANInterface8MapValueEii",
    "_ZN13WLANInterfaceC1Ev",
    "_ZN13WLANInterfaceC2Ev",
    "_ZN13WLANInterfaceD0Ev",
    "_ZN13WLANInterfaceD1Ev",
    "_ZN13WLANInterfaceD2Ev",
    "_ZTV13WLANInterface",
    // Device notifications: the manager's factory, destructors and vtable.
    "_ZN13VantorSolvane25DeviceNotificationManager6CreateERNS_26DeviceNotificationListenerE",
    "_ZN13VantorSolvane26DeviceNotificationListenerD0Ev",
    "_ZN13VantorSolvane26DeviceNotificationListenerD1Ev",
    "_ZN13VantorSolvane26DeviceNotificationListenerD2Ev",
    "_ZTVN13VantorSolvane26DeviceNotificationListenerE",
    "_ZN13VantorSolvane25DeviceNotificationManagerD0Ev",
    "_ZN13VantorSolvane25DeviceNotificationManagerD1Ev",
    "_ZN13VantorSolvane25DeviceNotificationManagerD2Ev",
    "_ZTVN13VantorSolvane25DeviceNotificationManagerE",
    // Docking station and tether port: the flat functions, the shared C++
    // functions and the exported event classes.
    "DtpInitializeEvent",
    "DtpUnInitializeEvent",
    "DtpWaitForEvent",
    "DtpWaitForEventData",
    "EnumerateDevices",
    "_Z21DtpWaitForEventCommonPvi",
    "_Z21DtpWaitForEventCommonPviRiRjS1_",
    "_Z22inDockingStationCommonv",
    "_Z24DtpInitializeEventCommonPDsi",
    "_Z25tetherPortConnectedCommonv",
    "_Z26DtpUnInitializeEventCommonPvPDs",
    "_Z26tetherPortDeviceTypeCommonB5cxx11v",
    "_Z30dockingStationDeviceTypeCommonB5cxx11v",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventC1ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventC1EbNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventC2ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventC2EbNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventD0Ev",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventD1Ev",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventD2Ev",
    "_ZN13VantorSolvane6System11Peripherals15TetherPortEventaSERKS2_",
    "_ZN13VantorSolvane6System11Peripherals16PeripheralObjectaSERKS2_",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventC1ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventC1EbNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventC2ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventC2EbNSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventD0Ev",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventD1Ev",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventD2Ev",
    "_ZN13VantorSolvane6System11Peripherals19DockingStationEventaSERKS2_",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectC1ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectC1ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectC2ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectC2ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectD0Ev",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectD1Ev",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectD2Ev",
    "_ZN13VantorSolvane6System11Peripherals22PeripheralsEventObjectaSERKS2_",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerC1ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerC1Ev",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerC2ERKS2_",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerC2Ev",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerD0Ev",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerD1Ev",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListenerD2Ev",
    "_ZN13VantorSolvane6System11Peripherals24PeripheralsEventListeneraSERKS2_",
    "_ZTVN13VantorSolvane6System11Peripherals15TetherPortEventE",
    "_ZTVN13VantorSolvane6System11Peripherals19DockingStationEventE",
    "_ZTVN13VantorSolvane6System11Peripherals22PeripheralsEventObjectE",
    "_ZTVN13VantorSolvane6System11Peripherals24PeripheralsEventListenerE",
    "dockingStationDeviceType",
    "inDockingStation",
    "tetherPortConnected",
    "tetherPortDeviceType",
    // Serial ports: the flat functions and the exported event classes.
    "GetPortDescription",
    "GetPortListTabbed",
    "GetPortLocation",
    "GetSerialPortEvent",
    "InitializePortManagerSettings",
    "IsValidPort",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventC1ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventC1ERKS1_",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventC2ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventC2ERKS1_",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventD0Ev",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventD1Ev",
    "_ZN13VantorSolvane11SerialPorts13AttachedEventD2Ev",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventC1ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventC1ERKS1_",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventC2ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventC2ERKS1_",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventD0Ev",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventD1Ev",
    "_ZN13VantorSolvane11SerialPorts13DetachedEventD2Ev",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventC1ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventC1ERKS1_",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventC2ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEE",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventC2ERKS1_",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventD0Ev",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventD1Ev",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventD2Ev",
    "_ZN13VantorSolvane11SerialPorts15SerialPortEventaSERKS1_",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerC1ERKS1_",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerC1Ev",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerC2ERKS1_",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerC2Ev",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerD0Ev",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerD1Ev",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListenerD2Ev",
    "_ZN13VantorSolvane11SerialPorts18SerialPortListeneraSERKS1_",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventC1ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEEj",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventC1ERKS1_",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventC2ENSt7__cxx1112basic_stringIDsSt11char_traitsIDsESaIDsEEEj",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventC2ERKS1_",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventD0Ev",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventD1Ev",
    "_ZN13VantorSolvane11SerialPorts19LocationChangeEventD2Ev",
    "_ZTVN13VantorSolvane11SerialPorts13AttachedEventE",
    "_ZTVN13VantorSolvane11SerialPorts13DetachedEventE",
    "_ZTVN13VantorSolvane11SerialPorts15SerialPortEventE",
    "_ZTVN13VantorSolvane11SerialPorts18SerialPortListenerE",
    "_ZTVN13VantorSolvane11SerialPorts19LocationChangeEventE",

    // Sound: tones, their texts and the repeating wave.
    "GetPlayToneErrorMessage",
    "GetWidePlayToneErrorMessage",
    "HasBeeperCommon",
    "PlayToneCommon",
    "Sound_PlayRepeatingWave",
    "Sound_StopRepeatingWave",
    // LEDs: the flat functions and the exported interface class.
    "LED_Dispose",
    "LED_Enumerate",
    "LED_GetColourName",
    "LED_Set",
    "_ZN13VantorSolvane10Indicators3LEDC1ERKS1_",
    "_ZN13VantorSolvane10Indicators3LEDC1Ev",
    "_ZN13VantorSolvane10Indicators3LEDC2ERKS1_",
    "_ZN13VantorSolvane10Indicators3LEDC2Ev",
    "_ZN13VantorSolvane10Indicators3LEDD0Ev",
    "_ZN13VantorSolvane10Indicators3LEDD1Ev",
    "_ZN13VantorSolvane10Indicators3LEDD2Ev",
    "_ZN13VantorSolvane10Indicators3LEDaSERKS1_",
    "_ZTVN13VantorSolvane10Indicators3LEDE",
    // System information: the flat functions.
    "system_GetMachineType",
    // Backup profiles: the flat functions, the file list as a vector and the
    // service class's assignment.
    "Vaultra_BackupProfile",
    "Vaultra_GetActiveAutoRestoreProfile",
    "Vaultra_GetAllProfiles",
    "Vaultra_GetFilename",
    "Vaultra_GetProfileFileList",
    "Vaultra_IsSetFileListSupported",
    "Vaultra_IsSetFilenameSupported",
    "Vaultra_RemoveProfile",
    "Vaultra_RestoreProfile",
    "Vaultra_SetActiveAutoRestoreProfile",
    "Vaultra_SetDefault",
    "Vaultra_ValidateContent",
    "Vaultra_ValidateType",
    "_Z34Vaultra_GetProfileFileListAsVectorB5cxx11PKDs",
    "_ZN13VantorSolvane7Vaultra14VaultraServiceaSERKS1_",

    // RFID readers: the flat functions and the listener interface's special
    // members and vtable.
    "RfidClose",
    "RfidEnumerateSupportedTags",
    "RfidGetBlockInfo",
    "RfidGetInformation",
    "RfidInitialize",
    "RfidLockTag",
    "RfidOpen",
    "RfidReadBlockData",
    "RfidReadData",
    "RfidScanForAvailableTags",
    "RfidSetTriggerCaptureState",
    "RfidTagTypeToName",
    "RfidWriteBlockData",
    "RfidWriteData",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerC1ERKS1_",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerC1Ev",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerC2ERKS1_",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerC2Ev",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerD0Ev",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerD1Ev",
    "_ZN13VantorSolvane4RFID20TriggerEventListenerD2Ev",
    "_ZN13VantorSolvane4RFID20TriggerEventListeneraSERKS1_",
    "_ZTVN13VantorSolvane4RFID20TriggerEventListenerE",
};

// The Java natives are exported when the library is built with Java.
std::set<std::string> ExpectedExports() {
  // Works on a copy because kCoreExports is const. Without the Java macro the copy is returned
  // unchanged. This function runs while the namespace-scope objects are being initialised, so
  // kCoreExports has to stay defined above the object that calls it.
  std::set<std::string> all = kCoreExports;
#if defined(VSL_TEST_JAVA_EXPORTS)
  // Each table supplies its own bounds through std::begin and std::end, so names added to a table
  // in the header are picked up here without an edit. The set sorts them among the core names and
  // ignores a name that is already present. The macro has to agree with how the library under test
  // was built: defined against a library without Java, these names are reported as missing; left
  // undefined against one with Java, they are reported as unexpected.
  all.insert(std::begin(vsltest::kTriggerControlNatives), std::end(vsltest::kTriggerControlNatives));
  all.insert(std::begin(vsltest::kScannerNatives), std::end(vsltest::kScannerNatives));
  all.insert(std::begin(vsltest::kKeyboardNatives), std::end(vsltest::kKeyboardNatives));
  all.insert(std::begin(vsltest::kWlanNatives), std::end(vsltest::kWlanNatives));
  all.insert(std::begin(vsltest::kPeripheralsNatives), std::end(vsltest::kPeripheralsNatives));
  all.insert(std::begin(vsltest::kSerialPortsNatives), std::end(vsltest::kSerialPortsNatives));
  all.insert(std::begin(vsltest::kSoundNatives), std::end(vsltest::kSoundNatives));
  all.insert(std::begin(vsltest::kLedNatives), std::end(vsltest::kLedNatives));
  all.insert(std::begin(vsltest::kDisplayNatives), std::end(vsltest::kDisplayNatives));
  // Every table of natives needs an insert of its own in this block. A table that is left out
  // makes its exported functions show up as unexpected in a Java build, while a build without Java
  // still passes.
  all.insert(std::begin(vsltest::kVaultraNatives), std::end(vsltest::kVaultraNatives));
#endif
  return all;
}

// Built once during static initialisation and only read afterwards. It has to follow kCoreExports
// in this file: objects at namespace scope in one source file are initialised from top to bottom,
// so placed above it this call would copy a set that has not been constructed yet.
const std::set<std::string> kExpectedExports = ExpectedExports();


// Symbols the toolchain defines in every shared object, and type information
// the C++ runtime needs to see across libraries.
bool IsToolchainSymbol(const std::string &name) {
  // Whole names, compared exactly, so "_init" is filtered out while a longer name that merely
  // starts with it is still checked. The set is static, so it is built on the first call and
  // reused for each later symbol.
  static const std::set<std::string> kLinker = {"_init", "_fini", "_edata", "_end", "__bss_start"};
  // Calling rfind with position 0 can match only at the start of the string, which makes it a
  // prefix test that does not search the rest of the name. "_ZTS" marks type name strings and
  // "_ZTI" marks type information objects. For example, "_ZTIN3VSL7Trigger10TriggerApiE" is
  // dropped, while the vtable "_ZTVN3VSL7Trigger10TriggerApiE" matches neither prefix and
  // therefore has to be in the expected list.
  return kLinker.count(name) != 0 || name.rfind("_ZTS", 0) == 0 || name.rfind("_ZTI", 0) == 0;
}

// Asks the dynamic loader which file a known library function was loaded from, so the test
// inspects the very binary it is linked with and needs no configured path. An empty string means
// the lookup failed. The caller has to check for that, because gtest's ASSERT macros work only in
// functions that return void and cannot be used here.
std::string LibraryPath() {
  Dl_info info{};
  // The probe has to be a function that lives in the library and not in the test program, since
  // its address decides which file is found. The function is never called. dladdr takes an object
  // pointer, hence the cast from a function pointer, which POSIX platforms support.
  void *probe = reinterpret_cast<void *>(&vslsdkerrors_getFacilityName);
  // dladdr returns 0 when the address belongs to no loaded object, the reverse of the usual
  // convention where 0 means success. The file name is tested as well because building a
  // std::string from a null pointer is undefined behaviour.
  if (dladdr(probe, &info) == 0 || info.dli_fname == nullptr) return {};
  // The characters belong to the loader; the conversion to std::string gives the caller its own
  // copy. The path may be relative, depending on how the library was loaded, and the shell started
  // later inherits this process's working directory, so it resolves the same way as long as that
  // directory has not changed.
  return info.dli_fname;
}

// Deleter for streams opened by popen. Such a stream has to be closed with pclose, which also
// waits for the child process; fclose would leave the child unreaped.
struct PipeCloser {
  // The exit status is thrown away here, so this path only covers leaving the test early, for
  // instance when appending to the output throws. The normal path calls pclose itself to see the
  // status. unique_ptr does not invoke its deleter for a null pointer, so a failed popen never
  // reaches this call.
  void operator()(FILE *f) const { pclose(f); }
};

// Runs in stages that depend on each other: locate the library, check the path, collect the output
// of nm, parse it, then compare. The earlier stages use ASSERT, which leaves the test at once,
// because comparing against incomplete data would produce a long and misleading list of missing
// names. Only the final comparison uses EXPECT.
TEST(Exports, LibraryExportsExactlyItsInterface) {
  const std::string path = LibraryPath();
  // Covers both ways LibraryPath can fail, before the path is used in a command.
  ASSERT_FALSE(path.empty());
  // Makes sure the probe was resolved inside the shared library. If the code were linked
  // statically into the test program, dladdr would name the program instead, and nm would list the
  // wrong symbols. Matching a substring leaves room for a directory in front and a suffix or
  // version behind the name.
  ASSERT_NE(path.find("libVslSdkCommon"), std::string::npos) << path;
  // The path is placed between single quotes in a shell command below. Within them the shell takes
  // every character literally, spaces and dollar signs included, except the single quote itself,
  // which would end the quoting. A build directory with an apostrophe in its name therefore stops
  // the test here with the path in the message.
  ASSERT_EQ(path.find('\''), std::string::npos) << path;

  // The -D option reads the dynamic symbol table, the one other binaries link against. The
  // ordinary symbol table would also list hidden helpers and may have been stripped. With
  // --defined-only, the symbols the library merely imports are left out; otherwise each libc
  // function it uses would look like an export. Error text is discarded, so a failure of nm shows
  // only through its exit status.
  const std::string command = "nm -D --defined-only '" + path + "' 2>/dev/null";
  // popen starts a shell that runs the command, so a null result means the pipe or the process
  // could not be created. A missing nm is not noticed at this point: the shell still starts, the
  // stream is simply empty, and the shell's exit code 127 turns up at pclose.
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  ASSERT_NE(pipe, nullptr);
  std::string output;
  // The output is gathered in blocks and split into lines only afterwards, so a line that crosses
  // a block boundary is joined again in the string. The block needs no terminating zero because
  // append is given the byte count. For example, 10000 bytes arrive as 4096, 4096 and 1808, and
  // the next read returns 0 and ends the loop.
  char chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, got);
  // The call to release gives up ownership before pclose runs; with get instead, the deleter would
  // close the same stream a second time. The stream has to be read to its end first, since closing
  // it early could kill nm on its next write and produce a false failure. A result of 0 means nm
  // exited normally with success; both a nonzero exit and the -1 that pclose returns on its own
  // error fail here.
  ASSERT_EQ(pclose(pipe.release()), 0) << "nm failed on " << path;

  // Lines read "<address> <type> <name>"; versioned names carry "@VERSION".
  std::set<std::string> exported;
  // Parsing starts only once nm is known to have succeeded, so a partial listing is never
  // compared.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    // A fresh stream for each line keeps a failed extraction from affecting the next one: the
    // error state disappears with the stream, and a short line cannot borrow fields from the line
    // after it.
    std::istringstream fields(line);
    std::string address;
    std::string type;
    std::string name;
    // Extraction skips whitespace and fails when fewer than three fields are present, so blank or
    // shorter lines are passed over. A line such as "0000000000001139 T GetPlatformType" yields
    // all three. The address and the type letter are read only to reach the name: functions, weak
    // symbols and data such as vtables all count as exports alike.
    if (!(fields >> address >> type >> name)) continue;
    // For "GetPlatformType@@V1" the first '@' is at index 15, so the first 15 characters,
    // "GetPlatformType", remain. Without a version, find returns npos and substr keeps the whole
    // name. Several versions of one symbol collapse into a single entry in the set.
    name = name.substr(0, name.find('@'));
    // The filter is applied to this side only. A name that IsToolchainSymbol accepts must
    // therefore not be added to the expected list, as it could never get into this set and would
    // be reported as missing on each run.
    if (!IsToolchainSymbol(name)) exported.insert(name);
  }
  // Catches the case where nm succeeded but nothing usable was parsed, for example because its
  // output had a different layout. The raw output is printed, which explains more than a report
  // that calls the entire interface missing.
  ASSERT_FALSE(exported.empty()) << output;

  // Two separate results, because the remedies differ: an unexpected name has to be hidden in the
  // library or added to the list, while a missing one has to be exported again or taken off the
  // list.
  std::set<std::string> unexpected;
  std::set<std::string> missing;
  // set_difference walks both ranges in step and requires them to be sorted by the same order,
  // which two std::set objects of strings with the default comparison provide. A vector would have
  // to be sorted first. With A and B exported and B and C expected, this call yields A.
  std::set_difference(exported.begin(), exported.end(), kExpectedExports.begin(), kExpectedExports.end(),
                      std::inserter(unexpected, unexpected.end()));
  // The same operation with the ranges swapped, since a set difference works in one direction
  // only. In the example of A and B against B and C, it yields C.
  std::set_difference(kExpectedExports.begin(), kExpectedExports.end(), exported.begin(), exported.end(),
                      std::inserter(missing, missing.end()));
  std::string report;
  // All differences go into one text, so a single run shows everything that has to be settled.
  // Changing the signature of a C++ function appears twice: if the parameter of
  // vslsdkerrors_throwError became an int, "_Z23vslsdkerrors_throwErrori" would be listed here as
  // unexpected and "_Z23vslsdkerrors_throwErrorj" below as missing.
  for (const std::string &s : unexpected) report += "  unexpected export: " + s + "\n";
  for (const std::string &s : missing) report += "  missing export: " + s + "\n";
  // Both sets have to be empty, which is the same as the two name sets being equal. Testing them
  // directly instead of comparing the sets keeps gtest from printing hundreds of matching names;
  // the report holds just the differences and is shown only on failure.
  EXPECT_TRUE(unexpected.empty() && missing.empty()) << report;
}

}  // namespace
