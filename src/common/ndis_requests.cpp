/*
 * Wraps synchronous DeviceIoControl calls on a driver handle that the caller opened and still
 * owns. No state is kept between calls. The binding walk yields adapter names, which a caller can
 * pass to the object query or the wireless test. Byte counts from the driver are checked or
 * clamped before the answer is used, and failures come back as false or a shorter list.
 */
#include "common/ndis_requests.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "vslproto/ndisuio.h"

namespace vsl::common {

namespace uio = vsl::proto::ndisuio;

namespace {

constexpr DWORD kBindingAnswerBytes = 2048;
// Bounds the walk even if the driver keeps answering every index.
constexpr DWORD kMaxBindings = 256;

}  // namespace

// A failure at index 0 gives an empty list, so callers cannot tell a failed query from no
// adapters.
std::vector<std::u16string> AdapterBindings(HANDLE driver) {
  std::vector<std::u16string> names;
  for (DWORD index = 0; index < kMaxBindings; ++index) {
    uio::NDISUIO_QUERY_BINDING q{index, 0, 0, 0, 0};
    alignas(4) BYTE answer[kBindingAnswerBytes] = {};
    DWORD bytes = 0;
    if (!DeviceIoControl(driver, uio::IOCTL_NDISUIO_QUERY_BINDING, &q, sizeof q, answer, sizeof answer, &bytes, nullptr))
      break;
    bytes = std::min(bytes, kBindingAnswerBytes);
    uio::NDISUIO_QUERY_BINDING a{};
    if (bytes < sizeof a) break;
    std::memcpy(&a, answer, sizeof a);
    // The name must lie within what came back; it ends at its terminator
    // or at the end of its span, whichever comes first.
    if (a.DeviceNameOffset < sizeof a || a.DeviceNameOffset > bytes || a.DeviceNameLength > bytes - a.DeviceNameOffset)
      break;
    // The offset was compared with bytes before the subtraction, so the remaining length could not
    // wrap. With 100 bytes back and offset 40, a length up to 60 passes.
    std::u16string name;
    // Units are put together from bytes, low byte first, so an odd offset is harmless. An odd
    // length drops its last byte.
    for (DWORD at = a.DeviceNameOffset; at + 1 < a.DeviceNameOffset + a.DeviceNameLength; at += 2) {
      const char16_t c = static_cast<char16_t>(answer[at] | (answer[at + 1] << 8));
      if (c == u'\0') break;
      name.push_back(c);
    }
    // An empty name is still added and the walk goes on.
    names.push_back(std::move(name));
  }
  return names;
}

bool QueryAdapterObject(HANDLE driver, const WCHAR *adapter, DWORD oid, void *data, DWORD size, DWORD *returned) {
  if (returned != nullptr) *returned = 0;
  // The record, the data and a word of slack (the record's own data word on
  // the terminal: 12 bytes and the data); most objects are a few bytes and
  // need no allocation.
  alignas(8) BYTE small[64];
  std::vector<BYTE> large;
  const std::size_t total = uio::kOidDataOffset + size + 4;
  BYTE *buffer = small;
  if (total > sizeof small) {
    large.resize(total);
    buffer = large.data();
  }
  std::memset(buffer, 0, total);
  const vsl::proto::DevicePtr name = vsl::proto::ToDevicePtr(adapter);
  std::memcpy(buffer + offsetof(uio::NDISUIO_QUERY_OID, Oid), &oid, sizeof oid);
  std::memcpy(buffer + offsetof(uio::NDISUIO_QUERY_OID, ptcDeviceName), &name, sizeof name);
  if (data != nullptr && size > 0) std::memcpy(buffer + uio::kOidDataOffset, data, size);
  DWORD bytes = 0;
  const BOOL ok = DeviceIoControl(driver, uio::IOCTL_NDISUIO_QUERY_OID_VALUE, buffer, static_cast<DWORD>(total), buffer,
                                  static_cast<DWORD>(total), &bytes, nullptr);
  // The count is the driver's word: never more than the buffer holds.
  const DWORD dataBytes = bytes > uio::kOidDataOffset ? std::min<DWORD>(bytes - uio::kOidDataOffset, size) : 0;
  // With size 4, a driver count of 8 data bytes gives 4, and a count that ends within the header
  // gives 0.
  if (returned != nullptr) *returned = dataBytes;
  if (!ok) return false;
  if (dataBytes > 0) std::memcpy(data, buffer + uio::kOidDataOffset, dataBytes);
  return true;
}

bool QueryAdapterValue(HANDLE driver, const WCHAR *adapter, DWORD oid, DWORD *value) {
  DWORD v = 0, returned = 0;
  // An answer under 4 bytes counts as failure, and *value then keeps its old content.
  if (!QueryAdapterObject(driver, adapter, oid, &v, sizeof v, &returned) || returned < sizeof v) return false;
  *value = v;
  return true;
}

bool IsWirelessAdapterOn(HANDLE driver, const std::u16string &name) {
  // This match is case-sensitive and needs no driver call.
  if (name.find(u"SDCCF10G") != std::u16string::npos || name.find(u"ODIM") != std::u16string::npos) return true;
  uio::NIC_STATISTICS s{};
  s.Size = sizeof s;
  s.ptcDeviceName = vsl::proto::ToDevicePtr(name.c_str());
  DWORD bytes = 0;
  if (!DeviceIoControl(driver, uio::IOCTL_NDISUIO_NIC_STATISTICS, nullptr, 0, &s, sizeof s, &bytes, nullptr)) return false;
  // The answer must reach the end of the medium field, or the zero set above could pass for a
  // reported type.
  if (bytes < offsetof(uio::NIC_STATISTICS, PhysicalMediaType) + sizeof(DWORD)) return false;
  return s.PhysicalMediaType == uio::kPhysicalMediumWirelessLan;
}

std::u16string UpperAdapterName(std::u16string text) {
  for (auto &c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - (u'a' - u'A'));
  return text;
}

}  // namespace vsl::common
