// Requests that carry a secret (a password, a PIN, a passkey): neither the
// drivers' request logs nor the change feed ever hold it, while the rest of
// what they log stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "support/terminal.h"
#include "vslemu/bluetooth.h"
#include "vslemu/changes.h"
#include "vslemu/security.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"
#include "vslproto/bts.h"
#include "vslproto/security.h"
#include "vslproto/wwan.h"

namespace {

namespace bts = vsl::proto::bts;
namespace sec = vsl::proto::security;
namespace pw = vsl::proto::wwan;

// Distinct from anything else a test sends, in every driver's own text form.
constexpr char16_t kSecret[] = u"Zq7Secret";

// Zeroes the whole field first, then copies at most N - 1 units, so the last unit stays zero and
// the field is terminated. Longer text is cut without notice; "Printer" fills seven units and
// leaves zeros behind it.
template <std::size_t N>
void Put(WCHAR (&field)[N], std::u16string_view text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1) * sizeof(WCHAR));
}

std::vector<BYTE> Bytes(const void *data, std::size_t size) {
  const auto *p = static_cast<const BYTE *>(data);
  return {p, p + size};
}

// Lays out a submit as one block: the header, then the raw bytes of the record right behind it.
// The keptBytes of the WWAN cases count from the start of this block, so they begin with
// sizeof(WWAN_SUBMIT). R must be plain data, a struct or an array, since its memory is copied as
// it is.
template <class R>
std::vector<BYTE> Submit(DWORD oid, const R &record) {
  pw::WWAN_SUBMIT head{};
  head.Oid = oid;
  head.InputSize = sizeof record;
  head.InputOffset = pw::kSubmitInputOffset;
  std::vector<BYTE> in = Bytes(&head, sizeof head);
  const std::vector<BYTE> body = Bytes(&record, sizeof record);
  in.insert(in.end(), body.begin(), body.end());
  return in;
}

// An empty needle would be found in anything. Units are compared as BYTE against char, so the
// needle should keep to ASCII values, as both forms of kSecret do.
bool Holds(const std::vector<BYTE> &bytes, const std::string &needle) {
  return std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()) != bytes.end();
}

// The length is passed along because the bytes contain zeros: the nine characters of kSecret give
// 18 bytes, and a plain C string would end early.
std::string Utf16Bytes(std::u16string_view text) { return {reinterpret_cast<const char *>(text.data()), text.size() * 2}; }

