// The modem's SMS store as a control command, for tools that show the
// inbox (the face) without opening the modem themselves:
//   sms-store     every message kept: index, status, sender or recipient, text
#include <sstream>
#include <string>
#include <vector>

#include "vslemu/control.h"
#include "vslemu/text.h"
#include "vslemu/wwan.h"
#include "vslproto/wwan.h"

namespace vslemu {
namespace {

namespace pw = vsl::proto::wwan;
using control::Result;

const char *StatusName(uint32_t status) {
  switch (status) {
    case pw::kSmsNew: return "new";
    case pw::kSmsOld: return "read";
    case pw::kSmsSent: return "sent";
    default: return "unknown";
  }
}

Result SmsStore(const std::vector<std::string> &a, bool json) {
  if (a.size() != 1) return {control::kUsage, "", "vsl: usage: sms-store\n"};
  WwanHardware *m = WwanHardware::Installed();
  if (m == nullptr)
    return {control::kFailed, "", "vsl: this terminal has no cellular modem (no [wwan] in its profile, or a bare host)\n"};
  const auto messages = m->State().messages;
  std::ostringstream out;
  if (json) out << "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const WwanSms &s = messages[i];
    const std::string address = Utf16ToUtf8(s.address), text = Utf16ToUtf8(s.text);
    if (json)
      out << (i ? "," : "") << "{\"index\":" << s.index << ",\"status\":" << JsonString(StatusName(s.status))
          << ",\"address\":" << JsonString(address) << ",\"text\":" << JsonString(text) << ",\"timestamp\":" << s.timestamp
          << "}";
    else
      out << s.index << "  " << StatusName(s.status) << "  " << Shown(address) << "  " << Shown(text) << "\n";
  }
  if (json) out << "]\n";
  return {control::kOk, out.str(), ""};
}

const bool g_registered = control::AddCommand("sms-store", &SmsStore);

}  // namespace
}  // namespace vslemu
