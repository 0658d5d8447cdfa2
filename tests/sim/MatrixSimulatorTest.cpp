// The simulator over a real pseudo-terminal, seen from the panel's end of it.

#include "MatrixSimulator.h"
#include "SimTestSupport.h"
#include "VirtualPortDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace simtest;
namespace fs = std::filesystem;

class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(sim.Start({}, MatrixSimulator::kDefaultBaud, &error)) << error;
        panel = std::make_unique<PanelEnd>(sim.LinkPath());
        ASSERT_TRUE(panel->IsOpen());
    }
    void TearDown() override
    {
        panel.reset();
        sim.Stop();
    }

    // Sends a command and reads exactly as many bytes as expected.
    Bytes Exchange(std::string_view command, std::size_t expectedSize)
    {
        panel->Write(command);
        return panel->Read(expectedSize);
    }

    // Repeats a request until the device answers it (after a restart). Each try
    // waits long enough that a late answer is not mistaken for none.
    Bytes ExchangeUntilAnswered(std::string_view command, std::size_t expectedSize, Ms within = 5000ms)
    {
        Bytes reply;
        for (const auto until = Clock::now() + within; reply.size() < expectedSize && Clock::now() < until;) {
            panel->Write(command);
            reply = panel->Read(expectedSize, 1000ms);
        }
        return reply;
    }

    // What arrives first, up to a pause of the line.
    Bytes ReadBurst()
    {
        const Bytes first = panel->Read(1);
        return Join({first, panel->ReadUntilQuiet(300ms)});
    }

    RuntimeFolder folder;  // first in, last out
    MatrixSimulator sim;
    std::unique_ptr<PanelEnd> panel;
};

// ---- The port entry ------------------------------------------------------

TEST_F(SimulatorTest, PublishesItsPortAndRemovesItOnStop)
{
    EXPECT_EQ(sim.PortName(), "ttySIM0");
    const std::string link = VirtualPortDirectory::Path() + "/ttySIM0";
    EXPECT_EQ(sim.LinkPath(), link);
    EXPECT_EQ(fs::read_symlink(link), sim.SlavePath());
    EXPECT_TRUE(VirtualPortDirectory::IsTrusted());
    EXPECT_EQ(fs::status(VirtualPortDirectory::Path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttySIM0"});
    EXPECT_EQ(VirtualPortDirectory::Resolve("ttySIM0"), link);

    sim.Stop();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty());
    EXPECT_TRUE(fs::is_empty(VirtualPortDirectory::Path())) << "the lock file goes too";
}

TEST_F(SimulatorTest, SeveralRunAtOnceUnderDistinctNames)
{
    MatrixSimulator second, third, named, clash;
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(third.Start());
    ASSERT_TRUE(named.Start("ttyLAB"));
    std::string error;
    EXPECT_FALSE(clash.Start("ttySIM1", MatrixSimulator::kDefaultBaud, &error)) << "the name is in use";
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    EXPECT_FALSE(clash.Start("../escape", MatrixSimulator::kDefaultBaud, &error));
    EXPECT_EQ(second.PortName(), "ttySIM1");
    EXPECT_EQ(third.PortName(), "ttySIM2");
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), (std::vector<std::string>{"ttyLAB", "ttySIM0", "ttySIM1", "ttySIM2"}));

    second.Stop();
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), (std::vector<std::string>{"ttyLAB", "ttySIM0", "ttySIM2"}));
    ASSERT_TRUE(clash.Start());
    EXPECT_EQ(clash.PortName(), "ttySIM1") << "a freed name is taken again";
}

// A bare port name opens /dev's entry of that name where there is one, so a
// port published under it could never be reached.
TEST_F(SimulatorTest, NamesThatDevHasAreRefused)
{
    for (const char* name : {"null", "ptmx", "tty", "pts"}) {
        MatrixSimulator other;
        std::string error;
        EXPECT_FALSE(other.Start(name, MatrixSimulator::kDefaultBaud, &error)) << name;
        EXPECT_EQ(error, std::string("the port name ") + name + " is taken: a program given it opens /dev/" + name
                             + ", not this port");
        EXPECT_FALSE(fs::exists(fs::symlink_status(VirtualPortDirectory::Path() + "/" + name))) << name;
    }
    EXPECT_EQ(VirtualPortDirectory::LivePorts(), std::vector<std::string>{"ttySIM0"});
}

