// Tests of the share window on a made-up server: what it reads of the server through its source
// and where the address chosen for `$ip` goes.
#include "shell/share_window.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <string>
#include <vector>

#include "tests/kit/named_interface.h"

namespace qv::test {
namespace {

// A server the test sets by hand, with the addresses its window chose for `$ip`.
struct MadeUpServer {
    bool running = false;
    int listening_port = 0;
    int start_port = 0;
    std::string chosen;
    std::vector<std::string> choices;

    ShareSource Source() {
        return ShareSource{
            .running = [this] { return running; },
            .listening_port = [this] { return listening_port; },
            .start_port = [this] { return start_port; },
            .chosen_address = [this] { return chosen; },
            .choose_address =
                [this](const std::string& address) {
                    choices.push_back(address);
                    chosen = address;
                },
        };
    }
};

std::vector<std::string> Rows(const ShareWindow& share) {
    std::vector<std::string> rows;
    rows.reserve(static_cast<std::size_t>(share.lstAddresses->count()));
    for (int i = 0; i < share.lstAddresses->count(); ++i) {
        rows.push_back(share.lstAddresses->item(i)->text().toStdString());
    }
    return rows;
}

TEST(ShareWindowSource, NamesThePortOfTheStateTheServerIsInAndChoosesThroughTheSource) {
    constexpr unsigned kRunning = IFF_UP | IFF_RUNNING;
    MadeUpServer server;
    server.listening_port = 8081;
    server.start_port = 8080;
    server.chosen = "192.168.77.10";
    QWidget owner;
    ShareWindow share(owner, server.Source(), [](std::vector<NamedInterface>& entries) {
        entries = {Named("eth0", kRunning, "10.0.0.5"), Named("eth1", kRunning, "192.168.77.10")};
        return true;
    });

    // Stopped: no links, and the hint names the port the next start takes.
    EXPECT_TRUE(share.lstAddresses->isHidden());
    EXPECT_FALSE(share.cmdUseAddress->isEnabled());
    EXPECT_TRUE(share.lblHint->text().endsWith(QStringLiteral(" port 8080.")))
        << share.lblHint->text().toStdString();

    // Running: the links and the hint take the port it listens on, and the address `$ip` shows
    // is selected first.
    server.running = true;
    share.Refresh();
    EXPECT_TRUE(share.lblHint->text().endsWith(QStringLiteral(" port 8081.")))
        << share.lblHint->text().toStdString();
    const std::vector<std::string> listed = {"http://10.0.0.5:8081/  (eth0)",
                                             "http://192.168.77.10:8081/  (eth1, $ip)"};
    EXPECT_EQ(Rows(share), listed);
    EXPECT_EQ(share.SelectedLink(), "http://192.168.77.10:8081/");

    share.lstAddresses->setCurrentRow(0);
    share.cmdUseAddress->click();
    EXPECT_EQ(server.choices, std::vector<std::string>{"10.0.0.5"});
    const std::vector<std::string> relisted = {"http://10.0.0.5:8081/  (eth0, $ip)",
                                               "http://192.168.77.10:8081/  (eth1)"};
    EXPECT_EQ(Rows(share), relisted);
    EXPECT_EQ(share.SelectedLink(), "http://10.0.0.5:8081/");
}

}  // namespace
}  // namespace qv::test
