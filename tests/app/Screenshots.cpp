// Renders the main window offscreen, one picture per tab, connected to a
// simulated matrix that holds a documented state, for the docs.
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "GbkCodec.h"
#include "MatrixSimulator.h"
#include "SerialPortMap.h"

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QPixmap>
#include <QTabBar>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The same two ports on every machine, so the pictures do not depend on the
// hardware of whoever renders them.
class DocumentedPorts : public SerialPortMap {
public:
    bool Open() override { return true; }
    bool QueryInfo(std::size_t& count, std::size_t& longest) override
    {
        count = ports_.size();
        longest = 16;
        return true;
    }
    EntryResult EntryName(std::size_t index, std::size_t, std::string& name) override
    {
        name = "port" + std::to_string(index);
        return EntryResult::Ok;
    }
    bool EntryValue(std::size_t index, std::size_t, std::string& value) override
    {
        value = ports_.at(index);
        return true;
    }
    void Close() override {}

private:
    std::vector<std::string> ports_{"ttySIM0", "ttyUSB0"};
};

// A device in use: a mixed routing, several EDID modes, fixed network
// settings with DHCP off, and a Chinese name.
MatrixState DocumentedDevice()
{
    MatrixState device = MatrixState::FactoryDefaults();
    device.routing = {0, 0, 2, 3, 4, 4, 6, 1};
    device.edid = {EdidEntry{2, 0x82}, {0, 0x02}, {1, 0xA5}, {3, 0x22}, {5, 0x12}, {9, 0x00}, {11, 0x00}, {4, 0x06}};
    device.net.dhcp = 0;
    device.net.ip = {192, 168, 0, 10};
    device.net.mask = {255, 255, 255, 0};
    device.net.gw = {192, 168, 0, 1};
    device.net.mac = {0x00, 0x1C, 0x2A, 0x08, 0x08, 0x20};
    device.name = *GbkCodec::Encode("会议室 A");
    return device;
}

}  // namespace

int main(int argc, char** argv)
{
    CMyQuilApp app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);

    // A live session: the panel connects to a simulated matrix published in a
    // private port folder, and the pictures are taken once the pages and the
    // name have been filled from it.
    char runtime[] = "/tmp/quil-screenshots-XXXXXX";
    if (::mkdtemp(runtime) == nullptr)
        return 1;
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    MatrixSimulator simulator;
    simulator.SetState(DocumentedDevice());
    if (!simulator.Start("ttySIM0")) {
        std::fprintf(stderr, "cannot start the simulator\n");
        return 1;
    }

    DocumentedPorts ports;
    DeviceSession session;
    CMyQuilDlg window(session, ports);
    window.show();
    ControlId::Get<QPushButton>(&window, CMyQuilDlg::kConnect)->click();
    const bool live = QTest::qWaitFor([&] { return session.Flags().initialDataDone.IsRaised(); }, 10000)
                   && QTest::qWaitFor([&] { return !ControlId::Get<QLineEdit>(&window, CMyQuilDlg::kNameBox)->text().isEmpty(); }, 10000);
    if (!live) {
        std::fprintf(stderr, "the panel did not fill its pages from the simulator\n");
        return 1;
    }
    auto* tabs = ControlId::Get<QTabBar>(&window, CMyQuilDlg::kTabs);
    const char* names[] = {"main-port-set.png", "main-edid-config.png", "main-ip-config.png",
                           "main-system-config.png"};
    for (int tab = 0; tab < tabs->count(); ++tab) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QString path = folder + "/" + names[tab];
        if (!window.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    ControlId::Get<QPushButton>(&window, CMyQuilDlg::kConnect)->click();
    simulator.Stop();
    std::filesystem::remove_all(runtime);
    return 0;
}