TEST_F(SimulatorTest, StaleEntriesAreRemovedByTheNextSimulator)
{
    const std::string folderPath = VirtualPortDirectory::Path();
    // Left by a simulator that died: its terminal is gone.
    fs::create_symlink("/dev/pts/999999", folderPath + "/ttySIM5");
    { std::ofstream(folderPath + "/.ttySIM5.lock"); }
    // Left by a simulator that died, the terminal number since given to another
    // terminal (here any character device): nobody holds its lock.
    fs::create_symlink("/dev/null", folderPath + "/ttySIM6");
    { std::ofstream(folderPath + "/.ttySIM6.lock"); }
    // A dead link that no simulator made, and a live one that is not ours to judge.
    fs::create_symlink("/nonexistent/tty", folderPath + "/ttyOLD");
    fs::create_symlink("/dev/null", folderPath + "/ttyOTHER");

    EXPECT_EQ(VirtualPortDirectory::LivePorts(), (std::vector<std::string>{"ttyOTHER", "ttySIM0"}))
        << "the port list skips links to nothing and links whose lock nobody holds";

    MatrixSimulator next;
    ASSERT_TRUE(next.Start());
    EXPECT_EQ(next.PortName(), "ttySIM1");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folderPath))
        left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".ttySIM0.lock", ".ttySIM1.lock", "ttyOTHER", "ttySIM0", "ttySIM1"}));
}

// ---- Replies ------------------------------------------------------------

TEST_F(SimulatorTest, AnswersEachStatusRequestByteExact)
{
    MatrixState s = MatrixState::FactoryDefaults();
    s.routing = {3, 3, 1, 0, 7, 6, 5, 4};
    s.edid[2] = {9, 0x00};
    s.edid[5] = {1, 0xA5};
    s.net.dhcp = 1;
    s.net.ip = {172, 16, 0, 5};
    sim.SetState(s);

    for (const char* request : {"#upper:80/00", "#upper:80/100", "#upper:80/200", "#upper:80/300"}) {
        const Bytes expected = ExpectedStatusReply(request, s);
        const Bytes reply = Exchange(request, expected.size());
        EXPECT_EQ(reply, expected) << request;
        // The panel's parser accepts it: one reply comes in one read.
        const Decoded d(reply);
        const std::string_view r = request;
        if (r == "#upper:80/00" || r == "#upper:80/100") {
            EXPECT_TRUE(d.Net()) << request;
            EXPECT_EQ(d.snapshot.net, s.net);
        }
        if (r == "#upper:80/00" || r == "#upper:80/200") {
            EXPECT_TRUE(d.Routing()) << request;
            EXPECT_EQ(d.snapshot.routing, s.routing);
        }
        if (r == "#upper:80/00" || r == "#upper:80/300") {
            EXPECT_TRUE(d.Edid()) << request;
            EXPECT_TRUE(d.SameEdid(s));
        }
    }
    EXPECT_TRUE(panel->ReadFor(100ms).empty()) << "nothing more";
    EXPECT_EQ(sim.CommandLog(), (std::vector<std::string>{"#upper:80/00", "#upper:80/100", "#upper:80/200", "#upper:80/300"}));
}

TEST_F(SimulatorTest, AnswersTheNameRequest)
{
    MatrixState s = sim.State();
    s.name = "Hall \xB4\xF3\xCC\xFC";  // GBK bytes go out as they are
    sim.SetState(s);
    const std::string expected = "\r\n@R 19 !\r\n#Type: Hall \xB4\xF3\xCC\xFC\n";
    const Bytes reply = Exchange("@R 19 !", expected.size());
    EXPECT_EQ(AsText(reply), expected);
    const Decoded d(reply);
    EXPECT_TRUE(d.Name());
    EXPECT_EQ(d.snapshot.name.View(), s.name);
}

