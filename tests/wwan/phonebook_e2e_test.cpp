// Phonebooks through the library as applications link it: the request layer's
// phonebook requests and the .NET binding's handle functions, on the emulated
// modem's SIM and modem phonebooks.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "VslSdkCommon/wwan.h"
#include "support/terminal.h"
#include "vslemu/wwan.h"
#include "vslhost/platform.h"
#include "vslproto/wwan.h"

namespace {

namespace pw = vsl::proto::wwan;
using VantorSolvane::WWANImpl::WirelessWANImpl;
using Params = VantorSolvane::WWAN::WWanRequestParameters;

// The modem pointer belongs to the installed terminal, so SetUp installs first and then
// initializes the library. TearDown goes the other way and shuts the library down while the
// terminal still exists.
class PhonebookTest : public vsltest::TerminalTest {
 protected:
  void SetUp() override {
    vsltest::TerminalTest::SetUp();
    std::string error;
    ASSERT_TRUE(terminal.Install(Profile(), &error)) << error;
    modem_ = vslemu::WwanHardware::Installed();
    ASSERT_NE(modem_, nullptr);
    ASSERT_EQ(WirelessWANImpl::Initialize(), 0u);
  }
  void TearDown() override {
    WirelessWANImpl::Shutdown();
    vsltest::TerminalTest::TearDown();
  }
  // SetUp calls this through the virtual function, so a derived fixture changes the terminal by
  // overriding it. The PIN is off so that no unlocking is needed, and the SIM gets three slots so
  // that a test can fill it.
  virtual std::string Profile() const { return "[wwan]\npin_enabled = false\nsim_phonebook = 3\n"; }

  WWAN_PHONEBOOK_ENTRY Entry(int16_t book, int16_t index, const std::u16string &number) {
    WWAN_PHONEBOOK_ENTRY e{};
    e.phonebook = book;
    e.entry = index;
    e.entryWord = 1;
    // Copies no terminator; the zeroed struct supplies it, as long as the number is shorter than
    // the field.
    std::copy(number.begin(), number.end(), e.firstText);
    return e;
  }

  // The phonebook of index 0 (the SIM's), as a handle.
  void *SimBook() {
    // Two books come back, followed by a null that ends the list. The second handle is freed here,
    // and the caller must free the one returned.
    void *handles[4] = {};
    DWORD result = 99;
    EXPECT_EQ(WWANGetPhonebooks(handles, 4, &result), 0u);
    EXPECT_EQ(result, 0u);
    EXPECT_NE(handles[0], nullptr);
    EXPECT_NE(handles[1], nullptr);
    EXPECT_EQ(handles[2], nullptr);
    WWANFreeHandle(handles[1]);
    return handles[0];
  }

  vslemu::WwanHardware *modem_ = nullptr;
};

TEST_F(PhonebookTest, AListArrivesAsOneBlockAndSignalsOnce) {
  // Without an event the request is finished when the call returns, so resultCode can be read at
  // once. The return value and resultCode are separate: the first covers the call, the second the
  // modem's answer.
  Params p{nullptr, 0};
  // Written as 7 and then 2, so finding 2 first in the list shows sorting and not the order of
  // writing.
  WWAN_PHONEBOOK_ENTRY a = Entry(1, 7, u"+49301"), b = Entry(1, 2, u"+49302");
  ASSERT_EQ(WirelessWANImpl::WritePhonebookEntry(p, a), 0u);
  ASSERT_EQ(WirelessWANImpl::WritePhonebookEntry(p, b), 0u);
  ASSERT_EQ(p.resultCode, 0u);
  // An auto-reset event: the first wait consumes the signal, so the timeout after Flush proves
  // that no second one followed.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Params q{event, 99};
  WWAN_PHONEBOOK_ENTRY_LIST list{nullptr, 77};
  ASSERT_EQ(WirelessWANImpl::ReadPhonebookEntryList(q, 1, list), 0u);
  ASSERT_EQ(WaitForSingleObject(event, 2000), WAIT_OBJECT_0);
  EXPECT_EQ(q.resultCode, 0u);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.entries[0].entry, 2);  // the modem lists them by index
  EXPECT_EQ(std::u16string(list.entries[1].firstText), u"+49301");
  // The caller owns the list, and this one free releases all its entries.
  std::free(list.entries);
  modem_->Flush();
  EXPECT_EQ(WaitForSingleObject(event, 50), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);

  WWAN_PHONEBOOK_ENTRY read = Entry(1, 7, u"");
  ASSERT_EQ(WirelessWANImpl::ReadPhonebookEntry(p, read), 0u);
  EXPECT_EQ(std::u16string(read.firstText), u"+49301");
  WWAN_PHONEBOOK_LOCATION gone{1, 7};
  ASSERT_EQ(WirelessWANImpl::DeletePhonebookEntry(p, gone), 0u);
  // Reading a deleted entry still returns 0; the missing entry shows in resultCode.
  ASSERT_EQ(WirelessWANImpl::ReadPhonebookEntry(p, read), 0u);
  EXPECT_EQ(p.resultCode, pw::kResultNoEntry);
}

