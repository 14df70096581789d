// System information through the library as applications get it.
#include <string>

#include "VslSdkCommon/system.h"
#include "support/terminal.h"

namespace {

class SystemEndToEnd : public vsltest::TerminalTest {};

std::u16string MachineType(DWORD capacity, BOOL *cut) {
  std::u16string buffer(capacity + 1, u'#');
  DWORD cap = capacity;
  *cut = system_GetMachineType(buffer.data(), &cap);
  EXPECT_EQ(cap, capacity) << "the capacity is not changed";
  return buffer;
}

TEST_F(SystemEndToEnd, TheMachineTypeIsTheOemTextCopiedByTheCapacityRule) {
  ASSERT_TRUE(terminal.Install("[terminal]\nmodel = \"T\"\noem_info = \"Flash Disk\"\n"));
  struct Case {
    DWORD capacity;
    std::u16string written;  // the buffer after the call, one unit past the capacity
    BOOL cut;
  };
  const Case cases[] = {
      {8, std::u16string(u"Flash D\0#", 9), TRUE},
      {10, std::u16string(u"Flash Dis\0#", 11), TRUE},
      {11, std::u16string(u"Flash Disk\0#", 12), FALSE},
      {13, std::u16string(u"Flash Disk\0\0\0#", 14), FALSE},
      {1, std::u16string(u"\0#", 2), TRUE},
      {0, u"#", TRUE},
  };
  for (const Case &c : cases) {
    BOOL cut = -1;
    EXPECT_EQ(MachineType(c.capacity, &cut), c.written) << c.capacity;
    EXPECT_EQ(cut, c.cut) << c.capacity;
  }
  DWORD cap = 8;
  EXPECT_EQ(system_GetMachineType(nullptr, &cap), TRUE) << "a null buffer";
  WCHAR untouched[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(system_GetMachineType(untouched, nullptr), TRUE) << "a null capacity";
  EXPECT_EQ(untouched[0], u'#');
}

TEST_F(SystemEndToEnd, WithoutAnOemLayerTheMachineTypeIsUnknown) {
  WCHAR text[64];
  DWORD cap = 64;
  EXPECT_EQ(system_GetMachineType(text, &cap), FALSE);
  EXPECT_EQ(std::u16string(text), u"Unknown");
  ASSERT_TRUE(terminal.Install());
  EXPECT_EQ(system_GetMachineType(text, &cap), FALSE);
  EXPECT_EQ(std::u16string(text), u"Vantor Solvane VT6400 Rugged Handheld");
}

}  // namespace
