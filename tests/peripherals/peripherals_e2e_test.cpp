// Through the library as applications link it: an SD/MMC slot's two power
// changes within a second, a pairing's success code, a model R207's type of
// "SD-MMC Card", and an adapter unbound between the list and a query.
#include <string>

#include "VslSdkCommon/errors.h"
#include "VslSdkCommon/peripherals.h"
#include "peripherals/peripherals_fixture.h"
#include "vslemu/ndisuio.h"
#include "vslemu/peripherals.h"
#include "vslhost/devices.h"
#include "vslhost/kernel.h"
#include "vslproto/ndisuio.h"
#include "vslproto/sdc.h"

namespace {

using peritest::PeripheralsTest;

// The one test of this program that changes the slot's power: the table of
// power changes lasts for the process.
TEST_F(PeripheralsTest, SecondSlotChangeWithinASecondIsRefusedBeforeTheDriver) {
  InstallDefault();
  auto *sdc = terminal.terminal()->FindDriver(vsl::proto::sdc::kStreamName);
  int on = 1;
  ASSERT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, PERIPHERAL_SETTING_POWER, &on), 0u);
  int off = 0;
  EXPECT_EQ(PeripheralBoolSetting(PERIPHERAL_TYPE_SDMMC, 0, PERIPHERAL_SETTING_POWER, &off), VSL_E_NOT_READY);
  EXPECT_EQ(sdc->IoControlRequests(vsl::proto::sdc::IOCTL_SDC_SET_POWER).size(), 1u);
  EXPECT_TRUE(vslemu::PeripheralsHardware::Installed()->State().slotPower);
  char details[VSL_ERROR_DETAILS_SIZE] = {};
  vslsdkerrors_getErrorDetails(VSL_E_NOT_READY, details);
  EXPECT_NE(std::string(details).find("(21)"), std::string::npos);
}

TEST_F(PeripheralsTest, PairedIsTheBluetoothFacilitysZeroWhichMapsToNoError) {
  InstallDefault();
  const SdkErrorCode code = Peripheral_BluetoothNativePairSPP(u"00:80:25:4A:10:01", u"Printer", u"0000", 0);
  EXPECT_EQ(code, 0xE70D0000u);
  char cls[VSL_ERROR_JAVA_CLASS_SIZE] = {}, message[VSL_ERROR_DETAILS_SIZE] = {};
  EXPECT_EQ(vslsdkerrors_getJavaExceptionInfo(code, cls, message), 0);
  EXPECT_EQ(Peripheral_BluetoothNativeUnpairSPP(u"00:80:25:4A:10:01"), 0xE70D0000u);
}

TEST_F(PeripheralsTest, R207HasNoSdMmcType) {
  InstallWith("[terminal]\nmodel = \"T\"\noem_info = \"R207\"\n");
  EXPECT_EQ(Peripheral_GetType(u"SD-MMC Card"), 0);
  EXPECT_EQ(Peripheral_GetType(u"PCMCIA Slot1"), 4);
}

TEST_F(PeripheralsTest, AdapterUnboundBetweenTheListAndAQuery) {
  InstallDefault();
  HANDLE uio = CreateFileW(vsl::proto::ndisuio::kStreamName, 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(uio, INVALID_HANDLE_VALUE);
  WCHAR list[PERIPHERAL_ADAPTER_TEXT_CHARS];
  performInitialAdapterDiscovery(uio, list);
  EXPECT_EQ(std::u16string(list), u"WLAN1\teth1");
  ASSERT_TRUE(vslemu::NdisuioHardware::Installed()->SetBound(u"eth1", false));
  WCHAR out[PERIPHERAL_ADAPTER_TEXT_CHARS];
  getReceived(uio, u"eth1", out);
  EXPECT_EQ(std::u16string(out), u"0") << "the query fails and shows 0";
  getMediaStatus(uio, u"eth1", out);
  EXPECT_EQ(std::u16string(out), u"Disconnected");
  CloseHandle(uio);
}

}  // namespace
