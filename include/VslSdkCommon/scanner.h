// Scanner: the scan-control service ("SCS0:"), symbology names and the two
// symbology numberings, scanner detection, image capture devices and the
// imager's power state; the exported abstract classes the native binding
// library implements.
//
// Every flat function has C linkage and lets no exception out. Functions that
// return an SdkErrorCode report a rejected argument (null pointer, zero
// capacity, code out of range) as 0xE7010057 without touching the driver, and
// a failed open or request as 0xE7020000 | the platform's last error. bool is
// one byte.
#pragma once

#include <string>

#include "VslSdkCommon/sdk_types.h"

// Buffer sizes, in UTF-16 units with the terminator.
#define SCANNER_SETTING_KEY_CHARS 260u     // keys have at most 259 characters
#define SCANNER_SYMBOLOGY_NAME_CHARS 260u
#define SCANNER_TYPE_CHARS 260u

// Scan-control symbology codes 0..172; imager symbology codes 0..40.
#define SCANNER_SCS_SYMBOLOGY_COUNT 173u
#define SCANNER_IMAGER_SYMBOLOGY_COUNT 41u

#ifdef __cplusplus
extern "C" {
#endif

// --- scan-control service ----------------------------------------------------
//
// One process-wide instance holds "SCS0:" open from the first call that needs
// the driver until Scanner_SCS_EndInstance. When that first open fails the call
// returns its failure and the failed instance stays: later requests fail with
// 0xE7020006 (invalid handle) until Scanner_SCS_EndInstance or
// Scanner_SCS_Supported discards it. Calls from several threads and
// Scanner_SCS_EndInstance may run concurrently.

// True when the driver is open (the instance stays). A failed instance is
// discarded and the open retried; when it fails the instance is released and
// the answer is false.
VSL_API bool Scanner_SCS_Supported(void);
// Closes and frees the instance; the next call opens the driver again.
VSL_API void Scanner_SCS_EndInstance(void);

// The driver posts its scanner messages (bar codes as WM_COPYDATA, scan
// failures, trigger changes, clicks) to the window from now on, or stops.
VSL_API SdkErrorCode Scanner_SCS_Register(HWND window);
VSL_API SdkErrorCode Scanner_SCS_DeRegister(HWND window);

// Fires a soft scan. A busy scanner is success with *busy set.
VSL_API SdkErrorCode Scanner_SCS_SoftScan(bool *busy);
// *enabled is written on every path once the pointer is valid (false on failure).
VSL_API SdkErrorCode Scanner_SCS_IsEnabled(bool *enabled);
VSL_API SdkErrorCode Scanner_SCS_SetEnabled(bool enable);
// The driver takes over the stored settings (values set since take effect).
VSL_API SdkErrorCode Scanner_SCS_ReloadSettings(void);

VSL_API SdkErrorCode Scanner_SCS_GetSettingCount(DWORD *count);
// Copies at most capacity - 1 characters of the key (zero-padding the rest of
// them) and a NUL at buffer[capacity - 1]. capacity counts characters with the
// NUL and must be at least 1. The buffer is untouched on failure.
VSL_API SdkErrorCode Scanner_SCS_GetSettingKey(DWORD index, WCHAR *buffer, DWORD capacity);
// Keys longer than 259 characters are sent cut to 259.
VSL_API SdkErrorCode Scanner_SCS_GetSettingValue(const WCHAR *key, DWORD *value);
VSL_API SdkErrorCode Scanner_SCS_SetSettingValue(const WCHAR *key, DWORD value);
// The driver's name for a scan-control symbology code, or the built-in name
// when the driver does not answer ("Unknown" for codes without one). Copied as
// Scanner_SCS_GetSettingKey copies; success once the instance exists.
VSL_API SdkErrorCode Scanner_SCS_GetSymbologyName(DWORD code, WCHAR *buffer, DWORD capacity);

// Symbology numbering conversions; no driver needed. A code out of range is
// 0xE7010057 with the output untouched; a code without a counterpart writes 0
// and returns 0xE7010490.
VSL_API SdkErrorCode Scanner_KORVAtoImagerBarcodeSymbology(DWORD code, DWORD *imagerCode);
VSL_API SdkErrorCode Scanner_ImagerToKorvaBarcodeSymbology(DWORD imagerCode, DWORD *code);

// --- scanner detection ---------------------------------------------------------
//
// Each call opens "SCS0:" for its one request. A missing driver or a failed
// request is false or "Unknown", never an error.

VSL_API bool scanDetect_IsInternalScannerPresent(void);
VSL_API bool scanDetect_IsExternalScannerPresent(void);
// A process-wide buffer per function (overwritten by the next call of the same
// function, so a caller on another thread may see it change), or the constant
// "Unknown".
VSL_API const WCHAR *scanDetect_GetInternalScannerType(void);
VSL_API const WCHAR *scanDetect_GetExternalScannerType(void);
// Internal scanner present, else external present (the external scanner is
// asked about only when there is no internal one).
VSL_API BOOL isScannerPresent(void);
// Copies the type text into count characters, zero-padded; the text is not
// terminated when it has count characters or more.
VSL_API void getInternalScannerType(WCHAR *buffer, DWORD count);
VSL_API void getExternalScannerType(WCHAR *buffer, DWORD count);

// --- image capture devices -------------------------------------------------------
//
// Devices are found by their device class; each has the name it reports about
// itself (the name used on every surface) and the stream name it was announced
// under (used only to open it).

// The device names joined by ",". A name is written only when the rest of the
// capacity (characters) holds it, its separator and the NUL; the first that
// does not fit ends the list. No device leaves the buffer untouched.
VSL_API void GetImageCaptureDevices(WCHAR *buffer, DWORD capacity);
// The stream name of the device whose name is deviceName (case-sensitive),
// copied into count characters as getInternalScannerType copies. No match
// leaves the buffer untouched.
VSL_API void GetImageCaptureDriverName(const WCHAR *deviceName, WCHAR *buffer, DWORD count);

// The imager's power state through a process-wide imager instance (the first
// announced device, else "PSD1:"), kept like the scan-control instance until
// Scanner_PSD_EndInstance. get non-zero reads into *state (written on every
// path, false on failure); get zero powers the imager on or off as *state says.
VSL_API SdkErrorCode Scanner_PSD_PowerState(BOOL get, bool *state);
VSL_API void Scanner_PSD_EndInstance(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#ifdef __cplusplus
namespace VantorSolvane::Scanner {

// The failure reason a scan-failed message (0x2404) carries in wParam. Any
// reason the driver sends is carried; the named ones are the terminal's.
enum ScanFailedError : DWORD {
  ScanFailedUnspecified = 0,
  ScanFailedTimeout = 1,   // a soft scan saw no bar code in time
  ScanFailedNoDecode = 2,  // a bar code was seen but not decoded
};

// The state a trigger message carries: active (0x2405) or inactive (0x2406).
enum TriggerState : DWORD {
  TriggerInactive = 0,
  TriggerActive = 1,
};

// Receives the scanner's events; the native binding library dispatches the
// driver's messages to it. Only the bar-code callback must be implemented.
class VSL_API ScannedDataReceiver {
 public:
  ScannedDataReceiver();
  ScannedDataReceiver(const ScannedDataReceiver &other);
  ScannedDataReceiver &operator=(const ScannedDataReceiver &other);

  // A scanned bar code and the name of its symbology.
  virtual void ScannedDataCallback(const std::u16string &barcode, const std::u16string &symbology) = 0;
  // The character a double click carries.
  virtual void DoubleClickEventCallback(const std::u16string &character);
  virtual void ScanFailedEventCallback(const ScanFailedError &reason);
  virtual void SingleClickEventCallback();
  virtual void TriggerEventCallback(const TriggerState &state);

 protected:
  // Receivers are not deleted through this interface.
  ~ScannedDataReceiver();
};

class ImageCaptureDevice;

// An event of an image capture device.
class VSL_API ImageCaptureEvent {
 public:
  ImageCaptureEvent();
  ImageCaptureEvent(const ImageCaptureEvent &other);
  ImageCaptureEvent &operator=(const ImageCaptureEvent &other);
  virtual ~ImageCaptureEvent();

  ImageCaptureDevice *Source() const { return source_; }

 protected:
  // The device the event comes from (32 bits on the terminal, pointer-sized here).
  ImageCaptureDevice *source_;
};

// The imager's trigger was pressed or released while trigger capture is on.
class VSL_API ImageCaptureTriggerEvent : public ImageCaptureEvent {
 public:
  ImageCaptureTriggerEvent();
  ImageCaptureTriggerEvent(const ImageCaptureTriggerEvent &other);
  ImageCaptureTriggerEvent &operator=(const ImageCaptureTriggerEvent &other);
  ~ImageCaptureTriggerEvent() override;

  DWORD Value() const { return value_; }

 protected:
  DWORD value_;
};

// An image was captured and saved.
class VSL_API ImageCaptureSavedEvent : public ImageCaptureEvent {
 public:
  ImageCaptureSavedEvent();
  ImageCaptureSavedEvent(const ImageCaptureSavedEvent &other);
  ImageCaptureSavedEvent &operator=(const ImageCaptureSavedEvent &other);
  ~ImageCaptureSavedEvent() override;

  const std::u16string &FileName() const { return fileName_; }

 protected:
  std::u16string fileName_;  // the saved image's file name
};

// Gets the events of an image capture device.
class VSL_API ImageCaptureListener {
 public:
  ImageCaptureListener();
  ImageCaptureListener(const ImageCaptureListener &other);
  ImageCaptureListener &operator=(const ImageCaptureListener &other);

  virtual void ImageCaptureEventHandler(const ImageCaptureEvent &event) = 0;

 protected:
  // Listeners are not deleted through this interface.
  ~ImageCaptureListener();
};

// An imager, implemented by the native binding library. The operations follow
// the imager's requests; their order in the table is this library's own (the
// Java class's operations first, in its order, then the device's identity and
// listeners).
class VSL_API ImageCaptureDevice {
 public:
  ImageCaptureDevice();
  ImageCaptureDevice(const ImageCaptureDevice &other);
  ImageCaptureDevice &operator=(const ImageCaptureDevice &other);
  virtual ~ImageCaptureDevice();

  virtual void DefaultSettings() = 0;
  virtual DWORD GetBrightness() = 0;
  virtual void SetBrightness(DWORD value) = 0;
  virtual DWORD GetContrast() = 0;
  virtual void SetContrast(DWORD value) = 0;
  virtual DWORD GetExposureTime() = 0;
  virtual void SetExposureTime(DWORD value) = 0;
  virtual bool GetAutoExposure() = 0;
  virtual void SetAutoExposure(bool on) = 0;
  virtual DWORD GetHorizontalImageSize() = 0;
  virtual DWORD GetMaximumHorizontalImageSize() = 0;
  virtual DWORD GetMinimumHorizontalImageSize() = 0;
  virtual void SetHorizontalImageSize(DWORD value) = 0;
  virtual DWORD GetVerticalImageSize() = 0;
  virtual DWORD GetMaximumVerticalImageSize() = 0;
  virtual DWORD GetMinimumVerticalImageSize() = 0;
  virtual void SetVerticalImageSize(DWORD value) = 0;
  virtual DWORD GetSubSamplingFactor() = 0;
  virtual DWORD GetMaximumSubSamplingFactor() = 0;
  virtual void SetSubSamplingFactor(DWORD value) = 0;
  virtual DWORD GetMaximumFileSize() = 0;
  virtual bool GetImagerScanningState() = 0;
  virtual void SetImagerScanningState(bool scanning) = 0;
  virtual void SetTriggerEventCaptureState(bool capture) = 0;
  // Both return the path under which the driver stored the image.
  virtual std::u16string CaptureImage(const std::u16string &fileName) = 0;
  virtual std::u16string CaptureLastValidImage(const std::u16string &fileName) = 0;
  virtual bool GetPowerState() = 0;
  virtual void SetPowerState(bool on) = 0;
  virtual bool GetTriggerEventCaptureState() = 0;
  virtual std::u16string GetDeviceName() = 0;
  virtual std::u16string GetDriverName() = 0;
  virtual std::u16string GetDriverVersion() = 0;
  virtual std::u16string GetFirmwareVersion() = 0;
  virtual void AddImageCaptureListener(ImageCaptureListener *listener) = 0;
  virtual void RemoveImageCaptureListener(ImageCaptureListener *listener) = 0;
  virtual void Dispose() = 0;
  virtual bool IsDisposed() = 0;
};

}  // namespace VantorSolvane::Scanner
#endif