struct WireCase {
    std::string command;
    std::string result;  // OK, ERROR or STANDBY
    std::function<void(MatrixState&)> change;
};

TEST_F(SimulatorTest, AppliesEverySetCommandFromTheLine)
{
    const WireCase cases[] = {
        {"@T 11 02 !", "OK", [](MatrixState& s) { s.routing[4] = 2; }},
        {"@T 04 06 !", "OK", [](MatrixState& s) { s.routing.fill(6); }},
        {"@T 14 00 !", "OK", [](MatrixState& s) { s.routing[7] = 0; }},
        {"@T 05 02 82 !", "OK", [](MatrixState& s) { s.edid[0] = {2, 0x82}; }},
        {"@T 18 0b 00 !", "OK", [](MatrixState& s) { s.edid[7] = {11, 0}; }},
        {"@T 16  30 !", "OK", [](MatrixState& s) { s.edid[5].options = 0x30; }},
        {"@T ip=192.168.0.10 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !", "OK",
         [](MatrixState& s) {
             s.net.ip = {192, 168, 0, 10};
             s.net.gw = {192, 168, 0, 1};
         }},
        {"@T ip=10.0.0.2 mask=255.0.0.0 gw=10.0.0.1 dhcp=1 !", "OK",
         [](MatrixState& s) {
             s.net.dhcp = 1;
             s.net.ip = {10, 0, 0, 2};
             s.net.mask = {255, 0, 0, 0};
             s.net.gw = {10, 0, 0, 1};
         }},
        {"@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 !", "OK", [](MatrixState& s) { s.name = "\xBB\xE1\xD2\xE9\xCA\xD2"; }},
        {"@T 14 09 !", "ERROR", [](MatrixState&) {}},
        {"@T 0F 00 !", "OK", [](MatrixState& s) { s.powerOn = false; }},
        {"@T 00 05 !", "STANDBY", [](MatrixState&) {}},
        {"@T 0F 01 !", "OK", [](MatrixState& s) { s.powerOn = true; }},
        {"@T 51 !", "OK", [](MatrixState& s) { s = MatrixState::FactoryDefaults(); }},
        {"@R 20 !", "ERROR", [](MatrixState&) {}},
    };
    MatrixState expected = sim.State();
    for (const WireCase& c : cases) {
        const std::string ack = "\r\n" + c.command + "\r\n" + c.result + "\r\n";
        EXPECT_EQ(AsText(Exchange(c.command, ack.size())), ack);
        c.change(expected);
        EXPECT_EQ(sim.State(), expected) << c.command << "\n" << sim.State().Describe();
    }
    // The panel reads the new routing back.
    const Bytes reply = Exchange("#upper:80/200", ExpectedStatusReply("#upper:80/200", expected).size());
    EXPECT_EQ(Decoded(reply).snapshot.routing, expected.routing);
}

TEST_F(SimulatorTest, ACommandTooLongToKeepIsRefused)
{
    const std::string commands[] = {
        "@T 19 type=" + std::string(64, 'N') + " !",   // fits, but no name is that long
        "@T 19 type=" + std::string(200, 'N') + " !",  // longer than the device keeps
        "@R " + std::string(150, '1') + " !",
    };
    for (const std::string& command : commands) {
        // The echo holds what the device kept.
        const std::string ack = "\r\n" + command.substr(0, CommandReader::kMaxCommand) + "\r\nERROR\r\n";
        EXPECT_EQ(AsText(Exchange(command, ack.size())), ack) << command.size() << " bytes";
    }
    EXPECT_EQ(sim.State(), MatrixState::FactoryDefaults());
}

