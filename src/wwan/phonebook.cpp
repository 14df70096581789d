// The .NET binding's phonebooks: heap objects handed out as opaque handles
// (a phonebook with its slot states, an entry with its two texts), each
// request synchronous through the request layer.
//
// Handles are checked against the objects alive (wwan/objects.h). The
// objects' lock is held through every phonebook operation, so an object
// cannot be freed while another thread uses it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "VslSdkCommon/wwan.h"
#include "common/critical_section.h"
#include "common/guard.h"
#include "vslproto/wwan.h"
#include "wwan/channel.h"
#include "wwan/objects.h"

namespace vsl::wwan {
namespace {

namespace pw = vsl::proto::wwan;
using common::ScopedLock;
using VantorSolvane::WWANImpl::WirelessWANImpl;

// WWANAddNewPhonebookEntry tests only for kSlotUsed, so the other two states are treated alike:
// both mean the slot is worth a probe. A slot wrongly marked free costs one extra read, because
// the modem is asked again before anything is written.
enum SlotState : DWORD { kSlotInitial = 0, kSlotFree = 1, kSlotUsed = 2 };

class WWANPhonebook final : public CommonObjectDestruction {
 public:
  DWORD value = 0;
  DWORD common = 0;
  DWORD flags = 0;
  // The position in the capability list, which the requests use as the phonebook's number.
  int16_t index = 0;
  int16_t entries = 0;
  int16_t low = 0;
  int16_t high = 0;
  // One state per entry number, so its size equals `entries`. An entry number from the modem or
  // from an entry handle must be checked against that range before it is used as an index here.
  std::vector<SlotState> slots;
};

// Refers to its phonebook by number, not by pointer, so freeing the phonebook's handle leaves its
// entries valid. The texts are cut to 63 and 127 units before they are stored.
class WWANPhonebookEntry final : public CommonObjectDestruction {
 public:
  std::u16string firstText;
  std::u16string secondText;
  DWORD word = 1;
  int16_t entry = 0;
  int16_t phonebook = 0;
};

// Asks the driver once per process and keeps the answer in the shared Objects, so the caller must
// hold that lock, as Run does.
bool DriverNewerThan10075() {
  Objects &o = TheObjects();
  if (o.newerThan10075 < 0) {
    int major = 0, minor = 0;
    // A version that could not be read counts as not newer, and that answer is kept too. Version
    // 1.10075 gives 0, while 1.10076 and 2.0 give 1.
    o.newerThan10075 = WirelessWANImpl::GetDriverVersion(major, minor) == 0 && (major > 1 || (major == 1 && minor > 10075));
  }
  return o.newerThan10075 == 1;
}

// The count is tested before the unit is read, so a field filled to its end without a terminator
// is not read past `chars`.
std::u16string Cut(const WCHAR *text, std::size_t chars) {
  std::size_t n = 0;
  while (n < chars && text[n] != u'\0') ++n;
  return std::u16string(text, n);
}

// Builds the modem's record from an entry. The record starts zeroed, so whatever lies behind the
// copied texts stays zero and no stale memory goes to the modem.
pw::WWAN_PHONEBOOK_ENTRY RecordOf(const WWANPhonebookEntry &e) {
  pw::WWAN_PHONEBOOK_ENTRY r{};
  r.Phonebook = e.phonebook;
  r.Entry = e.entry;
  r.EntryWord = e.word;
  std::copy_n(e.firstText.begin(), std::min<std::size_t>(e.firstText.size(), 63), r.Number);
  std::copy_n(e.secondText.begin(), std::min<std::size_t>(e.secondText.size(), 127), r.Name);
  return r;
}

// The reverse of RecordOf. The object returned is not in the live list yet: until Keep has
// registered it, Live does not find it and no handle to it works.
WWANPhonebookEntry *EntryOf(const pw::WWAN_PHONEBOOK_ENTRY &r) {
  auto *e = new WWANPhonebookEntry();
  e->phonebook = r.Phonebook;
  e->entry = r.Entry;
  e->word = r.EntryWord;
  e->firstText = Cut(r.Number, 63);
  e->secondText = Cut(r.Name, 127);
  return e;
}

// Copies handles into the caller's array: at most maxCount - 1, each
// followed by a null; those that do not fit are freed.
void HandOut(std::vector<CommonObjectDestruction *> &made, void **handles, int maxCount) {
  // One place is set aside for the closing null. With maxCount 5 and 7 objects made, fit is 4:
  // places 0 to 3 get handles, place 4 is null, and the last three objects are destroyed because
  // nobody could ever free them.
  std::size_t fit = maxCount > 1 ? static_cast<std::size_t>(maxCount - 1) : 0;
  fit = std::min(fit, made.size());
  for (std::size_t i = 0; i < fit; ++i) {
    handles[i] = made[i];
    handles[i + 1] = nullptr;
  }
  for (std::size_t i = fit; i < made.size(); ++i) Destroy(made[i]);
}

// Sends the whole record for the entry's present location. `*result` is written only when the
// request was made, so a caller must look at the status first and at the modem's code second.
DWORD WriteEntry(const WWANPhonebookEntry &e, DWORD *result) {
  WWanRequestParameters p{nullptr, 0};
  WWAN_PHONEBOOK_ENTRY raw;
  const pw::WWAN_PHONEBOOK_ENTRY r = RecordOf(e);
  std::memcpy(&raw, &r, sizeof raw);
  const DWORD status = WirelessWANImpl::WritePhonebookEntry(p, raw);
  if (status == 0) *result = p.resultCode;
  return status;
}

// Every exported phonebook function does its work through this. The lock is taken inside Guarded,
// so an exception from the body unwinds the lock before it is turned into a status and cannot
// cross the C boundary.
template <class Body>
DWORD Run(Body &&body) noexcept {
  return common::Guarded<DWORD>(kNoMemory, kNotIssued, [&] {
    ScopedLock lock(TheObjects().lock);
    return body();
  });
}

}  // namespace
}  // namespace vsl::wwan

