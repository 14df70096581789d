// The owner record the control panel keeps, read as the system information's
// owner properties.
#include <cstring>

#include "common/text_copy.h"
#include "system/system_internal.h"
#include "vslproto/owner.h"

namespace vsl::system {

namespace {

namespace owner = vsl::proto::owner;

template <std::size_t N>
std::u16string Field(const WCHAR (&field)[N]) {
  return std::u16string(field, common::BoundedLength(field, N));
}

// Joins the parts with single spaces: "1", "555" and "0100" give "1 555 0100". An empty first or
// second part adds no space.
std::u16string Phone(const std::u16string &first, const std::u16string &second, const std::u16string &third) {
  std::u16string text;
  if (!first.empty()) text += first + u" ";
  if (!second.empty()) text += second + u" ";
  return text + third;
}

}  // namespace

// Returns the longest start of the text whose UTF-8 form, with a terminator, fits in the given
// bytes. With 33 bytes that is 32 ASCII characters, or 10 three-byte ones: 1 + 30 = 31, and
// another would make 34.
std::u16string Bounded(const std::u16string &text, std::size_t bytes) {
  std::size_t used = 1, i = 0;
  while (i < text.size()) {
    const char16_t c = text[i];
    // A surrogate pair takes four bytes and is kept or dropped whole; a lone surrogate counts as
    // three.
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    const std::size_t width = pair ? 4 : c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
    if (used + width > bytes) break;
    used += width;
    i += pair ? 2 : 1;
  }
  return text.substr(0, i);
}

Pairs OwnerProperties(const BYTE *bytes, DWORD size) {
  // Only a record of exactly the expected size is read; anything else gives no properties.
  if (bytes == nullptr || size != sizeof(owner::OWNER_RECORD)) return {};
  owner::OWNER_RECORD r;
  std::memcpy(&r, bytes, sizeof r);
  const std::pair<const char16_t *, std::u16string> fields[] = {
      {u"User's Name", Bounded(Field(r.name), 33)},
      {u"User's Company", Bounded(Field(r.company), 33)},
      {u"User's Address", Bounded(Field(r.address), 129)},
      {u"User's Home Phone Number", Bounded(Phone(Field(r.homePhone1), Field(r.homePhone2), Field(r.homePhone3)), 128)},
      {u"User's Work Phone Number", Bounded(Phone(Field(r.workPhone1), Field(r.workPhone2), Field(r.workPhone3)), 128)},
  };
  Pairs pairs;
  for (const auto &[name, value] : fields)
    if (!value.empty()) pairs.emplace_back(name, value);
  return pairs;
}

}  // namespace vsl::system
