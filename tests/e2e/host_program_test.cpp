// What a station does on Linux: load the plug-in, open the controller port
// to a fixture controller on a pseudo-terminal, and run an item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exports/zv_exports.h"
#include "plenkor.h"
#include "plugin_loader.h"
#include "pty_peer.h"
#include "support/results_db.h"
#include "support/temp_dir.h"

namespace {

using Texts = std::vector<std::string>;

void Collect(void* context, const char* text) { static_cast<Texts*>(context)->push_back(text); }

TEST(HostProgram, RunsAnItemThroughTheLoadedLibrary) {
  zvtest::TempDir dir;
  const std::string db = (dir.path() / "results.db").string();
  ASSERT_EQ(PlenkorSetResultsPath(db.c_str()), 0);

  zvstation::PluginLibrary lib(ZV_PLUGIN_PATH);
  ASSERT_TRUE(lib.loaded()) << lib.error();
  auto setDevice = lib.Get<ComPortSetDevice_Fn>("ComPortSetDevice");
  auto openEx = lib.Get<ComPortOpen_Ex_Fn>("ComPortOpen_Ex");
  auto closeEx = lib.Get<ComPortClose_Ex_Fn>("ComPortClose_Ex");
  auto mmiTest = lib.Get<AT_MMI_TEST_Fn>("AT_MMI_TEST");
  // A lookup that found nothing would leave a null pointer, and calling it would crash the test,
  // so all four are checked before use.
  ASSERT_TRUE(setDevice && openEx && closeEx && mmiTest);

  zvsim::PtyPeer controller(
      [](const std::string& line) {
        // The LCM passes; the rest is the smallest controller.
        return line.rfind("HW@LCM", 0) == 0 ? std::string("OK\r\n")
                                            : zvsim::MinimalControllerReply(line, "V1.02.3");
      });
  ASSERT_TRUE(controller.ok());
  // Ties port number 5 to the pseudo-terminal; this has to come before the open call that names
  // COM5.
  ASSERT_EQ(setDevice(5, controller.slavePath().c_str()), 0);
  Texts portMessages;
  ASSERT_EQ(openEx("<Item SerialPort=\"COM5\" Baudrate=\"115200\"/>", Collect, &portMessages), 0);

  Texts refused;
  // The controller reports V1.02.3, so V2.0 is turned down with -1, and the mismatch text is the
  // sole message.
  EXPECT_EQ(mmiTest("<Item TarVer=\"V2.0\" Window=\"1\" Timeout=\"3000\" IsTest=\"1\" "
                    "TestCMD=\"HW@LCM\" LcmType=\"MONO\" LcmFunPin=\"3\"/>",
                    Collect, &refused),
            -1);
  EXPECT_EQ(refused, Texts{"项目版本不匹配!"});

  Texts shown;
  // V1.02.0 is accepted although the controller says V1.02.3, so the two need not be identical.
  int result = mmiTest("<Item TarVer=\"V1.02.0\" Window=\"1\" Timeout=\"3000\" IsTest=\"1\" "
                       "TestCMD=\"HW@LCM\" LcmType=\"MONO\" LcmFunPin=\"3\"/>",
                       Collect, &shown);
  EXPECT_EQ(result, 0);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], "Target Version: V1.02.3");
  // The 15 bytes from offset 35 are copied from the line under test, so this comparison cannot
  // judge them; the next check looks at the first of them. Everything around them is compared
  // exactly, which also fixes the length at 35 + 15 + 4 = 54 bytes.
  EXPECT_EQ(shown[1], "LCD" + std::string(12, ' ') + "成功" + std::string(16, ' ') +
                          shown[1].substr(35, 15) + "N/A\n");
  EXPECT_EQ(shown[1].substr(35, 1), "0");
  EXPECT_EQ(shown[2], std::string(73, '-'));
  EXPECT_EQ(closeEx("<Item SerialPort=\"COM5\"/>", Collect, &portMessages), 0);

  auto rows = zvtest::QueryResults(db, "SELECT command, passed, info, window_no FROM item_results");
  using S = std::optional<std::string>;
  // QueryResults hands back each column as optional text, so the numbers are compared as "1".
  EXPECT_EQ(rows, (std::vector<zvtest::DbRow>{
                      {S("LCM"), S("1"), S("item=LCD|msg=N/A"),
                       S("1")}}));
  // The full transcript shows the order of the exchange. Each item sends INVALID_CMD and HW@GETVER
  // first; the refused one stops there, and only the second goes on to HW@LCM, with LcmType and
  // LcmFunPin turned into /MONO and /FUN 3.
  EXPECT_EQ(controller.received(), "INVALID_CMD\r\nHW@GETVER\r\nINVALID_CMD\r\nHW@GETVER\r\nHW@LCM /MONO /FUN 3\r\n");
}

}  // namespace