using namespace vsl::wwan;

extern "C" {

VSL_API DWORD WWANGetPhonebooks(void **handles, int maxCount, DWORD *result) {
  if (handles == nullptr || result == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    WWanRequestParameters p{nullptr, 0};
    WWAN_PHONEBOOK_LIST *caps = nullptr;
    const DWORD status = WirelessWANImpl::GetPhonebookCaps(p, &caps);
    if (status != 0) return status;
    *result = p.resultCode;
    if (p.resultCode != 0 || caps == nullptr) {
      std::free(caps);
      return kMade;
    }
    pw::WWAN_PHONEBOOK_LIST h;
    // The answer is one block of bytes: a header, then Count items starting at ItemsOffset. Header
    // and items are copied out instead of being read through cast pointers, so their alignment in
    // the block does not matter.
    std::memcpy(&h, caps, sizeof h);
    std::vector<CommonObjectDestruction *> made;
    for (DWORD i = 0; i < h.Count; ++i) {
      pw::WWAN_PHONEBOOK_CAPS_ITEM item;
      std::memcpy(&item, reinterpret_cast<const BYTE *>(caps) + h.ItemsOffset + i * sizeof item, sizeof item);
      auto *book = Keep(new WWANPhonebook());
      book->value = item.Value;
      book->common = h.Common;
      book->flags = item.Flags;
      book->index = static_cast<int16_t>(i);
      // A negative count becomes 0 here. It sizes the slot vector below, where the cast to size_t
      // would turn -1 into an enormous length.
      book->entries = std::max<int16_t>(item.Entries, 0);
      book->low = item.Low;
      book->high = item.High;
      book->slots.assign(static_cast<std::size_t>(book->entries), kSlotInitial);
      made.push_back(book);
    }
    std::free(caps);
    HandOut(made, handles, maxCount);
    return kMade;
  });
}

