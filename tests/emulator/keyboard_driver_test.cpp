// The emulated keyboard: its profile section, what it installs in the
// registry and the kernel's namespace, its module's entry points and how it
// reloads its remap tables.
#include <gtest/gtest.h>

#include <string>

#include "emulator_fixture.h"
#include "vslemu/keyboard.h"
#include "vslemu/trigger.h"
#include "vslhost/platform.h"
#include "vslproto/keyboard.h"

namespace {

namespace kproto = vsl::proto::keyboard;
using vslemu::KeyboardHardware;

class KeyboardDriverTest : public emutest::TerminalTest {
 protected:
  // Takes the body of the section and adds the header itself. A failed install is recorded but
  // does not end the test, so callers that use the pointer check it for null first.
  KeyboardHardware *Install(const std::string &section) {
    std::string error;
    EXPECT_TRUE(vslemu::InstallTerminal(emutest::ParseOrDie("[keyboard]\n" + section), &error)) << error;
    return KeyboardHardware::Installed();
  }

  template <class Fn>
  static Fn Entry(HMODULE m, const WCHAR *name) {
    // The detour through void (*)() avoids the compiler's warning about casting between unlike
    // function types. An entry point that is not exported stays null, which the callers check.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddressW(m, name)));
  }
};

// One profile the parser must refuse. The name becomes part of the test's name, so it may hold
// only letters and digits.
struct SectionCase {
  const char *name;
  const char *text;
  const char *error;  // a fragment of the refusal
};

class KeyboardSectionTest : public ::testing::TestWithParam<SectionCase> {};

// Works on the parser alone, with nothing installed. Only a fragment of the message is compared,
// so the rest of its wording may change.
TEST_P(KeyboardSectionTest, RefusesTheProfileNamingTheProblem) {
  vslemu::Profile p;
  std::string error;
  EXPECT_FALSE(vslemu::Profile::Parse(std::string("[keyboard]\n") + GetParam().text, "test.toml", p, error));
  EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The less obvious rows: one unknown entry point spoils a list that also has a good one; "A" and
// "a" count as the same key even with different scan codes; and a table of 16 entries covers scan
// codes 0 to 15, so 16 is the first one outside.
INSTANTIATE_TEST_SUITE_P(
    Errors, KeyboardSectionTest,
    ::testing::Values(
        SectionCase{"Notify", "notify = \"loud\"\n", "notify in [keyboard]"},
        SectionCase{"SizeZero", "mapping_table_size = 0\n", "mapping_table_size"},
        SectionCase{"EntryPoint", "entry_points = [\"KeybdDriverGetInfo\", \"Other\"]\n", "entry_points"},
        SectionCase{"Function", "[[keyboard.key]]\nscan = 2\nname = \"A\"\nfunction = \"Jump\"\n", "function in"},
        SectionCase{"KeyTwice",
                    "[[keyboard.key]]\nscan = 2\nname = \"A\"\nfunction = \"SendCode\"\n"
                    "[[keyboard.key]]\nscan = 3\nname = \"a\"\nfunction = \"SendCode\"\n",
                    "listed twice"},
        SectionCase{"KeyBeyondTable",
                    "mapping_table_size = 16\n[[keyboard.key]]\nscan = 16\nname = \"A\"\nfunction = \"Skip\"\n",
                    "not below mapping_table_size"},
        SectionCase{"TypeTooLong", "type = \"" "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                                   "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"\n",
                    "longer than 259"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(KeyboardDriverTest, InstallsItsTableSizeSemaphoresAndModule) {
  KeyboardHardware *kb = Install("type = \"Alpha 40\"\nmapping_table_size = 0x66\n");
  ASSERT_NE(kb, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kproto::kKeybdKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // bytes goes in as the room available and comes back as the size stored, so it must be set
  // before the query.
  DWORD size = 0, bytes = sizeof size, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, kproto::kMappingTableSizeValue, nullptr, &type, reinterpret_cast<BYTE *>(&size), &bytes),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(size, 0x66u);
  EXPECT_EQ(kb->MappingTableSize(), 0x66u);
  for (const WCHAR *name : {kproto::kParametersChangedName, kproto::kUnicodeParametersChangedName}) {
    // Creating a semaphore under a name in use opens the existing one and sets
    // ERROR_ALREADY_EXISTS, which is how the test learns that the driver made it. The error is
    // read at once, before another call can replace it.
    HANDLE s = CreateSemaphoreW(nullptr, 0, 1, name);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(s);
  }
  HMODULE m = LoadDriver(kproto::kModuleName);
  ASSERT_NE(m, nullptr);
  auto getInfo = Entry<kproto::KeybdDriverGetInfoFn>(m, kproto::kGetInfoEntry);
  ASSERT_NE(getInfo, nullptr);
  WCHAR text[kproto::kKeyboardTypeChars] = {};
  // This entry point answers non-zero for success and zero for failure, as the unknown request 999
  // shows below.
  EXPECT_NE(getInfo(0, kproto::kInfoKeyboardType, text), 0);
  EXPECT_EQ(std::u16string(text), u"Alpha 40");
  BYTE supported = 0;
  EXPECT_NE(getInfo(0, kproto::kInfoRemapSupported, &supported), 0);
  EXPECT_EQ(supported, 1);
  EXPECT_EQ(getInfo(0, 999, text), 0);
  auto scanCode = Entry<kproto::GetKeyboardScanCodeFn>(m, kproto::kGetScanCodeEntry);
  ASSERT_NE(scanCode, nullptr);
  WORD scan = 0;
  EXPECT_EQ(scanCode(0x70, &scan), 0u);  // F1
  EXPECT_EQ(scan, 0x3B);
  // No key of the layout produces 0xE9. That is reported in the return value, where a key that is
  // found gives 0.
  EXPECT_EQ(scanCode(0xE9, &scan), kproto::kScanCodeNone);
  // The test's own reference is given back first, so it cannot be what keeps the module loadable
  // after the uninstall.
  FreeLibrary(m);

  // Uninstalled, it leaves no module behind.
  vslemu::UninstallTerminal();
  EXPECT_EQ(LoadDriver(kproto::kModuleName), nullptr);
}

// module = false removes the whole module, while entry_points keeps it and limits what it exports
// to the names listed.
TEST_F(KeyboardDriverTest, SwitchesDropTheModuleOrItsEntryPoints) {
  Install("module = false\n");
  EXPECT_EQ(LoadDriver(kproto::kModuleName), nullptr);
  // The first terminal is taken down before the second profile is installed.
  vslemu::UninstallTerminal();
  Install("entry_points = [\"SCRemap_GetKeyboardScanCode\"]\n");
  HMODULE m = LoadDriver(kproto::kModuleName);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetProcAddressW(m, kproto::kGetInfoEntry), nullptr);
  EXPECT_NE(GetProcAddressW(m, kproto::kGetScanCodeEntry), nullptr);
  FreeLibrary(m);
}

TEST_F(KeyboardDriverTest, LoadsItsTablesAtStartAndOnEachNotification) {
  HKEY table = nullptr;
  DWORD disposition = 0;
  // Each remap table is a subkey of the keyboard's key. It is filled before the install because
  // the driver reads the tables when it starts.
  const std::u16string path = std::u16string(kproto::kKeybdKey) + u"\\" + kproto::kTableKeys[kproto::kTableBlue];
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &table,
                            &disposition),
            ERROR_SUCCESS);
  // The value's name is the scan code as text; its data packs the new code, 0x42, together with
  // the function that sends it.
  const DWORD value = kproto::EntryValue(0x42, kproto::kSendCode);
  const DWORD bad = 1;
  RegSetValueExW(table, u"0x0003", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value), sizeof value);
  RegSetValueExW(table, u"junk", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&bad), sizeof bad);
  KeyboardHardware *kb = Install("");
  ASSERT_NE(kb, nullptr);
  // The load at start counts as the first reload, so the notification further down makes it two.
  EXPECT_EQ(kb->Reloads(), 1u);
  ASSERT_EQ(kb->Remaps().size(), 1u);  // what it cannot read it passes over
  // A remap holds for its own table only: scan code 3 gives 0x42 in the blue table and still '2'
  // in the normal one.
  EXPECT_EQ(kb->Resolve(0x03, kproto::kTableBlue)->data, 0x42);
  EXPECT_EQ(kb->Resolve(0x03, kproto::kTableNormal)->data, u'2');  // the layout's
  EXPECT_FALSE(kb->Resolve(0x7F, kproto::kTableNormal));
  EXPECT_EQ(kb->FindKey("orange"), std::optional<uint16_t>(0x5B));

