// LEDs of the LED driver "NLD1:": list them with their colours, light one in
// a colour, name a colour. The driver is kept open from the first call that
// needs it until LED_Dispose.
//
// Every flat function has C linkage, lets no exception out and returns an
// SdkErrorCode.
#pragma once

#include "VslSdkCommon/sdk_types.h"

// Colour numbers.
#define LED_COLOUR_NONE 0
#define LED_COLOUR_UNLIT 1
#define LED_COLOUR_RED 2
#define LED_COLOUR_GREEN 3
#define LED_COLOUR_YELLOW 4
#define LED_COLOUR_ORANGE 5
#define LED_COLOUR_BLUE 6

// Smallest buffer LED_GetColourName takes, in characters.
#define LED_COLOUR_NAME_MIN_CHARS 64

// One LED (304 bytes, the driver's record).
typedef struct LedDescription {
  DWORD index;
  DWORD componentCount;  // at most 2
  DWORD colourCount;     // at most 4
  DWORD componentColours[2];
  DWORD colours[4];
  DWORD defaultOnColour;
  DWORD defaultOffColour;
  DWORD reserved;
  WCHAR name[128];  // terminated
} LedDescription;

#ifdef __cplusplus
extern "C" {
#endif

// `count` holds the capacity of `records` on entry and the number of LEDs on
// return (0, with the capacity's records cleared, when the driver answers
// neither request set or has more LEDs than the capacity). 0xE7010057 for a
// null argument; otherwise 0.
VSL_API SdkErrorCode LED_Enumerate(LedDescription *records, int *count);
// 0xE7010032 when the driver does not open; else 0, whatever it answered.
VSL_API SdkErrorCode LED_Set(int index, int colour);
// The driver's name of the colour, else the fallback name of colours 0 to 6,
// terminated within capacityChars. 0xE7010057 for a negative colour, a
// capacity below 64 or a colour neither names.
VSL_API SdkErrorCode LED_GetColourName(int colour, WCHAR *buffer, int capacityChars);
// Closes the driver; the next call opens it again.
VSL_API SdkErrorCode LED_Dispose(void);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace VantorSolvane::Indicators {

// An LED of the terminal, implemented by the native class binding library.
class VSL_API LED {
 public:
  LED();
  LED(const LED &other);
  LED &operator=(const LED &other);

  virtual bool DeviceHasLEDs() = 0;
  virtual std::vector<std::u16string> EnumerateLEDs() = 0;
  virtual int GetComponentCount() = 0;
  virtual std::vector<std::u16string> GetAvailableComponentColours() = 0;
  virtual std::vector<std::u16string> GetAvailableColours() = 0;
  virtual std::u16string GetDefaultOnColour() = 0;
  virtual std::u16string GetDefaultOffColour() = 0;
  virtual void SetLED(int colour) = 0;
  virtual void TakeOwnership() = 0;
  virtual void ReleaseOwnership() = 0;

 protected:
  virtual ~LED();
};

}  // namespace VantorSolvane::Indicators
#endif