VSL_API DWORD WWANGetPhonebookEntries(void *phonebook, void **handles, int maxCount, DWORD *result) {
  if (handles == nullptr || result == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    WWANPhonebook *book = Live<WWANPhonebook>(phonebook);
    if (book == nullptr) return kBadParameter;
    WWanRequestParameters p{nullptr, 0};
    WWAN_PHONEBOOK_ENTRY_LIST list{nullptr, 0};
    const DWORD status = WirelessWANImpl::ReadPhonebookEntryList(p, static_cast<unsigned>(book->index), list);
    if (status != 0) return status;
    *result = p.resultCode;
    std::vector<CommonObjectDestruction *> made;
    if (p.resultCode == 0) {
      // The list just read replaces whatever was known: every slot is free until an entry in the
      // list claims it. A failed read leaves the old states alone.
      std::fill(book->slots.begin(), book->slots.end(), kSlotFree);
      const bool newer = DriverNewerThan10075();
      for (DWORD i = 0; i < list.count; ++i) {
        pw::WWAN_PHONEBOOK_ENTRY r;
        std::memcpy(&r, &list.entries[i], sizeof r);
        if (r.Entry < 0 || r.Entry >= book->entries) continue;  // outside the phonebook: no handle, no gap
        // Drivers that are not newer get the fixed word 1, the same value a fresh entry object
        // starts with.
        if (!newer) r.EntryWord = 1;
        made.push_back(Keep(EntryOf(r)));
        book->slots[static_cast<std::size_t>(r.Entry)] = kSlotUsed;
      }
    }
    std::free(list.entries);
    HandOut(made, handles, maxCount);
    return kMade;
  });
}

// Stores a new entry in the first slot that the modem itself reports as empty. The handle is
// handed out before any modem request, so the caller has to free it even when the phonebook turns
// out to be full or a request fails.
VSL_API DWORD WWANAddNewPhonebookEntry(void *phonebook, void **entryOut, const WCHAR *secondText, const WCHAR *firstText,
                                       DWORD *result) {
  if (entryOut == nullptr || secondText == nullptr || firstText == nullptr || result == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    WWANPhonebook *book = Live<WWANPhonebook>(phonebook);
    if (book == nullptr) return kBadParameter;
    auto *entry = Keep(new WWANPhonebookEntry());
    entry->firstText = Cut(firstText, 63);
    entry->secondText = Cut(secondText, 127);
    *entryOut = entry;
    for (int16_t i = 0; i < book->entries; ++i) {
      if (book->slots[static_cast<std::size_t>(i)] == kSlotUsed) continue;
      WWanRequestParameters p{nullptr, 0};
      pw::WWAN_PHONEBOOK_ENTRY probe{};
      probe.Phonebook = book->index;
      probe.Entry = i;
      WWAN_PHONEBOOK_ENTRY raw;
      std::memcpy(&raw, &probe, sizeof raw);
      const DWORD status = WirelessWANImpl::ReadPhonebookEntry(p, raw);
      if (status != 0) return status;
      // The slot is occupied after all, for instance because no list was read yet. Remembering
      // that spares the next call this probe.
      if (p.resultCode == 0) {
        book->slots[static_cast<std::size_t>(i)] = kSlotUsed;
        continue;
      }
      if (p.resultCode != pw::kResultNoEntry) {
        // Only "no such entry" frees a slot: another failure overwrites nothing.
        *result = p.resultCode;
        return kMade;
      }
      // The location is known only now; WriteEntry takes it from the object.
      entry->phonebook = book->index;
      entry->entry = i;
      const DWORD written = WriteEntry(*entry, result);
      book->slots[static_cast<std::size_t>(i)] = kSlotUsed;
      return written;
    }
    *result = pw::kResultPhonebookFull;
    return kMade;
  });
}

// Deletes the entry in the modem only. The entry's handle stays alive until WWANFreeHandle.
VSL_API DWORD WWANDeletePhonebookEntry(void *phonebook, void *entry, DWORD *result) {
  if (result == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    WWANPhonebook *book = Live<WWANPhonebook>(phonebook);
    WWANPhonebookEntry *e = Live<WWANPhonebookEntry>(entry);
    // The two are matched by phonebook number, so a copy of the phonebook's handle works as well
    // as the original.
    if (book == nullptr || e == nullptr || e->phonebook != book->index) return kBadParameter;
    WWanRequestParameters p{nullptr, 0};
    WWAN_PHONEBOOK_LOCATION where{book->index, e->entry};
    const DWORD status = WirelessWANImpl::DeletePhonebookEntry(p, where);
    if (status == 0) *result = p.resultCode;
    if (e->entry >= 0 && e->entry < book->entries) book->slots[static_cast<std::size_t>(e->entry)] = kSlotFree;
    return status;
  });
}