TEST_F(SimulatorTest, RestartMakesTheDeviceDeafForAMoment)
{
    const std::string ack = "\r\n@T 50 !\r\nOK\r\n";
    EXPECT_EQ(AsText(Exchange("@T 50 !", ack.size())), ack);
    const auto acknowledged = Clock::now();
    panel->Write("#upper:80/200");
    const bool sentWhileRestarting = Clock::now() - acknowledged < MatrixSimulator::kRestartTime / 2;
    ASSERT_TRUE(sentWhileRestarting) << "the test thread stalled; nothing to judge";
    EXPECT_TRUE(panel->ReadFor(300ms).empty()) << "restarting";
    // Back after the restart time; the request sent meanwhile was lost.
    const Bytes expected = ExpectedStatusReply("#upper:80/200", sim.State());
    EXPECT_EQ(ExchangeUntilAnswered("#upper:80/200", expected.size()), expected);
    EXPECT_EQ(sim.CommandLog().front(), "@T 50 !");
    EXPECT_EQ(sim.CommandLog().back(), "#upper:80/200");
    EXPECT_GE(sim.IgnoredBytes(), 13u);
}

TEST_F(SimulatorTest, AStrayAtSignSwallowsNothingThatFollows)
{
    const MatrixState s = sim.State();
    const std::string name = "\r\n@R 19 !\r\n#Type: HDMI Matrix 8x8\n";
    const struct {
        std::vector<std::string> writes;
        Bytes answer;
    } cases[] = {
        {{"@", "#upper:80/00"}, ExpectedStatusReply("#upper:80/00", s)},
        {{"@#upper:80/200@R 19 !"}, Join({ExpectedStatusReply("#upper:80/200", s), Text(name)})},
        {{"@T 00", "@R 19 !"}, Text(name)},  // as a command typed by hand may be left unfinished
    };
    for (const auto& c : cases) {
        for (const std::string& w : c.writes)
            panel->Write(w);
        EXPECT_EQ(panel->Read(c.answer.size()), c.answer) << c.writes.front();
    }
    EXPECT_TRUE(panel->ReadFor(100ms).empty());
}

