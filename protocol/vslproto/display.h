// The display driver's escapes (ExtEscape on the screen's device context) and
// where the platform keeps the screen's rotation.
#pragma once

#include "vslhost/types.h"
#include "vslproto/record.h"

namespace vsl::proto::display {

// No input; answers below. ExtEscape returns > 0 when done, 0 when the driver
// does not know the escape, < 0 on failure.
inline constexpr int kEscapeColourInfo = 0x186C8;
inline constexpr int kEscapePanelInfo = 0x186C9;

// The display is colour when the escape succeeds and `monochrome` is 0; the
// rest is the driver's own.
struct DISPLAY_COLOUR_INFO {
    BYTE reserved[143];
    BYTE monochrome;
};
VSL_RECORD_SIZE_ALL(DISPLAY_COLOUR_INFO, 144);
VSL_RECORD_OFFSET_ALL(DISPLAY_COLOUR_INFO, monochrome, 143);

// Physical size in millimetres and the panel's type.
struct DISPLAY_PANEL_INFO {
    DWORD width;
    DWORD height;
    BYTE panelType;
    BYTE reserved[3];
};
VSL_RECORD_SIZE_ALL(DISPLAY_PANEL_INFO, 12);
VSL_RECORD_OFFSET_ALL(DISPLAY_PANEL_INFO, height, 4);
VSL_RECORD_OFFSET_ALL(DISPLAY_PANEL_INFO, panelType, 8);

inline constexpr BYTE kPanelTransmissive = 0;
inline constexpr BYTE kPanelReflective = 1;
inline constexpr BYTE kPanelTransreflective = 2;

// The rotation the graphics system starts with (HKEY_LOCAL_MACHINE, DWORD,
// degrees 0, 90, 180 or 270).
inline constexpr char16_t kRotationKey[] = u"System\\GDI\\Rotation";
inline constexpr char16_t kRotationAngleValue[] = u"Angle";

}  // namespace vsl::proto::display
