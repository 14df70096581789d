// Arbitrary bytes as a reader's answers: the scan count, the reader record
// with its name, the information text and the type list stay within what
// the answer holds and within the documented text sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "rfid/rfid_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  namespace proto = vsl::proto::rfid;
  using namespace vsl::rfid;
  DWORD words[4] = {};
  std::memcpy(words, data, std::min(size, sizeof words));
  const auto count = ScanCount((words[0] & 1) != 0, words[0] >> 1, words[1], words[2] % 1000, words[3]);
  if (count && *count > words[2] % 1000) std::abort();

  proto::RFID_READER_RECORD record{};
  proto::RFID_READER_INFO info{};
  if (size >= sizeof record) std::memcpy(&record, data, sizeof record);
  if (size >= sizeof info) std::memcpy(&info, data, sizeof info);
  const std::u16string text = InformationText(info);
  if (text.size() + 1 > RFID_INFORMATION_CHARS) std::abort();
  const std::size_t nameChars = std::min<std::size_t>(size / 2, 9);
  std::u16string name(nameChars, u'A');
  for (std::size_t i = 0; i < nameChars; ++i) name[i] = static_cast<char16_t>(data[i] | (data[i] << 8));
  const auto named = RecordWithName(record, name);
  if (named.has_value() != (!name.empty() && name.size() <= proto::kReaderNameChars)) std::abort();
  if (named && name.find(u'\0') == std::u16string::npos && !RecordNames(*named, name)) std::abort();
  const DWORD types = static_cast<DWORD>(std::min<std::size_t>(size, proto::kMaxTagTypes));
  if (TypeNamesText(data, types).size() + 1 > RFID_TYPES_CHARS) std::abort();
  return 0;
}