TEST_F(SimulatorTest, AnUnfinishedCommandIsDroppedAfterAQuietPause)
{
    const auto written = Clock::now();
    panel->Write("@T 00");
    // Nothing more comes: the device gives up on it by itself.
    const auto deadline = written + 3s;
    while (sim.IgnoredBytes() < 5 && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_GE(Clock::now() - written, CommandReader::kIdleDrop) << "dropped too soon";
    EXPECT_EQ(sim.IgnoredBytes(), 5u);
    // So its end, coming late, is not a command.
    panel->Write(" 01 !");
    const Bytes expected = ExpectedStatusReply("#upper:80/00", sim.State());
    EXPECT_EQ(Exchange("#upper:80/00", expected.size()), expected);
    EXPECT_EQ(sim.CommandLog(), std::vector<std::string>{"#upper:80/00"});
    EXPECT_EQ(sim.State(), MatrixState::FactoryDefaults());
}

TEST_F(SimulatorTest, IgnoresWhatItDoesNotUnderstandAndKeepsReading)
{
    const std::string junk[] = {std::string("\x00\xFF\xFE garbage\r\n", 13), "#upper:80/9", "@", "hello !", "#upper:80/"};
    for (const std::string& j : junk)
        panel->Write(j);
    panel->Write("@X 1 !");  // the "@" family, but not a command of this device: no answer
    const Bytes expected = ExpectedStatusReply("#upper:80/00", sim.State());
    EXPECT_EQ(Exchange("#upper:80/00", expected.size()), expected);
    EXPECT_GT(sim.IgnoredBytes(), 13u);
    EXPECT_TRUE(sim.IsRunning());
}

TEST_F(SimulatorTest, TheCommandLogKeepsTheLatestCommands)
{
    const std::size_t sent = MatrixSimulator::kCommandLogLimit + 100;
    std::string commands;
    for (std::size_t n = 0; n < sent; ++n)
        commands += "@X " + std::to_string(n) + " !";  // logged, never answered
    panel->Write(commands);
    const Bytes expected = ExpectedStatusReply("#upper:80/00", sim.State());
    ASSERT_EQ(Exchange("#upper:80/00", expected.size()), expected);  // the log is complete now

    const std::vector<std::string> log = sim.CommandLog();
    ASSERT_EQ(log.size(), MatrixSimulator::kCommandLogLimit);
    EXPECT_EQ(log.front(), "@X " + std::to_string(sent + 1 - log.size()) + " !");
    EXPECT_EQ(log[log.size() - 2], "@X " + std::to_string(sent - 1) + " !");
    EXPECT_EQ(log.back(), "#upper:80/00");
}

// ---- Front panel --------------------------------------------------------

struct FrontPanelCase {
    const char* what;
    std::function<void(MatrixState&)> change;
    std::function<Bytes(const MatrixState&)> report;
};

TEST_F(SimulatorTest, FrontPanelChangesAreReportedUnprompted)
{
    const auto line = [](const Bytes& frame) { return Join({Text("\r\n"), Marker(), frame, Text("\r\n")}); };
    const FrontPanelCase cases[] = {
        {"routing", [](MatrixState& s) { s.routing[2] = 4; }, [&](const MatrixState& s) { return line(RoutingFrameOf(s)); }},
        {"EDID", [](MatrixState& s) { s.edid[7] = {5, 0}; }, [&](const MatrixState& s) { return line(EdidFrameOf(s)); }},
        {"network", [](MatrixState& s) { s.net.dns = {1, 1, 1, 1}; }, [&](const MatrixState& s) { return line(NetFrameOf(s)); }},
        {"name", [](MatrixState& s) { s.name = "Desk"; }, [](const MatrixState&) { return Text("\r\n#Type: Desk\n"); }},
    };
    for (const FrontPanelCase& c : cases) {
        sim.FrontPanel(c.change);
        const Bytes expected = c.report(sim.State());
        const Bytes report = panel->Read(expected.size());
        EXPECT_EQ(report, expected) << c.what;
        const Decoded d(report);
        EXPECT_TRUE(d.Routing() || d.Edid() || d.Net() || d.Name()) << c.what;
    }
    EXPECT_TRUE(sim.CommandLog().empty()) << "nothing was asked";

    // A change of several parts reports each; no change reports nothing.
    sim.FrontPanel([](MatrixState& s) { s = MatrixState::FactoryDefaults(); });
    const MatrixState s = sim.State();
    const Bytes all = Join({line(NetFrameOf(s)), line(RoutingFrameOf(s)), line(EdidFrameOf(s)), Text("\r\n#Type: HDMI Matrix 8x8\n")});
    EXPECT_EQ(panel->Read(all.size()), all);
    sim.FrontPanel([](MatrixState&) {});
    EXPECT_TRUE(panel->ReadFor(200ms).empty());
}

TEST_F(SimulatorTest, FrontPanelReportsGoNowhereWithNobodyOnTheLine)
{
    const std::string link = sim.LinkPath();
    panel.reset();
    sim.FrontPanel([](MatrixState& s) { s.routing[0] = 5; });
    sim.FrontPanel([](MatrixState& s) { s.routing[1] = 5; });
    // A status exchange on a fresh connection shows the sim is past those reports.
    PanelEnd later(link);
    const Bytes expected = ExpectedStatusReply("#upper:80/200", sim.State());
    later.Write("#upper:80/200");
    EXPECT_EQ(later.Read(expected.size()), expected) << "no old report in front of the reply";
}

TEST_F(SimulatorTest, ALastCloseClearsExclusiveModeAndUnreadOutput)
{
    // The panel opens its port exclusively and may leave a reply unread; a
    // real port forgets both when it is closed.
    ASSERT_EQ(::ioctl(panel->Fd(), TIOCEXCL), 0);
    panel->Write("#upper:80/100");
    ASSERT_TRUE(panel->WaitReadable());
    panel->Close();
    // A front-panel change looks at the line, so the device has seen the close
    // by its end (without it, moments later): nobody there, the report is lost.
    sim.FrontPanel([](MatrixState& s) { s.routing[0] = 5; });
    PanelEnd next(sim.LinkPath());  // root may open an exclusive port; others could not
    ASSERT_TRUE(next.IsOpen());
    int exclusive = -1;
    ASSERT_EQ(::ioctl(next.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    const Bytes expected = ExpectedStatusReply("#upper:80/200", sim.State());
    next.Write("#upper:80/200");
    EXPECT_EQ(next.Read(expected.size()), expected) << "nothing left from before";
}

TEST_F(SimulatorTest, AProgramStillOnTheLineKeepsItWhenAnotherCloses)
{
    panel.reset();
    for (int round = 0; round < 20; ++round) {
        // Opened and closed back to back, as the events of the two opens may merge.
        PanelEnd first(sim.LinkPath());
        PanelEnd second(sim.LinkPath());
        ASSERT_TRUE(first.IsOpen() && second.IsOpen());
        ASSERT_EQ(::ioctl(second.Fd(), TIOCEXCL), 0);
        const Bytes reply = ExpectedStatusReply("#upper:80/200", sim.State());
        second.Write("#upper:80/200");
        ASSERT_TRUE(second.WaitReadable());  // left unread while the other closes
        first.Close();

        sim.FrontPanel([&](MatrixState& s) { s.routing[0] = static_cast<std::uint8_t>((round + 1) % 8); });
        const Bytes report = Join({Text("\r\n"), Marker(), RoutingFrameOf(sim.State()), Text("\r\n")});
        EXPECT_EQ(second.Read(reply.size() + report.size()), Join({reply, report})) << "round " << round;
        int exclusive = 0;
        ASSERT_EQ(::ioctl(second.Fd(), TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1) << "round " << round;
        if (HasFailure())
            return;  // one round shows it; the others would only wait out their reads
    }
}

// A serial port held exclusively stays closed to everyone else (but root) for
// as long as it is held, whatever the device does meanwhile. The intruder opens
// without locking, from a thread without the right to override exclusive mode.
TEST_F(SimulatorTest, AnExclusivePortStaysClosedToOthersWhileTheDeviceWorks)
{
    ASSERT_EQ(::ioctl(panel->Fd(), TIOCEXCL), 0);
    const std::string link = sim.LinkPath();
    std::atomic<bool> done{false};
    std::atomic<int> tries{0}, gotIn{0}, otherErrors{0};
    std::thread intruder([&] {
        if (!WithoutExclusiveOverride()) {
            ++otherErrors;
            return;
        }
        while (!done) {
            const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++gotIn;
                ::close(fd);
            } else if (errno != EBUSY) {
                ++otherErrors;
            }
            ++tries;
        }
    });
    // Front-panel changes and questions, each of which has the device look at
    // who is on the line, for a few seconds.
    int rounds = 0;
    for (const auto until = Clock::now() + 3s; Clock::now() < until; ++rounds) {
        sim.FrontPanel([&](MatrixState& s) { s.routing[0] = static_cast<std::uint8_t>((rounds + 1) % 8); });
        const Bytes report = Join({Text("\r\n"), Marker(), RoutingFrameOf(sim.State()), Text("\r\n")});
        ASSERT_EQ(panel->Read(report.size()), report) << "round " << rounds;
        const Bytes reply = ExpectedStatusReply("#upper:80/200", sim.State());
        ASSERT_EQ(Exchange("#upper:80/200", reply.size()), reply) << "round " << rounds;
    }
    done = true;
    intruder.join();
    EXPECT_EQ(otherErrors, 0);
    EXPECT_GT(tries, 100);
    EXPECT_EQ(gotIn, 0) << "of " << tries << " opens in " << rounds << " rounds";

    // The refused opens left the device's count of who is on the line as it
    // was: the panel's close is its last, and the next program finds the port free.
    panel->Close();
    sim.FrontPanel([](MatrixState& s) { s.routing[1] = 6; });
    PanelEnd next(link);
    ASSERT_TRUE(next.IsOpen());
    int exclusive = -1;
    ASSERT_EQ(::ioctl(next.Fd(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
}

// ---- Line speed ---------------------------------------------------------

TEST_F(SimulatorTest, RepliesArePacedAtTheBaudRateThePanelSet)
{
    struct SpeedCase {
        speed_t speed;
        unsigned baud;
    };
    const Bytes expected = ExpectedStatusReply("#upper:80/00", sim.State());
    for (const SpeedCase c : {SpeedCase{B4800, 4800}, SpeedCase{B921600, 921600}}) {
        panel.reset();
        panel = std::make_unique<PanelEnd>(sim.LinkPath(), c.speed);
        EXPECT_EQ(sim.LineBaud(), c.baud);
        const auto start = Clock::now();
        const Bytes reply = Exchange("#upper:80/00", expected.size());
        const auto took = Clock::now() - start;
        EXPECT_EQ(reply, expected);
        // Ten bits a byte; the reply cannot come faster than the line carries it,
        // less its last slice of about 10 ms of line time, which goes out at once.
        const auto lineTime = std::chrono::microseconds(expected.size() * 10'000'000ULL / c.baud);
        EXPECT_GE(took, lineTime - 10ms) << c.baud;
        EXPECT_LT(took, lineTime + 2s) << c.baud;
    }
}

// ---- Faults -------------------------------------------------------------

TEST_F(SimulatorTest, WrongChecksumFault)
{
    sim.SetFaults({.badChecksum = true});
    const Bytes good = ExpectedStatusReply("#upper:80/00", sim.State());
    const Bytes reply = Exchange("#upper:80/00", good.size());
    ASSERT_EQ(reply.size(), good.size());
    EXPECT_NE(reply, good);
    const Decoded d(reply);
    EXPECT_FALSE(d.Net() || d.Routing() || d.Edid()) << "the panel refuses every frame";

    sim.SetFaults({});
    EXPECT_EQ(Exchange("#upper:80/00", good.size()), good);
}

TEST_F(SimulatorTest, SplitReplyFault)
{
    sim.SetFaults({.splitReplies = true});
    const Bytes whole = ExpectedStatusReply("#upper:80/200", sim.State());
    const auto asked = Clock::now();
    panel->Write("#upper:80/200");
    const Bytes first = ReadBurst();
    const Bytes second = panel->Read(whole.size() - first.size());
    // The first part went out after the request came, the second the gap after
    // that: measured from the request, a busy machine can only add to it.
    EXPECT_GE(Clock::now() - asked, SimulatorFaults{}.splitGap) << "longer than the panel's gather";
    EXPECT_EQ(Join({first, second}), whole);
    EXPECT_FALSE(first.empty());
    EXPECT_FALSE(second.empty());
    EXPECT_FALSE(Decoded(first).Routing());
    EXPECT_FALSE(Decoded(second).Routing()) << "the frame is cut";

    const std::string name = "\r\n@R 19 !\r\n#Type: HDMI Matrix 8x8\n";
    panel->Write("@R 19 !");
    const Bytes a = ReadBurst();
    const Bytes b = panel->Read(name.size() - a.size());
    EXPECT_EQ(AsText(Join({a, b})), name);
    EXPECT_FALSE(Decoded(a).Name());
    EXPECT_FALSE(Decoded(b).Name());
}

TEST_F(SimulatorTest, NoiseFault)
{
    sim.SetFaults({.noise = true});
    const Bytes expected = Join({ExpectedStatusReply("#upper:80/300", sim.State()), ReplyWriter::Noise()});
    const Bytes reply = Exchange("#upper:80/300", expected.size());
    EXPECT_EQ(reply, expected);
    EXPECT_TRUE(Decoded(reply).Edid());
}

TEST_F(SimulatorTest, SilenceFault)
{
    sim.SetFaults({.silent = true});
    panel->Write("#upper:80/00");
    panel->Write("@T 00 07 !");
    ASSERT_TRUE(sim.WaitForCommands(2, 3s));
    EXPECT_TRUE(panel->ReadFor(300ms).empty());
    EXPECT_EQ(sim.State().routing[0], 7) << "it still listens and obeys";
}

TEST_F(SimulatorTest, NameWithoutLineFeedFault)
{
    sim.SetFaults({.nameWithoutLineFeed = true});
    const std::string expected = "\r\n@R 19 !\r\n#Type: HDMI Matrix 8x8";
    const Bytes reply = Exchange("@R 19 !", expected.size());
    EXPECT_EQ(AsText(reply), expected);
    EXPECT_TRUE(panel->ReadFor(200ms).empty());
    EXPECT_FALSE(Decoded(reply).Name());
}

TEST_F(SimulatorTest, IgnoreSetsFault)
{
    sim.SetFaults({.ignoreSets = true});
    const struct {
        std::string command;
        std::string result;
    } cases[] = {
        {"@T 11 02 !", "OK"},
        {"@T 05 02 82 !", "OK"},
        {"@T 19 type=Lab !", "OK"},
        {"@T 14 09 !", "ERROR"},
        {"@T 0F 00 !", "OK"},
        {"@T 00 05 !", "OK"},  // not STANDBY: the power is still on
        {"@T 50 !", "OK"},     // nor does it restart
    };
    for (const auto& c : cases) {
        const std::string ack = "\r\n" + c.command + "\r\n" + c.result + "\r\n";
        EXPECT_EQ(AsText(Exchange(c.command, ack.size())), ack);
    }
    EXPECT_EQ(sim.CommandLog().size(), std::size(cases)) << "it reads and logs them";
    const MatrixState factory = MatrixState::FactoryDefaults();
    EXPECT_EQ(sim.State(), factory) << sim.State().Describe();
    // Read back, nothing has changed.
    const Bytes expected = ExpectedStatusReply("#upper:80/200", factory);
    EXPECT_EQ(Exchange("#upper:80/200", expected.size()), expected);

    sim.SetFaults({});
    const std::string ack = "\r\n@T 11 02 !\r\nOK\r\n";
    EXPECT_EQ(AsText(Exchange("@T 11 02 !", ack.size())), ack);
    EXPECT_EQ(sim.State().routing[4], 2) << "obeyed again once cleared";
}

TEST_F(SimulatorTest, ReplyFloodFault)
{
    const Bytes one = ExpectedStatusReply("#upper:80/00", sim.State());
    sim.SetFaults({.flood = true});
    const Bytes flood = panel->Read(one.size() * 20);
    ASSERT_GE(flood.size(), one.size() * 20) << "replies keep coming unasked";
    EXPECT_EQ(Bytes(flood.begin(), flood.begin() + static_cast<std::ptrdiff_t>(one.size())), one);
    sim.SetFaults({});
    // The answer to a question asked after the clear comes after the last
    // flood reply; nothing may follow it.
    const std::string nameLine = "\r\n@R 19 !\r\n#Type: HDMI Matrix 8x8\n";
    panel->Write("@R 19 !");
    EXPECT_TRUE(AsText(panel->ReadUntil(nameLine)).ends_with(nameLine));
    EXPECT_TRUE(panel->ReadFor(300ms).empty()) << "and stop when the fault is cleared";
    EXPECT_EQ(sim.CommandLog(), std::vector<std::string>{"@R 19 !"}) << "the flood was unasked";
}

TEST_F(SimulatorTest, ReplyFloodFaultGoesNowhereWithNobodyOnTheLine)
{
    const std::string link = sim.LinkPath();
    panel.reset();
    sim.SetFaults({.flood = true});
    std::this_thread::sleep_for(300ms);  // long enough to fill the line many times over
    sim.SetFaults({});
    PanelEnd later(link);
    const Bytes expected = ExpectedStatusReply("#upper:80/200", sim.State());
    later.Write("#upper:80/200");
    EXPECT_EQ(later.Read(expected.size()), expected) << "no flood reply in front of the answer";
}

TEST_F(SimulatorTest, HangUpFault)
{
    const std::string link = sim.LinkPath();
    sim.Stop();  // the adapter is pulled
    EXPECT_TRUE(panel->WaitForHangup());
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_TRUE(VirtualPortDirectory::LivePorts().empty());

    // Plugged in again: a new terminal under the same name, state kept.
    sim.FrontPanel([](MatrixState& s) { s.routing[6] = 1; });
    ASSERT_TRUE(sim.Start("ttySIM0"));
    PanelEnd again(link);
    const Bytes expected = ExpectedStatusReply("#upper:80/200", sim.State());
    again.Write("#upper:80/200");
    EXPECT_EQ(again.Read(expected.size()), expected);
}

}  // namespace