VSL_API DWORD WWANPhonebookGetAttribute(unsigned attribute, void *phonebook, void *out) {
  if (attribute > 9 || out == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    const WWANPhonebook *book = Live<WWANPhonebook>(phonebook);
    if (book == nullptr) return kBadParameter;
    // Writes exactly as many bytes as the attribute's type has: four for 0 and 1, one for 2 to 5,
    // two for 6 to 9. The caller's buffer must match.
    auto put = [&](auto value) { std::memcpy(out, &value, sizeof value); };
    switch (attribute) {
      case 0: put(book->value); break;
      case 1: put(book->common); break;
      // Attributes 2 to 5 are bits 0 to 3 of the flags. With flags 5, attributes 2 and 4 give 1,
      // and 3 and 5 give 0.
      case 2: case 3: case 4: case 5: put(static_cast<BYTE>((book->flags >> (attribute - 2)) & 1)); break;
      case 6: put(book->index); break;
      case 7: put(book->entries); break;
      case 8: put(book->low); break;
      default: put(book->high); break;
    }
    return kMade;
  });
}

VSL_API DWORD WWANPhonebookEntryGetAttribute(unsigned attribute, void *entry, void *out) {
  if (attribute > 4 || out == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    const WWANPhonebookEntry *e = Live<WWANPhonebookEntry>(entry);
    if (e == nullptr) return kBadParameter;
    if (attribute <= 1) {
      // The caller's buffer holds 260 units.
      const std::u16string &text = attribute == 0 ? e->firstText : e->secondText;
      WCHAR *buffer = static_cast<WCHAR *>(out);
      const std::size_t n = std::min<std::size_t>(text.size(), 259);
      std::copy_n(text.begin(), n, buffer);
      buffer[n] = u'\0';
      // The last unit is cleared whatever the text's length, so the buffer must really have 260
      // units even for a short text.
      buffer[259] = u'\0';
    } else if (attribute == 2) {
      std::memcpy(out, &e->word, sizeof e->word);
    } else {
      const int16_t v = attribute == 3 ? e->entry : e->phonebook;
      std::memcpy(out, &v, sizeof v);
    }
    return kMade;
  });
}

VSL_API DWORD WWANPhonebookEntrySetAttribute(unsigned attribute, void *entry, const void *value, DWORD *result) {
  if (attribute > 2 || value == nullptr || result == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    WWANPhonebookEntry *e = Live<WWANPhonebookEntry>(entry);
    if (e == nullptr) return kBadParameter;
    if (attribute == 0) e->firstText = Cut(static_cast<const WCHAR *>(value), 63);
    if (attribute == 1) e->secondText = Cut(static_cast<const WCHAR *>(value), 127);
    if (attribute == 2) std::memcpy(&e->word, value, sizeof e->word);
    // The modem takes whole records, so changing one attribute sends the other two again from the
    // object.
    return WriteEntry(*e, result);
  });
}

// The copy has its own slot states: what is later learned through one handle does not reach the
// other. It needs its own WWANFreeHandle.
VSL_API DWORD WWANCopyPrivatePhonebookInformation(void *phonebook, void **copyOut) {
  if (copyOut == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    const WWANPhonebook *book = Live<WWANPhonebook>(phonebook);
    if (book == nullptr) return kBadParameter;
    *copyOut = Keep(new WWANPhonebook(*book));
    return kMade;
  });
}

VSL_API DWORD WWANCopyPrivatePhonebookEntryInformation(void *entry, void **copyOut) {
  if (copyOut == nullptr) return kBadParameter;
  return Run([&]() -> DWORD {
    const WWANPhonebookEntry *e = Live<WWANPhonebookEntry>(entry);
    if (e == nullptr) return kBadParameter;
    *copyOut = Keep(new WWANPhonebookEntry(*e));
    return kMade;
  });
}

VSL_API void WWANFreeHandle(void *handle) {
  if (handle == nullptr) return;
  Run([&]() -> DWORD {
    // Asking for the base class matches every kind of object, so this one function frees
    // phonebooks, entries and voice calls. A handle already freed is no longer in the list and is
    // ignored.
    if (CommonObjectDestruction *o = Live<CommonObjectDestruction>(handle)) Destroy(o);
    return kMade;
  });
}

}  // extern "C"