TEST_F(PhonebookTest, NewEntriesTakeTheFirstFreeSlotUntilThePhonebookIsFull) {
  void *book = SimBook();
  int16_t entries = 0;
  ASSERT_EQ(WWANPhonebookGetAttribute(7, book, &entries), 0u);
  EXPECT_EQ(entries, 3);
  DWORD result = 99;
  void *first = nullptr, *second = nullptr, *third = nullptr, *fourth = nullptr;
  // The slots over the test: Anna 0, Ben 1, Anna deleted, Cleo 0, Dan 2, and Eve finds none of the
  // three free.
  ASSERT_EQ(WWANAddNewPhonebookEntry(book, &first, u"Anna", u"+4911", &result), 0u);
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(WWANAddNewPhonebookEntry(book, &second, u"Ben", u"+4912", &result), 0u);
  int16_t index = -1;
  ASSERT_EQ(WWANPhonebookEntryGetAttribute(3, second, &index), 0u);
  EXPECT_EQ(index, 1);
  ASSERT_EQ(WWANDeletePhonebookEntry(book, first, &result), 0u);
  EXPECT_EQ(result, 0u);
  ASSERT_EQ(WWANAddNewPhonebookEntry(book, &third, u"Cleo", u"+4913", &result), 0u);
  ASSERT_EQ(WWANPhonebookEntryGetAttribute(3, third, &index), 0u);
  EXPECT_EQ(index, 0);  // the freed slot again
  ASSERT_EQ(WWANAddNewPhonebookEntry(book, &fourth, u"Dan", u"+4914", &result), 0u);
  void *full = nullptr;
  ASSERT_EQ(WWANAddNewPhonebookEntry(book, &full, u"Eve", u"+4915", &result), 0u);
  // A full phonebook is reported through result, although the call itself returned 0.
  EXPECT_EQ(result, pw::kResultPhonebookFull);
  EXPECT_EQ(modem_->State().entries.size(), 3u);

  // The entries read back, in the phonebook's range.
  void *handles[8];
  ASSERT_EQ(WWANGetPhonebookEntries(book, handles, 8, &result), 0u);
  int n = 0;
  while (handles[n] != nullptr) ++n;
  EXPECT_EQ(n, 3);
  WCHAR text[260];
  ASSERT_EQ(WWANPhonebookEntryGetAttribute(1, handles[0], text), 0u);
  EXPECT_EQ(std::u16string(text), u"Cleo");
  for (int i = 0; i < n; ++i) WWANFreeHandle(handles[i]);
  // Deleting Anna's entry did not release her handle, so first is freed here with the others.
  for (void *h : {first, second, third, fourth, full, book}) WWANFreeHandle(h);
}

TEST_F(PhonebookTest, BadHandlesAndAttributesAreRefused) {
  void *book = SimBook();
  DWORD result = 99;
  void *entry = nullptr;
  ASSERT_EQ(WWANAddNewPhonebookEntry(book, &entry, u"Anna", u"+4911", &result), 0u);
  const DWORD word = 5;
  // Drops the requests made while adding the entry, so the empty list below speaks for the refused
  // write alone.
  modem_->ClearRequests();
  // Attribute 3 is the entry's index; the write is refused with 4 before anything is sent to the
  // modem.
  EXPECT_EQ(WWANPhonebookEntrySetAttribute(3, entry, &word, &result), 4u);  // read only
  EXPECT_TRUE(modem_->IoControlRequests(pw::IOCTL_WWAN_SUBMIT).empty());
  EXPECT_EQ(WWANPhonebookEntrySetAttribute(2, entry, &word, &result), 0u);
  EXPECT_EQ(modem_->State().entries.at(0).word, 5u);
  int16_t v = 0;
  EXPECT_EQ(WWANPhonebookGetAttribute(10, book, &v), 4u);
  EXPECT_EQ(WWANPhonebookGetAttribute(7, entry, &v), 4u);  // an entry is not a phonebook
  // The address of a local variable stands for a pointer that the library did not hand out; it is
  // refused with 4, like a freed handle.
  int foreign = 0;
  EXPECT_EQ(WWANPhonebookEntryGetAttribute(2, &foreign, &v), 4u);
  void *copy = nullptr;
  // The copy has a life of its own: it still reads the word 5 after the original is freed.
  ASSERT_EQ(WWANCopyPrivatePhonebookEntryInformation(entry, &copy), 0u);
  WWANFreeHandle(entry);
  EXPECT_EQ(WWANPhonebookEntryGetAttribute(2, entry, &v), 4u);  // freed
  DWORD copied = 0;
  EXPECT_EQ(WWANPhonebookEntryGetAttribute(2, copy, &copied), 0u);
  EXPECT_EQ(copied, 5u);
  // Filled with a known pointer so that an untouched array can be recognised. One entry and its
  // closing null need two places, so with a capacity of 1 nothing is written.
  void *handles[2] = {&foreign, &foreign};
  ASSERT_EQ(WWANGetPhonebookEntries(book, handles, 1, &result), 0u);  // room for nothing
  EXPECT_EQ(handles[0], &foreign);
  WWANFreeHandle(copy);
  WWANFreeHandle(book);
  WWANFreeHandle(nullptr);
}

// The driver version is what matters here; setup and teardown are inherited unchanged.
class OldPhonebookDriverTest : public PhonebookTest {
  std::string Profile() const override { return "[wwan]\npin_enabled = false\ndriver_version = \"1.10002\"\n"; }
};

TEST_F(OldPhonebookDriverTest, CapabilitiesNeedRequestIdsOfTheirOwn) {
  Params p{nullptr, 0};
  WWAN_PHONEBOOK_LIST *caps = nullptr;
  modem_->ClearRequests();
  // The old driver is refused with 3 without a request being sent. The null pointer below gives 4
  // on the same driver, so the argument is checked before the version.
  EXPECT_EQ(WirelessWANImpl::GetPhonebookCaps(p, &caps), 3u);
  EXPECT_TRUE(modem_->IoControlRequests(pw::IOCTL_WWAN_SUBMIT).empty());
  EXPECT_EQ(WirelessWANImpl::GetPhonebookCaps(p, nullptr), 4u);
}

}  // namespace
