// The built-in terminal profile: a handheld with a scan engine, a pistol grip,
// side scan buttons and a numeric keypad, as it leaves the factory.
#include <string_view>

namespace vslemu {

extern const std::string_view kBuiltInProfileText;

const std::string_view kBuiltInProfileText = R"toml(# Terminal profile of an emulated VT6400 rugged handheld.
#
# Written from the built-in default when the terminal folder was first used;
# edit it to emulate another terminal. Removing a hardware section ([scanner],
# [[battery]], ...) emulates a terminal without that hardware.

[terminal]
model = "VT6400"
# What KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETPLATFORMTYPE) reports.
# "PocketPC" makes the library treat the terminal as a Pocket PC.
platform = "WindowsCE"
# What KernelIoControl(IOCTL_HAL_GET_DEVICE_INFO, SPI_GETOEMINFO) reports.
oem_info = "Vantor Solvane VT6400 Rugged Handheld"
# The folders at the root of the terminal's file system (files/ in the
# terminal folder): \Temp, \Flash Disk.
stores = ["Temp", "Flash Disk"]
# What GetVersionExW reports as the build, and the default locale (an LCID).
os_build = 1400
locale = 0x0409
# The identity a backup profile records: the software version and the two
# parts of the device identifier (ASCII). A profile made with another
# identity is not restored here.
software_version = "1.0.0"
device_preset_id = "VT6400"
device_platform_id = "VT6400-000001"

[vault]
# The backup service "VLT0:": "basic" (the library reads the profile files
# itself) or "extended" (the driver lists profiles and their files).
generation = "extended"
# Where profiles are kept, in the terminal's file system.
directories = ["\\Profiles"]

[trigger]
# Default double-click time of every source, in milliseconds.
double_click_time = 500

# Hardware triggers. Keys used as triggers have the id 0x100 + key code.
[[trigger.source]]
id = 0x1
name = "Scan"

[[trigger.source]]
id = 0x2
name = "Left Scan"

[[trigger.source]]
id = 0x3
name = "Right Scan"

[[trigger.source]]
id = 0x4
name = "Pistol Grip"
double_click_time = 400

[[trigger.source]]
id = 0x170
name = "F1"

[[trigger.source]]
id = 0x171
name = "F2"

[[trigger.source]]
id = 0x10D
name = "Enter"

[keyboard]
# What KEYBOARD.DLL reports as the keyboard type.
type = "VT6400 Numeric"
# Scan codes below this number are the keyboard's (written at install as
# HKLM\HARDWARE\DEVICEMAP\KEYBD "mappingTableSize").
mapping_table_size = 0x80
# How the keyboard hears of remap changes: "semaphores", "event" or "none".
notify = "semaphores"
# Without [[keyboard.key]] entries the keyboard has the numeric layout:
# 0-9, Enter, Escape, Backspace, Period, Space, arrows, F1-F4, Shift, Alpha,
# Orange, Blue and Scan (docs/terminal-profile.md lists their scan codes).

[scanner]
engine = "2D imager"
enabled = true

[display]
# The screen at 0 degrees: pixels, millimetres, bits per pixel.
width = 240
height = 320
width_mm = 43
height_mm = 58
bits_per_pixel = 16
colour = true
# "transmissive", "reflective" or "transreflective".
panel = "transreflective"
# The rotations the screen supports, in degrees.
orientations = [0, 90, 180, 270]
# Whether the display driver answers its colour and panel escapes.
colour_escape = true
panel_escape = true

[backlight]
# The keyboard light and the light sensors fitted.
keyboard = true
display_sensor = true
keyboard_sensor = false
# Raw intensities for 0 % and 100 % (0..255), raw sensor readings likewise.
intensity_low = 10
intensity_high = 200
sensor_low = 0
sensor_high = 4095
# What the sensors read at start, in percent.
ambient = 50

[touch]
installed = true
enabled = true

[[battery]]
name = "Main"
chemistry = "LiIon"
capacity_mah = 4800
level = 85

[[battery]]
name = "Backup"
chemistry = "NiMH"
capacity_mah = 80
level = 100

# The loudspeaker the wave output plays on, and the beeper driver "BEP1:"
# (remove [beeper] to have tones played as a square wave on the loudspeaker).
[audio]
output = true

[beeper]

# LEDs of "NLD1:". Colours: unlit, red, green, yellow, orange, blue (or a
# number). requests = "per-led" (each LED described and lit on its own) or
# "single-layout" (one layout for every LED, all lit in one colour).
[[led]]
name = "Good Read"
requests = "per-led"
components = ["green"]
colours = ["green", "red"]
on = "green"
off = "unlit"

[[led]]
name = "Charge"
components = ["red", "green"]
colours = ["red", "green", "orange"]
on = "orange"
off = "unlit"

[[port]]
name = "COM1:"
description = "Serial Port"
location = "Bottom connector"

[[port]]
name = "COM4:"
description = "Bluetooth Serial"
location = "Internal"

[[adapter]]
name = "WLAN1"
kind = "wlan"
description = "802.11b/g Wireless LAN"

# The radio environment around the terminal: access points its wireless
# adapters can see (add secured ones here or with vsl wlan-ap add).
[wlan]
signal_threshold = -90

[[wlan.ap]]
ssid = "Guest"
bssid = "00:1A:2B:00:00:01"
channel = 6
rssi = -55
)toml";

}  // namespace vslemu