  // The value is deleted before the semaphore is released. The other way round, the driver could
  // reload while the old entry is still there.
  RegDeleteValueW(table, u"0x0003");
  RegCloseKey(table);
  HANDLE s = CreateSemaphoreW(nullptr, 0, 1, kproto::kParametersChangedName);
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  ReleaseSemaphore(s, 1, nullptr);
  CloseHandle(s);
  // The reload runs outside this thread, so the test waits for the count. Five seconds is the
  // upper limit, not a fixed delay.
  ASSERT_TRUE(kb->WaitForReloads(2, std::chrono::seconds(5)));
  // The junk value is still in the registry, so an empty list also shows that it was passed over a
  // second time.
  EXPECT_TRUE(kb->Remaps().empty());
}

TEST_F(KeyboardDriverTest, AProfileLayoutReplacesTheDefault) {
  // The lower-case "sendcode" is accepted as a function name as well.
  KeyboardHardware *kb = Install(
      "[[keyboard.key]]\nscan = 0x10\nname = \"Go\"\nfunction = \"sendcode\"\ndata = 0x0D\n"
      "[[keyboard.key]]\nscan = 0x11\nname = \"Fire\"\nfunction = \"Trigger\"\ndata = 0x4\n");
  ASSERT_NE(kb, nullptr);
  // Exactly the two keys listed: a profile's layout is not merged with the default one, so the key
  // "1" is gone as well.
  ASSERT_EQ(kb->Layout().size(), 2u);
  EXPECT_EQ(kb->Resolve(0x11, 0)->function, kproto::kTrigger);
  EXPECT_FALSE(kb->FindKey("1"));
}