// Sends one request (its outcome does not matter: every request is logged)
// and gives what the driver's log kept of requests of its code.
std::vector<vslemu::RecordedRequest> SendAndLog(vslemu::EmulatedDriver &driver, const char16_t *stream, DWORD code,
                                                std::vector<BYTE> in) {
  // Several cases share a driver and even a code, so the log is emptied first; the callers then
  // expect exactly one request.
  driver.ClearRequests();
  HANDLE h = CreateFileW(stream, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // An EXPECT, since the ASSERT macros need a function that returns void.
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  BYTE out[64] = {};
  DWORD returned = 0;
  (void)DeviceIoControl(h, code, in.data(), static_cast<DWORD>(in.size()), out, sizeof out, &returned, nullptr);
  CloseHandle(h);
  return driver.IoControlRequests(code);
}

// The driver pointer is borrowed from the installed terminal, so a Case is built only after
// Install has succeeded.
struct Case {
  const char *what;
  const char16_t *stream;
  DWORD code;
  std::vector<BYTE> in;
  vslemu::EmulatedDriver *driver;
  std::size_t keptBytes = 0;  // of a secret's request: logged as sent before the secret (the rest zero)
};

class SecretRequestTest : public vsltest::TerminalTest {};

TEST_F(SecretRequestTest, NoSecretReachesTheRequestLogOrTheChangeFeed) {
  std::string error;
  ASSERT_TRUE(terminal.Install(&error)) << error;

  bts::SppPairRecord pair{};
  Put(pair.address, u"00:80:25:4A:10:01");
  Put(pair.name, u"Printer");
  Put(pair.passkey, kSecret);
  pw::WWAN_SET_PIN pin{};
  pin.PinType = pw::kPinTypePuk1;
  Put(pin.Pin, kSecret);
  Put(pin.NewPin, kSecret);
  // One list header with one context directly behind it, so the size of the list is also the
  // offset at which the context starts.
  struct Contexts {
    pw::WWAN_CONTEXT_LIST list;
    pw::WWAN_CONTEXT context;
  } contexts{};
  contexts.list.Count = 1;
  contexts.list.DataSize = sizeof contexts.context;
  contexts.list.DataOffset = sizeof contexts.list;
  Put(contexts.context.AccessString, u"internet");
  Put(contexts.context.Password, kSecret);
  // Leaves out the terminator: the array has ten units, the password sent has nine, which makes 18
  // bytes.
  std::vector<BYTE> password = Bytes(kSecret, sizeof kSecret - sizeof(char16_t));

  // A keptBytes of 0 means that no input is logged, only its size. For the PIN the header and the
  // PIN type stay. For the context just the two headers stay, so even the access string "internet"
  // must be zeroed, although it is no secret.
  const Case cases[] = {
      {"Bluetooth pairing", bts::kStreamName, bts::IOCTL_BTS_PAIR_SPP, Bytes(&pair, sizeof pair),
       vslemu::BluetoothHardware::Installed(), 0},
      {"security level 4", sec::kStreamName, sec::IOCTL_SEC_SET_LEVEL_4, password,
       vslemu::SecurityHardware::Installed(), 0},
      {"security level 1", sec::kStreamName, sec::IOCTL_SEC_SET_LEVEL_1, password,
       vslemu::SecurityHardware::Installed(), 0},
      {"WWAN PUK and new PIN", pw::kStreamName, pw::IOCTL_WWAN_SUBMIT, Submit(pw::OID_WWAN_SET_PIN, pin),
       vslemu::WwanHardware::Installed(), sizeof(pw::WWAN_SUBMIT) + offsetof(pw::WWAN_SET_PIN, Pin)},
      {"WWAN context password", pw::kStreamName, pw::IOCTL_WWAN_SUBMIT,
       Submit(pw::OID_WWAN_PROVISIONED_CONTEXTS, contexts), vslemu::WwanHardware::Installed(),
       sizeof(pw::WWAN_SUBMIT) + sizeof(pw::WWAN_CONTEXT_LIST)},
  };
  // The requests carry the secret as UTF-16, while the feed holds text, so both forms are needed.
  const std::string wide = Utf16Bytes(kSecret);
  const std::string narrow = vsltest::ToUtf8(kSecret);
  // Taken before the first request, so that the feed read at the end holds what came after this
  // point.
  const uint64_t since = vslemu::changes::Since(0).seq;
  for (const Case &c : cases) {
    ASSERT_NE(c.driver, nullptr) << c.what;
    const auto logged = SendAndLog(*c.driver, c.stream, c.code, c.in);
    const std::vector<BYTE> &in = c.in;
    // Stops the test here, because the checks below index logged[0].
    ASSERT_EQ(logged.size(), 1u) << c.what;
    EXPECT_EQ(logged[0].inSize, in.size()) << c.what << ": the size is still logged";
    EXPECT_FALSE(Holds(logged[0].input, wide)) << c.what;
    if (c.keptBytes == 0) {
      EXPECT_TRUE(logged[0].input.empty()) << c.what;
    } else {
      // The equal sizes let the comparison and the loop below run over both buffers without
      // passing the end of either.
      ASSERT_EQ(logged[0].input.size(), in.size()) << c.what;
      EXPECT_TRUE(std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(c.keptBytes), logged[0].input.begin()))
          << c.what << ": what comes before the secret is logged as sent";
      // Checking each byte to the end also covers the second secret, NewPin, which lies behind
      // Pin.
      for (std::size_t i = c.keptBytes; i < in.size(); ++i) ASSERT_EQ(logged[0].input[i], 0) << c.what << " at " << i;
    }
  }
  const vslemu::changes::Batch feed = vslemu::changes::Since(since);
  // Without any entry the loop below would pass while checking nothing.
  EXPECT_FALSE(feed.entries.empty());
  for (const auto &e : feed.entries) {
    for (const std::string *text : {&e.text, &e.cause, &e.source}) {
      EXPECT_EQ(text->find(narrow), std::string::npos) << e.text;
      EXPECT_EQ(text->find(wide), std::string::npos) << e.text;
    }
  }
}

// A request without a secret of a driver that keeps some out is logged whole.
TEST_F(SecretRequestTest, OtherRequestsOfTheSameDriversAreLoggedWhole) {
  std::string error;
  ASSERT_TRUE(terminal.Install(&error)) << error;
  BYTE registration[64];
  std::memset(registration, 0x41, sizeof registration);
  const std::u16string event = u"SecretTestEvent";
  // The first case uses the same control code as the PIN request and differs in its OID, so what
  // is kept out must depend on the record and not on the code alone.
  const Case cases[] = {
      {"WWAN registration submit", pw::kStreamName, pw::IOCTL_WWAN_SUBMIT,
       Submit(pw::OID_WWAN_SET_REGISTER_STATE, registration), vslemu::WwanHardware::Installed()},
      {"security event registration", sec::kStreamName, sec::IOCTL_SEC_REGISTER_EVENT,
       Bytes(event.data(), event.size() * 2), vslemu::SecurityHardware::Installed()},
  };
  for (const Case &c : cases) {
    ASSERT_NE(c.driver, nullptr) << c.what;
    const auto logged = SendAndLog(*c.driver, c.stream, c.code, c.in);
    ASSERT_EQ(logged.size(), 1u) << c.what;
    // Compares the full input, so for the submit the header must match as well as the 64 bytes
    // behind it.
    EXPECT_EQ(logged[0].input, c.in) << c.what;
  }
}

}  // namespace
