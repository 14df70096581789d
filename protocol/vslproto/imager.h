// Protocol of the imager device (announced as an image capture device, by
// default "PSD1:"): I/O-control codes, the device class, the trigger capture
// record and the text answers. Shared by the library and the emulated driver.
//
// Inputs and outputs are plain byte buffers; a 32-bit value travels as 4 bytes. The driver
// checks the ranges of set values; callers pass them unchanged.
#pragma once

#include <cstddef>

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::scanner {

inline constexpr WCHAR kDefaultImagerStreamName[] = u"PSD1:";
// Device name used for the default imager when no device is announced.
inline constexpr WCHAR kUnknownImagerName[] = u"Unknown";

// {7EAE56EA-143C-4A04-B996-B64D371E7EF4}
inline constexpr GUID IMAGE_CAPTURE_DEVICE_CLASS = {
    0x7EAE56EAu, 0x143Cu, 0x4A04u, {0xB9u, 0x96u, 0xB6u, 0x4Du, 0x37u, 0x1Eu, 0x7Eu, 0xF4u}};

// Device type 0x8005 (METHOD_NEITHER).
// Input: the file name only (no directory), UTF-16 with its NUL. Output: the
// path under which the driver stored the image, UTF-16, NUL-terminated, in
// kCaptureAnswerBytes offered.
inline constexpr DWORD IOCTL_PSD_CAPTURE_IMAGE = 0x80052003u;
inline constexpr DWORD IOCTL_PSD_CAPTURE_LAST_VALID_IMAGE = 0x80052007u;
inline constexpr DWORD IOCTL_PSD_GET_MAX_FILE_SIZE = 0x8005200Bu;
inline constexpr DWORD IOCTL_PSD_DEFAULT_SETTINGS = 0x8005200Fu;
inline constexpr DWORD IOCTL_PSD_GET_CONTRAST = 0x80052013u;
inline constexpr DWORD IOCTL_PSD_SET_CONTRAST = 0x80052017u;
inline constexpr DWORD IOCTL_PSD_GET_BRIGHTNESS = 0x8005201Bu;
inline constexpr DWORD IOCTL_PSD_SET_BRIGHTNESS = 0x8005201Fu;
inline constexpr DWORD IOCTL_PSD_GET_EXPOSURE_TIME = 0x80052023u;
inline constexpr DWORD IOCTL_PSD_SET_EXPOSURE_TIME = 0x80052027u;
inline constexpr DWORD IOCTL_PSD_GET_HORIZONTAL_SIZE = 0x8005202Bu;
inline constexpr DWORD IOCTL_PSD_GET_MAX_HORIZONTAL_SIZE = 0x8005202Fu;
inline constexpr DWORD IOCTL_PSD_GET_MIN_HORIZONTAL_SIZE = 0x80052033u;
inline constexpr DWORD IOCTL_PSD_SET_HORIZONTAL_SIZE = 0x80052037u;
inline constexpr DWORD IOCTL_PSD_GET_VERTICAL_SIZE = 0x8005203Bu;
inline constexpr DWORD IOCTL_PSD_GET_MAX_VERTICAL_SIZE = 0x8005203Fu;
inline constexpr DWORD IOCTL_PSD_GET_MIN_VERTICAL_SIZE = 0x80052043u;
inline constexpr DWORD IOCTL_PSD_SET_VERTICAL_SIZE = 0x80052047u;
inline constexpr DWORD IOCTL_PSD_GET_SUB_SAMPLING = 0x8005204Bu;
inline constexpr DWORD IOCTL_PSD_GET_MAX_SUB_SAMPLING = 0x8005204Fu;
inline constexpr DWORD IOCTL_PSD_SET_SUB_SAMPLING = 0x80052053u;
// Input: PSD_TRIGGER_CAPTURE_RECORD.
inline constexpr DWORD IOCTL_PSD_TRIGGER_CAPTURE_ON = 0x80052057u;
inline constexpr DWORD IOCTL_PSD_TRIGGER_CAPTURE_OFF = 0x8005205Bu;
inline constexpr DWORD IOCTL_PSD_GET_AUTO_EXPOSURE = 0x80052067u;  // non-zero = on
inline constexpr DWORD IOCTL_PSD_SET_AUTO_EXPOSURE = 0x8005206Bu;  // 0 or 1
inline constexpr DWORD IOCTL_PSD_POWER_OFF = 0x80052087u;
inline constexpr DWORD IOCTL_PSD_POWER_ON = 0x8005208Bu;
inline constexpr DWORD IOCTL_PSD_GET_POWER_STATE = 0x8005208Fu;  // non-zero = powered
// Output: the device's own name, UTF-16, NUL-terminated, in
// kDeviceNameAnswerBytes offered.
inline constexpr DWORD IOCTL_PSD_GET_DEVICE_NAME = 0x80052093u;

// Device type 0x0019.
inline constexpr DWORD IOCTL_PSD_SCANNING_OFF = 0x00192887u;
inline constexpr DWORD IOCTL_PSD_SCANNING_ON = 0x0019288Bu;
inline constexpr DWORD IOCTL_PSD_GET_SCANNING_STATE = 0x00192893u;  // non-zero = scanning
// Output: version text, UTF-16, in kVersionAnswerBytes offered of a zeroed
// kVersionBufferBytes buffer.
inline constexpr DWORD IOCTL_PSD_GET_DRIVER_VERSION = 0x00192897u;
inline constexpr DWORD IOCTL_PSD_GET_FIRMWARE_VERSION = 0x0019289Bu;

inline constexpr DWORD kCaptureAnswerBytes = 522;      // 261 characters
inline constexpr DWORD kDeviceNameAnswerBytes = 260;   // 130 characters
inline constexpr DWORD kVersionAnswerBytes = 260;
inline constexpr DWORD kVersionBufferBytes = 520;

// IOCTL_PSD_TRIGGER_CAPTURE_ON input: the window that gets the driver's
// trigger capture messages, then the marker twice.
struct PSD_TRIGGER_CAPTURE_RECORD {
  DWORD window;  // 32-bit window handle
  DWORD marker1; // kTriggerCaptureMarker
  DWORD marker2; // kTriggerCaptureMarker
};
inline constexpr DWORD kTriggerCaptureMarker = 0xFEED;

// Posted to the trigger-capture window while trigger capture is on: wParam 1
// when the trigger is pressed, 0 when released; lParam 0.
inline constexpr UINT PSD_MSG_TRIGGER = 0x2420;

VSL_RECORD_SIZE_ALL(PSD_TRIGGER_CAPTURE_RECORD, 12);
VSL_RECORD_OFFSET_ALL(PSD_TRIGGER_CAPTURE_RECORD, marker1, 4);
VSL_RECORD_OFFSET_ALL(PSD_TRIGGER_CAPTURE_RECORD, marker2, 8);

// Image capture devices are enumerated through device notifications: a
// message queue of one message of this many bytes.
inline constexpr DWORD kEnumerationQueueMessageBytes = 64;

}  // namespace vsl::proto::scanner
