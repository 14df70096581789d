// The built-in terminal profile: a handheld with a scan engine, a pistol grip,
// side scan buttons and a numeric keypad, as it leaves the factory.
#include <string_view>

namespace vslemu {

// Holds the default terminal profile as one TOML text. The extern declaration is needed because a
// const object at namespace scope otherwise has internal linkage, and other source files could not
// link to it. Nothing here parses the text, so a mistake in it shows up when the profile is read,
// not when the program is built. The # comments are part of the string and speak to the person who
// edits the profile. Its [power] and [[battery]] parts must satisfy the ranges and names checked
// by ReadPowerConfig and ReadBatteryConfig.
extern const std::string_view kBuiltInProfileText;

// In a raw string, backslashes reach TOML unchanged, so "\\Profiles" is the TOML escape for one
// backslash. The text starts right after the parenthesis, which avoids a blank first line, and
// must not contain the closing delimiter. In TOML a key belongs to the nearest header above it, so
// signal_threshold has to stay before [[wlan.ap]]. The main battery's date, 2025-03-14, is read as
// 45 * 512 + 3 * 32 + 14 = 23150. The six timeouts repeat the PowerConfig defaults, while
// wakeup_keys adds four keys to a list that is empty by default.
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

[rfid]
# An HF RFID reader with its trigger, and two tags in front of it (tag memory
# and locks are kept in rfid-tags.txt once written).
[[rfid.reader]]
name = "RFD1:"
manufacturer = "Vantor Solvane RF-13"
major = 1
minor = 4
types = [1, 3, 4]

[[rfid.tag]]
id = "E004010012345678"
type = 1
blocks = 28
block_size = 4
data = "48656C6C6F"

[[rfid.tag]]
id = "E00401009ABCDEF0"
type = 3
blocks = 16
block_size = 4
locked = [0]

[vault]
# The backup service "VLT0:": "basic" (the library reads the profile files
# itself) or "extended" (the driver lists profiles and their files).
generation = "extended"
# Where profiles are kept, in the terminal's file system.
directories = ["\\Profiles"]

[security]
# The security service "SEC1:". It signals "SolSecurity-Ready" at start
# (ready = true), after ready_delay_ms, or (ready = false) only when told
# to (vsl security ready).
ready = true
ready_delay_ms = 0
# The level at the first start: 1, 2 or 4. Later starts use the level kept
# in security-state.txt.
level = 1
# A level without a password is entered with an empty one. Passwords are
# kept in their stored form only, never in the clear; make one with
# vsl security hash, e.g.
#   [security.passwords]
#   "4" = "pbkdf2-sha1$600000$<salt>$<key>"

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

# The power extension ("PMX1:"): power sources (0 main battery, 1 AC), the
# activity timeouts in seconds (0 = never) written into the power manager's
# registry key on first start, the keys that wake the terminal from suspend
# (virtual-key codes), the reset keys and keyguard, and how many seconds a
# suspend lasts before the terminal resumes by itself (0 = until woken).
# ac, rate (percent per minute) and suspend_threshold (percent) are the
# battery driver's starting point.
[power]
sources = [0, 1]
ac_user_idle = 60
ac_system_idle = 300
ac_suspend = 0
battery_user_idle = 30
battery_system_idle = 60
battery_suspend = 300
wakeup_keys = [0x0D, 0x70, 0x71, 0x72]
warm_reset_key = true
cold_reset_key = true
keyguard = false
resume_delay = 0
ac = false
rate = 0
suspend_threshold = 5

# Switchable peripherals: the PC card sockets ("PCM1:"), the SD/MMC slot
# ("SDC1:"), the GSM radio's setting (gsm = "ril" on "RIL1:", "pwr" on
# "PWR1:" only, or "none") and the Bluetooth radio, device 1 of the power
# extension's device list. Powers at start; they last while the terminal runs.
[peripherals]
pcmcia = true
pcmcia_power = [false, false]
sdmmc = true
sdmmc_power = true
gsm = "ril"
gsm_setting = 0
bluetooth = true
bluetooth_power = true

# Remote devices in range of the Bluetooth serial-profile driver "BTS1:":
# address, name, passkey, kind (serial or scanner). Pairings are kept in
# bluetooth-pairings.txt in the terminal folder (never the passkey).
[bluetooth]
[[bluetooth.device]]
address = "00:80:25:4A:10:01"
name = "Belt Printer"
passkey = "0000"
kind = "serial"

[[bluetooth.device]]
address = "00:80:25:4A:10:02"
name = "Ring Scanner"
passkey = "1234"
kind = "scanner"

[[battery]]
name = "Main"
chemistry = "LiIon"
capacity_mah = 4800
level = 85
temperature = 250
cycle_count = 12
serial = 4711
manufactured = "2025-03-14"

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

# The wave driver "WAV1:": a voice call's audio and its volume.
[wave]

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

# The docking station and the tether port ("DTS0:"): device types (at most
# 127 characters) and the states at start. vsl dock in/out/tether plays them.
[docking]
station_type = "Desktop Cradle"
tether_type = "USB Tether Cable"
docked = false
tethered = false

# Serial ports: a driver key each under its root (SDKList 0 when listed =
# false), announced while attached: always, while docked (dock), while the
# tether port is connected (tether), or by hand (manual: vsl serial attach).
# Ports 10 and up are named \$device\COM10: and so on.
[[port]]
name = "COM1:"
description = "Serial Port"
location = 2

[[port]]
name = "COM4:"
description = "Bluetooth Serial"
location = 2

[[port]]
name = "COM5:"
root = "Drivers\\VantorSolvane"
description = "Cradle Serial Port"
location = 3
attached = "dock"

[[port]]
prefix = "COM"
index = 12
root = "Drivers\\USB\\ClientDrivers\\VantorSolvaneUsbSerial"
description = "USB Serial Adapter"
location = 4
attached = "manual"

# Network adapters of "UIO1:": name, kind (wlan or ethernet), MAC, link speed
# (bit/s), frame and packet sizes, the link and the packet counters at start;
# bound = "always", "dock" (while docked) or "manual" (vsl net bind); a wlan
# adapter's association at start (ssid, bssid, rssi, frequency in kHz) when
# no access point of [wlan] decides it.
[[adapter]]
name = "WLAN1"
kind = "wlan"
description = "802.11b/g Wireless LAN"
mac = "00:1B:2C:00:00:01"
link_speed = 54000000
frame_size = 1500
packet_size = 1514
bound = "always"

[[adapter]]
name = "ETH1"
kind = "ethernet"
description = "Cradle Ethernet"
mac = "00:1B:2C:00:00:02"
link_speed = 100000000
frame_size = 1500
packet_size = 1514
connected = true
received = 0
sent = 0
receive_errors = 0
send_errors = 0
bound = "dock"

# The radio environment around the terminal: access points its wireless
# adapters can see (add secured ones here or with vsl wlan-ap add).
[wlan]
signal_threshold = -90

[[wlan.ap]]
ssid = "Guest"
bssid = "00:1A:2B:00:00:01"
channel = 6
rssi = -55

# What the OEM layer says about the machine, its memory and the program/store
# division (pages; a change made with the ratio applies at the next boot and
# is kept in system-state.txt), the registry's Ident and owner record (seeded
# when absent), the about-device library's items and the shell's task bar.
# Leave uid_first/uid_second out for an unprogrammed identifier.
[system]
ram_bytes = 67108864
uid_first = "VT6400"
uid_second = "000001"
flash_kb = 262144
boot_version = "BC 1.02"
model = "VT6400-S"
processor_vendor = "Intel"
processor_core = "ARMv5"
processor_name = "PXA270"
processor_mhz = 520
free_program_bytes = 25165824
free_store_bytes = 12582912
page_size = 4096
store_pages = 4096
ram_pages = 8192
ident_name = "VT6400"
ident_desc = "Rugged handheld"
owner_name = "Warehouse 3"
owner_company = "Vantor Solvane"
about_answers = true

[system.about]
"Keypad" = "Numeric"
"Radio" = "802.11b/g"

# The power controller's permanent data area ("PCO1:"): its size in bytes,
# the first 4 of them the library's header. Kept in permanent-data.bin.
[permanent_data]
size = 256

# The dial-up line: its devices, and a far end that answers as vsl ras-answer says.
[[ras.device]]
name = "Modem on COM1:"
type = "modem"

# The cellular modem behind "UIO2:" and its SIM (PIN 1234, PUK 12345678).
[wwan]
miniport = "WWAN"
driver_version = "1.10003"
iccid = "89490200001234567890"
pin = "1234"
puk = "12345678"
rssi = 20

[[wwan.network]]
id = "26201"
name = "Telekom.de"
home = true

[[wwan.network]]
id = "26202"
name = "Vodafone.de"
)toml";

}  // namespace vslemu
