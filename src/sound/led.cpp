// LEDs of "NLD1:": enumeration over the per-LED request set with the
// single-layout set as fallback, lighting, colour names, and the kept
// driver channel.
#include <algorithm>
#include <cstring>

#include "common/driver_request.h"
#include "common/guard.h"
#include "common/platform.h"
#include "common/process_state.h"
#include "common/text_copy.h"
#include "sound/sound_internal.h"
#include "vslproto/led.h"

namespace vsl::sound {

namespace {

namespace proto = vsl::proto::led;

// PerLed lets the driver write its LED_DESCRIPTION straight into the caller's LedDescription
// array, so the two types must agree in size and field positions. A change to either that shifts
// the name or the default colour stops the build here.
static_assert(sizeof(LedDescription) == sizeof(proto::LED_DESCRIPTION));
static_assert(offsetof(LedDescription, defaultOnColour) == offsetof(proto::LED_DESCRIPTION, defaultOnColour));
static_assert(offsetof(LedDescription, name) == offsetof(proto::LED_DESCRIPTION, name));

constexpr DWORD kReadWrite = 0xC0000000u;
constexpr DWORD kShareReadWrite = 3u;
constexpr char16_t kLayoutName[] = u"Application";

// The channel is opened on first use and kept until LED_Dispose. Every use
// holds the state's lock, so concurrent first calls open one channel.
struct Channel {
  common::DriverRequest driver;

  // Does nothing when the channel is already open, so callers run it before every request. The
  // caller must hold the ChannelState lock.
  SdkErrorCode Open() {
    if (driver.IsOpen()) return VSL_SUCCESS;
    return driver.Open(proto::kStreamName, kReadWrite, kShareReadWrite, 0,
                       common::OpenFailure::Fixed(VSL_E_NOT_SUPPORTED));
  }
};
using ChannelState = common::ProcessState<Channel>;

// A record as the library hands it out: counts within the arrays, the name
// terminated.
void Cut(LedDescription &r) {
  r.componentCount = std::min<DWORD>(r.componentCount, proto::kMaxComponents);
  r.colourCount = std::min<DWORD>(r.colourCount, proto::kMaxColours);
  // A name that fills the whole array loses its last character to the terminator.
  r.name[proto::kNameChars - 1] = u'\0';
}

// The check keeps a negative capacity from turning into a huge size in the cast.
void Clear(LedDescription *records, int capacity) {
  if (capacity > 0) std::memset(records, 0, sizeof(LedDescription) * static_cast<std::size_t>(capacity));
}

// Asks the driver for the LED count, then for one record per index. Any failure sends
// LED_Enumerate on to SingleLayout, so the codes returned here never reach the caller.
SdkErrorCode PerLed(Channel &c, LedDescription *records, int capacity, int *count) {
  if (c.Open() != VSL_SUCCESS) return VSL_E_NOT_SUPPORTED;
  const BYTE zero = 0;
  DWORD leds = 0;
  DWORD returned = 0;
  if (c.driver.Control(proto::IOCTL_LED_GET_COUNT, &zero, 1, &leds, sizeof leds, &returned) != VSL_SUCCESS ||
      returned < sizeof leds)
    return VSL_E_NOT_SUPPORTED;
  // Checked before anything is written, so a short array is left untouched at this point. The max
  // matters: a capacity of -1 cast directly would become 4294967295 and let every count through.
  if (leds > static_cast<DWORD>(std::max(capacity, 0))) return VSL_E_INVALID_ARG;
  // Clears the full capacity, not just the entries about to be filled, so the records after the
  // last LED read as zero.
  Clear(records, capacity);
  *count = static_cast<int>(leds);
  for (DWORD i = 0; i < leds; ++i) {
    const SdkErrorCode r =
        c.driver.Control(proto::IOCTL_LED_GET_INFO, &i, sizeof i, &records[i], sizeof(LedDescription), nullptr);
    // Records before the failing index are already filled and *count is set; SingleLayout clears
    // both before it tries.
    if (r != VSL_SUCCESS) return VSL_MAKE_ERROR(FACILITY_SDK_COMMON, r & 0xFFFFu);
    Cut(records[i]);
  }
  return VSL_SUCCESS;
}

// Describes every LED with the one layout the driver reports; the records differ only in their
// index. Each early return leaves the records zeroed and *count at 0, which is how failure shows.
void SingleLayout(Channel &c, LedDescription *records, int capacity, int *count) {
  Clear(records, capacity);
  *count = 0;
  if (c.Open() != VSL_SUCCESS) return;
  const BYTE zero = 0;
  proto::LED_LAYOUT layout{};
  DWORD returned = 0;
  if (c.driver.Control(proto::IOCTL_LED_GET_LAYOUT, &zero, 1, &layout, sizeof layout, &returned) != VSL_SUCCESS ||
      returned < sizeof layout)
    return;
  if (layout.count > static_cast<DWORD>(std::max(capacity, 0))) return;
  for (DWORD i = 0; i < layout.count; ++i) {
    LedDescription &r = records[i];
    r.index = i;
    r.componentCount = layout.componentCount;
    r.colourCount = layout.colourCount;
    std::memcpy(r.componentColours, layout.componentColours, sizeof r.componentColours);
    std::memcpy(r.colours, layout.colours, sizeof r.colours);
    r.defaultOnColour = layout.defaultOnColour;
    r.defaultOffColour = layout.defaultOffColour;
    r.reserved = layout.reserved;
    common::CopyTerminated(kLayoutName, std::size(kLayoutName) - 1, r.name, proto::kNameChars);
    // The counts copied from the layout have not been checked against the array sizes yet.
    Cut(r);
  }
  *count = static_cast<int>(layout.count);
}

}  // namespace

}  // namespace vsl::sound

