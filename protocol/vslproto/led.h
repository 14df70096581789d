// The LED driver "NLD1:". It answers one of two request sets: the per-LED
// set describes and lights each LED on its own, the single-layout set gives
// one layout for every LED and lights them all in one colour.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::led {

inline constexpr const WCHAR *kStreamName = u"NLD1:";

// Per-LED set.
inline constexpr DWORD IOCTL_LED_GET_COUNT = 0x8013200Bu;     // in 1 byte (0), out 4 bytes: the count
inline constexpr DWORD IOCTL_LED_GET_INFO = 0x8013200Fu;      // in 4 bytes: index, out LED_DESCRIPTION
inline constexpr DWORD IOCTL_LED_SET_ONE = 0x80132013u;       // in LED_SET_ONE, out 1 byte
// Single-layout set.
inline constexpr DWORD IOCTL_LED_GET_LAYOUT = 0x80132003u;    // in 1 byte (0), out LED_LAYOUT
inline constexpr DWORD IOCTL_LED_SET_ALL = 0x80132007u;       // in 4 bytes: colour, out 1 byte
// Both.
inline constexpr DWORD IOCTL_LED_GET_COLOUR_NAME = 0x80132017u;  // in 4 bytes: colour, out UTF-16 name

inline constexpr DWORD kMaxComponents = 2;
inline constexpr DWORD kMaxColours = 4;
inline constexpr DWORD kNameChars = 128;

// Colour numbers and the names the library falls back on when the driver
// names none ("" for 0).
inline constexpr DWORD kColourNone = 0;
inline constexpr DWORD kColourUnlit = 1;
inline constexpr DWORD kColourRed = 2;
inline constexpr DWORD kColourGreen = 3;
inline constexpr DWORD kColourYellow = 4;
inline constexpr DWORD kColourOrange = 5;
inline constexpr DWORD kColourBlue = 6;
inline constexpr const WCHAR *kColourNames[] = {u"", u"unlit", u"red", u"green", u"yellow", u"orange", u"blue"};
inline constexpr DWORD kColourCount = 7;

// One LED of the per-LED set (and the record the library hands out).
struct LED_DESCRIPTION {
  DWORD index;
  DWORD componentCount;          // at most kMaxComponents
  DWORD colourCount;             // at most kMaxColours
  DWORD componentColours[kMaxComponents];
  DWORD colours[kMaxColours];
  DWORD defaultOnColour;
  DWORD defaultOffColour;
  DWORD reserved;
  WCHAR name[kNameChars];        // terminated
};

// The single-layout answer: the count, then (at 36) the fields of
// LED_DESCRIPTION from componentCount to reserved.
struct LED_LAYOUT {
  DWORD count;
  DWORD unused[8];
  DWORD componentCount;
  DWORD colourCount;
  DWORD componentColours[kMaxComponents];
  DWORD colours[kMaxColours];
  DWORD defaultOnColour;
  DWORD defaultOffColour;
  DWORD reserved;
};

struct LED_SET_ONE {
  DWORD index;
  DWORD colour;
};

VSL_RECORD_SIZE_ALL(LED_DESCRIPTION, 304);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, componentCount, 4);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, colourCount, 8);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, componentColours, 12);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, colours, 20);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, defaultOnColour, 36);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, defaultOffColour, 40);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, reserved, 44);
VSL_RECORD_OFFSET_ALL(LED_DESCRIPTION, name, 48);
VSL_RECORD_SIZE_ALL(LED_LAYOUT, 80);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, componentCount, 36);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, colourCount, 40);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, componentColours, 44);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, colours, 52);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, defaultOnColour, 68);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, defaultOffColour, 72);
VSL_RECORD_OFFSET_ALL(LED_LAYOUT, reserved, 76);
VSL_RECORD_SIZE_ALL(LED_SET_ONE, 8);

}  // namespace vsl::proto::led