// --- the keyboard queue, the broadcaster and the keys ---------------------------------

struct BadMessage {
  const char *name;
  DWORD size;         // bytes written
  // The accepted values are 12 here and 76 for the body, as the rows that test something else
  // show.
  DWORD headerSize;
  DWORD bodySize;
  DWORD command;
  DWORD flags;
  // Null stands for a name field filled to the end without a terminator; an empty string leaves
  // the field zeroed.
  const char16_t *eventName;
};

class KeyboardQueueTest : public KeyboardDriverTest, public ::testing::WithParamInterface<BadMessage> {};

// Each message has one thing wrong. It must be counted as bad, send no key and leave an event it
// had no business with untouched.
TEST_P(KeyboardQueueTest, DropsMessagesOfTheWrongShapeAndSignalsNothing) {
  KeyboardHardware *kb = Install("");
  ASSERT_NE(kb, nullptr);
  const BadMessage &c = GetParam();
  // MSGQUEUE_ALLOW_BROKEN lets this end exist whether or not the other one is open; the final
  // FALSE asks for the writing end.
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kproto::kQueueMaxMessages, kproto::kMessageSize,
                    FALSE};
  HANDLE writer = CreateMsgQueue(kproto::kQueueName, &o);
  ASSERT_NE(writer, nullptr);
  // Manual reset and not signalled: once set it would stay set, so the late check below cannot
  // miss it.
  HANDLE victim = CreateEventW(nullptr, TRUE, FALSE, u"SomeoneElsesEvent");
  kproto::KBD_MSG msg{};
  msg.headerSize = c.headerSize;
  msg.bodySize = c.bodySize;
  msg.command = c.command;
  msg.parameter = 0x41;
  msg.flags = c.flags;
  // Copies at most the field's length. The message was zeroed, so a shorter name is terminated
  // without further work.
  for (std::size_t i = 0; c.eventName != nullptr && c.eventName[i] != u'\0' && i < kproto::kEventNameChars; ++i)
    msg.eventName[i] = c.eventName[i];
  if (c.eventName == nullptr)  // no terminator at all
    for (auto &ch : msg.eventName) ch = u'A';
  // Only c.size bytes go out, so the short cases send the beginning of an otherwise well-formed
  // message.
  ASSERT_TRUE(WriteMsgQueue(writer, &msg, c.size, 0, 0));
  // The wait also ends for a dropped message: it returns with one bad message counted and no
  // command. Without it the counters could be read before the reader got there.
  ASSERT_TRUE(kb->WaitForCommands(1, std::chrono::seconds(5)));
  const auto counters = kb->Counters();
  EXPECT_EQ(counters.badMessages, 1u);
  EXPECT_EQ(counters.commands, 0u);
  EXPECT_TRUE(kb->SentKeys().empty());
  EXPECT_EQ(WaitForSingleObject(victim, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(victim);
  CloseMsgQueue(writer);
}

// The size must be 268 exactly. 88 is header plus body, 12 + 76, and still refused, as is 267. The
// rows with a right size change one field. Flags 1 in the last three brings the event name into
// play; with flags 0 an empty name is not what is wrong.
INSTANTIATE_TEST_SUITE_P(
    WrongSizes, KeyboardQueueTest,
    ::testing::Values(BadMessage{"Four", 4, 12, 76, 9, 0, u""}, BadMessage{"HeaderOnly", 12, 12, 76, 9, 0, u""},
                      BadMessage{"Meaningful88", 88, 12, 76, 9, 0, u""}, BadMessage{"OneShort", 267, 12, 76, 9, 0, u""},
                      BadMessage{"HeaderSize", 268, 16, 76, 9, 0, u""}, BadMessage{"BodySize", 268, 12, 72, 9, 0, u""},
                      BadMessage{"Command31", 268, 12, 76, 31, 0, u""},
                      BadMessage{"UnterminatedName", 268, 12, 76, 9, 1, nullptr},
                      BadMessage{"ForeignEvent", 268, 12, 76, 9, 1, u"SomeoneElsesEvent"},
                      BadMessage{"EmptyName", 268, 12, 76, 9, 1, u""}),
    [](const auto &param) { return std::string(param.param.name); });

TEST_F(KeyboardDriverTest, TheQueueHasOneReaderAndTheBroadcasterOneWindow) {
  ASSERT_NE(Install(""), nullptr);
  MSGQUEUEOPTIONS o{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_ALLOW_BROKEN, kproto::kQueueMaxMessages, kproto::kMessageSize,
                    TRUE};
  // The driver holds the reading end already, so asking for it again finds the queue existing.
  HANDLE q = CreateMsgQueue(kproto::kQueueName, &o);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseMsgQueue(q);
  HWND w = FindWindowW(kproto::kBroadcastWindowClass, nullptr);
  ASSERT_NE(w, nullptr);
  // The last argument is the modifier's index. Index 1 is off and answers 0; index 6 lies beyond
  // the modifiers and answers -1.
  EXPECT_EQ(SendMessageW(w, kproto::KBD_MSG_GET_MODIFIER_STATE, 0, 1), 0);
  EXPECT_EQ(SendMessageW(w, kproto::KBD_MSG_GET_MODIFIER_STATE, 0, 6), -1);
  vslemu::UninstallTerminal();
  EXPECT_EQ(FindWindowW(kproto::kBroadcastWindowClass, nullptr), nullptr);
  Install("reader = false\nbroadcaster = false\n");
  // With the reader switched off nobody has made the queue, so this call creates it.
  q = CreateMsgQueue(kproto::kQueueName, &o);
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseMsgQueue(q);
  EXPECT_EQ(FindWindowW(kproto::kBroadcastWindowClass, nullptr), nullptr);
}

TEST_F(KeyboardDriverTest, ModifiersStepThroughTheirCyclesAndOneShotsLastOneKey) {
  KeyboardHardware *kb = Install("");
  ASSERT_NE(kb, nullptr);
  const uint16_t blue = *kb->FindKey("Blue");
  const uint16_t one = *kb->FindKey("1");
  // A failed ASSERT in the lambda leaves only the lambda; the test itself goes on.
  auto tap = [&](uint16_t scan) {
    ASSERT_TRUE(kb->Press(scan));
    ASSERT_TRUE(kb->Release(scan));
  };
  // Tapping the modifier goes from off to one-shot to locked and back to off. Another key uses up
  // a one-shot, but leaves a lock alone.
  tap(blue);
  EXPECT_EQ(kb->ModifierState(2), vslemu::kModifierOneShot);
  tap(one);
  EXPECT_EQ(kb->ModifierState(2), vslemu::kModifierOff);
  tap(blue);
  tap(blue);
  EXPECT_EQ(kb->ModifierState(2), vslemu::kModifierLocked);
  tap(one);
  EXPECT_EQ(kb->ModifierState(2), vslemu::kModifierLocked);
  tap(blue);
  EXPECT_EQ(kb->ModifierState(2), vslemu::kModifierOff);
  EXPECT_FALSE(kb->Press(0x7F));  // nothing there
  // An index with no modifier reads as 0 and is not an error.
  EXPECT_EQ(kb->ModifierState(9), 0u);
  // Index 2 is valid, as the next line shows; the state 3 is what is refused.
  EXPECT_FALSE(kb->SetModifierState(2, 3));
  EXPECT_TRUE(kb->SetModifierState(2, vslemu::kModifierLocked));
  EXPECT_EQ(vslemu::ModifierIndexByName("alpha"), 4u);
  EXPECT_STREQ(vslemu::ModifierName(5), "Control");
}

TEST_F(KeyboardDriverTest, TriggerKeysAndKeysThatAreTriggerSourcesPressTheTriggerDriver) {
  std::string error;
  // Both drivers come from one profile, since the keyboard has to find the trigger driver's
  // sources.
  ASSERT_TRUE(vslemu::InstallTerminal(
      emutest::ParseOrDie("[trigger]\n[[trigger.source]]\nid = 0x1\n[[trigger.source]]\nid = 0x170\n[keyboard]\n"),
      &error))
      << error;
  KeyboardHardware *kb = KeyboardHardware::Installed();
  auto *trigger = vslemu::TriggerHardware::Installed();
  ASSERT_NE(kb, nullptr);
  ASSERT_NE(trigger, nullptr);
  // Reads the sources afresh at each call; an id that is not listed counts as not pressed.
  auto pressed = [&](uint32_t id) {
    for (const auto &s : trigger->Sources())
      if (s.id == id) return s.pressed;
    return false;
  };
  // F1 has no trigger function of its own here; it reaches the trigger driver because source 0x170
  // is in the profile. The Scan key below drives source 0x1.
  ASSERT_TRUE(kb->Press(*kb->FindKey("F1")));
  EXPECT_TRUE(pressed(0x170));
  ASSERT_TRUE(kb->Release(*kb->FindKey("F1")));
  EXPECT_FALSE(pressed(0x170));
  ASSERT_TRUE(kb->Press(*kb->FindKey("Scan")));
  EXPECT_TRUE(pressed(0x1));
  ASSERT_TRUE(kb->Release(*kb->FindKey("Scan")));
  // Presses and releases both count: two keys with two changes each.
  EXPECT_EQ(kb->Counters().triggers, 4u);
}

}  // namespace
