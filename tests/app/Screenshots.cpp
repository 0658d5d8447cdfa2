// Renders the main window offscreen, one picture per tab, for the docs.
#include "CMyQuilApp.h"
#include "CMyQuilDlg.h"
#include "ControlId.h"
#include "DeviceSession.h"
#include "SerialPortMap.h"

#include <QDir>
#include <QPixmap>
#include <QTabBar>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv)
{
    CMyQuilApp app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(folder);

    DocumentedPorts ports;
    DeviceSession session;
    CMyQuilDlg window(session, ports);
    window.show();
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
    return 0;
}
