// The emulated RFID readers and the tags in front of them.
//
// Each reader of the profile's [rfid] section is a stream driver ("RFD1:")
// announced under the reader class while attached; it answers the reader
// protocol (vslproto/rfid.h) over the tags in its field. Tags keep their
// memory and lock bits in the terminal folder, as a physical tag keeps them.
// This header plays the hardware: tags added and removed, carried into and
// out of a reader's field, readers attached and detached, trigger presses.
//
//   auto rfid = vslemu::RfidHardware::Installed();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vslemu/api.h"
#include "vslhost/types.h"
#include "vslproto/rfid.h"

namespace vslemu {

struct RfidTagDefinition {
  std::vector<uint8_t> id;  // up to 32 bytes, zero-padded to 32
  uint32_t type = 1;
  uint32_t blocks = 0;
  uint32_t blockSize = 0;   // blocks x blockSize at most 64 KiB
  std::vector<uint8_t> data;     // from block 0; the rest is zero
  std::vector<uint32_t> locked;  // block numbers
};

struct RfidTagInfo {
  std::vector<uint8_t> id;  // 32 bytes
  uint32_t type = 0;
  uint32_t blocks = 0;
  uint32_t blockSize = 0;
  std::vector<uint8_t> data;
  std::vector<uint32_t> locked;
  std::u16string field;  // the reader whose field it is in; empty: none
};

struct RfidReaderInfo {
  std::u16string name;
  std::u16string manufacturer;
  uint32_t majorVersion = 0;
  uint32_t minorVersion = 0;
  std::vector<uint8_t> types;
  bool attached = false;
  HWND triggerWindow = nullptr;  // where trigger reports go; null: none
};

class VSLEMU_API RfidHardware {
 public:
  virtual ~RfidHardware();
  // The installed terminal's readers and tags; null when it has none.
  static std::shared_ptr<RfidHardware> Installed();

  virtual bool AddTag(const RfidTagDefinition &tag, std::string *error) = 0;
  virtual bool RemoveTag(const std::vector<uint8_t> &id, std::string *error) = 0;
  // Into the field of `reader` (empty: the first reader), out of any other.
  virtual bool EnterField(const std::vector<uint8_t> &id, const std::u16string &reader, std::string *error) = 0;
  virtual bool LeaveField(const std::vector<uint8_t> &id, std::string *error) = 0;
  virtual bool Attach(const std::u16string &reader, bool attached, std::string *error) = 0;
  // Posts the press or release report to the reader's registered window
  // (empty name: the first reader). False when it has none.
  virtual bool Trigger(const std::u16string &reader, bool press, std::string *error) = 0;

  virtual std::vector<RfidReaderInfo> Readers() const = 0;
  virtual std::vector<RfidTagInfo> Tags() const = 0;
};

}  // namespace vslemu