using vsl::sound::ChannelState;
namespace led_proto = vsl::proto::led;

extern "C" {

VSL_API SdkErrorCode LED_Enumerate(LedDescription *records, int *count) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    if (records == nullptr || count == nullptr) return VSL_E_INVALID_ARG;
    // On entry *count is the array's capacity, on return the number of LEDs. It is copied first
    // because PerLed may overwrite it before failing, and the fallback still needs the capacity.
    const int capacity = *count;
    auto channel = ChannelState::Lock();
    if (vsl::sound::PerLed(*channel, records, capacity, count) != VSL_SUCCESS)
      vsl::sound::SingleLayout(*channel, records, capacity, count);
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode LED_Set(int index, int colour) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    auto channel = ChannelState::Lock();
    if (channel->Open() != VSL_SUCCESS) return VSL_E_NOT_SUPPORTED;
    const led_proto::LED_SET_ONE one{static_cast<DWORD>(index), static_cast<DWORD>(colour)};
    BYTE answer = 0;
    // When the driver refuses the request for a single LED, the colour goes to all of them and the
    // index is dropped. Only a channel that cannot be opened is reported to the caller.
    if (channel->driver.Control(led_proto::IOCTL_LED_SET_ONE, &one, sizeof one, &answer, 1, nullptr) != VSL_SUCCESS) {
      const DWORD all = static_cast<DWORD>(colour);
      channel->driver.Control(led_proto::IOCTL_LED_SET_ALL, &all, sizeof all, &answer, 1, nullptr);
    }
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode LED_GetColourName(int colour, WCHAR *buffer, int capacityChars) {
  return vsl::common::SdkGuarded([&]() -> SdkErrorCode {
    if (colour < 0 || buffer == nullptr || capacityChars < LED_COLOUR_NAME_MIN_CHARS) return VSL_E_INVALID_ARG;
    const auto capacity = static_cast<std::size_t>(capacityChars);
    std::fill_n(buffer, capacity, u'\0');
    {
      // This block ends the lock before the built-in names are consulted.
      auto channel = ChannelState::Lock();
      const DWORD asked = static_cast<DWORD>(colour);
      if (channel->Open() == VSL_SUCCESS &&
          channel->driver.Control(led_proto::IOCTL_LED_GET_COLOUR_NAME, &asked, sizeof asked, buffer,
                                  static_cast<DWORD>(capacity * sizeof(WCHAR)), nullptr) == VSL_SUCCESS) {
        // The driver may fill the buffer to its last character, so the end is terminated here.
        buffer[capacity - 1] = u'\0';
        return VSL_SUCCESS;
      }
    }
    // Checked only after the driver has been asked, since it may name colours beyond the built-in
    // table.
    if (static_cast<DWORD>(colour) >= led_proto::kColourCount) return VSL_E_INVALID_ARG;
    const WCHAR *name = led_proto::kColourNames[colour];
    vsl::common::CopyTerminated(name, std::char_traits<char16_t>::length(name), buffer, capacity);
    return VSL_SUCCESS;
  });
}

VSL_API SdkErrorCode LED_Dispose(void) {
  return vsl::common::SdkGuarded([]() -> SdkErrorCode {
    // Only the channel is closed; the state stays, and the next LED call opens it again.
    ChannelState::Lock()->driver.Close();
    return VSL_SUCCESS;
  });
}

}  // extern "C"

namespace VantorSolvane::Indicators {

LED::LED() = default;
LED::LED(const LED &) = default;
LED &LED::operator=(const LED &) = default;
LED::~LED() = default;

}  // namespace VantorSolvane::Indicators
