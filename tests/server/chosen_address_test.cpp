// The owner's chosen address: what `$ip`, the status label and the tray tip show.
#include <gtest/gtest.h>

#include "tests/kit/server_harness.h"

namespace qv::test {
namespace {

TEST(ChosenAddress, PagesAndLabelFollowItAndFallBackWhenNoInterfaceHoldsIt) {
    ServerHarness h;
    WriteFile(h.root / "index.html", "at $ip");
    h.options.Address = "192.0.2.61";
    h.server->sckWS().SetLocalInterfaces(LanInterfaces({"192.0.2.60", "192.0.2.61"}));
    ASSERT_TRUE(h.Start());
    const std::string port = ":" + std::to_string(h.port());
    EXPECT_EQ(h.display.label_caption, "http://192.0.2.61" + port + "/");
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes.rfind("at 192.0.2.61", 0), 0u);

    // Chosen while running: the next page and the label follow at once.
    h.options.Address = "192.0.2.60";
    h.server->AddressChosen();
    EXPECT_EQ(h.display.label_caption, "http://192.0.2.60" + port + "/");
    EXPECT_EQ(h.display.tray_tip, "Server Active - http://192.0.2.60" + port + "/");
    EXPECT_EQ(h.Get("GET / HTTP/1.0\r\n\r\n").bytes.rfind("at 192.0.2.60", 0), 0u);

    // An address that went away gives the first interface's, without a word.
    h.server->StopServer();
    h.options.Address = "192.0.2.99";
    h.server->AddressChosen();
    EXPECT_EQ(h.display.label_caption, "Inactive");
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.display.label_caption, "http://192.0.2.60:" + std::to_string(h.port()) + "/");
    EXPECT_TRUE(h.display.messages.empty());
}

}  // namespace
}  // namespace qv::test
