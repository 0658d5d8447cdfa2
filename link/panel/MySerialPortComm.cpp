#include "MySerialPortComm.h"

#include "PosixSerialDevice.h"
#include "VirtualPortDirectory.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>

namespace {

using SerialWait = SerialDevice::WaitResult;

// Where the monitor's failure box says it comes from.
constexpr const char* kSourceName = "MySerialPortComm";
constexpr int kSourceLine = 653;
constexpr std::size_t kMessageLimit = 255;

// The write time-out: a constant and a time per byte, as the channel always set it up.
constexpr std::chrono::milliseconds kWriteConstant{1000};
constexpr std::chrono::milliseconds kWritePerByte{1};

}  // namespace

MySerialPortComm::MySerialPortComm()
    : MySerialPortComm(std::make_unique<PosixSerialDevice>())
{
}

MySerialPortComm::MySerialPortComm(std::unique_ptr<SerialDevice> device)
    : receiveThreshold(protocol::kReceiveThreshold)
    , line_(std::move(device))
    , device_(line_.Device())
{
}

MySerialPortComm::~MySerialPortComm()
{
    // Not virtual dispatch: a derived part is gone by now.
    MySerialPortComm::ClosePort();
}

bool MySerialPortComm::OpenChannel(const std::string& portName, std::uint32_t baud)
{
    SetPortName(portName);
    if (!OpenPort())
        return false;
    if (!ConfigurePort())
        return false;
    return SetLineSettings(baud);
}

void MySerialPortComm::SetPortName(const std::string& portName)
{
    portPath = VirtualPortDirectory::Resolve(portName);
}

bool MySerialPortComm::OpenPort()
{
    if (IsOpen())
        ClosePort();
    if (!line_.Open(portPath))
        return false;
    if (!startMonitorOnOpen)
        return true;
    if (!monitorThread.joinable()) {
        monitorRunning = true;
        // The one place that catches: a thread that cannot start is a failed open.
        try {
            monitorThread = std::thread([this] { MonitorLoop(); });
            return true;
        } catch (const std::system_error&) {
            monitorRunning = false;
        }
    }
    ClosePort();
    return false;
}

bool MySerialPortComm::ConfigurePort()
{
    return line_.SetRaw(kWriteConstant, kWritePerByte);
}

bool MySerialPortComm::SetLineSettings(std::uint32_t baud)
{
    return line_.SetSpeed(baud);
}

bool MySerialPortComm::ReadLineSettings(LineSettings& settings)
{
    return line_.ReadSettings(settings);
}

void MySerialPortComm::ClosePort()
{
    Close(true);
}

void MySerialPortComm::CloseAfterSending()
{
    Close(false);
}

void MySerialPortComm::Close(bool purgeTransmit)
{
    line_.Close(purgeTransmit, [this] { StopMonitor(); });
}

bool MySerialPortComm::StopMonitor()
{
    if (!monitorThread.joinable())
        return false;
    monitorRunning = false;
    // Every wait of the monitor, the receive pause included, ends at this wake,
    // so the join takes no longer than the monitor needs to notice it.
    device_.Wake();
    monitorThread.join();
    if (!line_.Closing())
        device_.ResetWake();
    return true;
}

bool MySerialPortComm::IsOpen() const
{
    return line_.IsOpen();
}

bool MySerialPortComm::HasMonitor() const
{
    return monitorThread.joinable();
}

std::size_t MySerialPortComm::ReadAvailable(void* buffer, std::size_t capacity)
{
    return line_.Read(buffer, capacity);
}

std::size_t MySerialPortComm::WriteBytes(const void* bytes, std::size_t count, const std::stop_token& stop)
{
    return line_.Write(bytes, count, stop);
}

void MySerialPortComm::SetNotifyWindow(NotificationSink sink)
{
    std::lock_guard lock(notifyLock_);
    notifyWindow = std::move(sink);
}

void MySerialPortComm::SetMessageBox(MessageBoxFunction showMessage)
{
    std::lock_guard lock(notifyLock_);
    showMessage_ = std::move(showMessage);
}

void MySerialPortComm::Post(int message, std::intptr_t lParam)
{
    NotificationSink sink;
    {
        std::lock_guard lock(notifyLock_);
        sink = notifyWindow;
    }
    // Called outside the lock, so a target may replace itself from its callback.
    if (!sink.post || (sink.isAlive && !sink.isAlive()))
        return;
    sink.post(message, portNumber, lParam);
}

std::uint32_t MySerialPortComm::MonitorLoop()
{
    if (!device_.SetEventMask(eventMask)) {
        ShowMonitorFailure(errno);
        return 1;
    }
    bool hangupPosted = false;
    while (monitorRunning && IsOpen()) {
        std::uint32_t events = 0;
        // Woken: the loop test decides. Hung up: later waits end only at the wake,
        // so a line that is gone costs no time; the notify target hears of it once.
        const SerialWait result = device_.WaitEvent(events, -1);
        if (result == SerialWait::Events) {
            DispatchEvents(events);
        } else if (result == SerialWait::HungUp && !hangupPosted && monitorRunning) {
            hangupPosted = true;
            Post(protocol::WM_COMM_HANGUP, 0);
        }
        while (laterEvents_ != 0 && monitorRunning) {
            const std::uint32_t later = laterEvents_;
            laterEvents_ = 0;
            DispatchEvents(later);
        }
    }
    return 0;
}

void MySerialPortComm::DispatchEvents(std::uint32_t events)
{
    // Linux reports events that came together in one word; each gets its own
    // notification, in the order of the bits.
    events &= eventMask;
    using Handler = void (MySerialPortComm::*)();
    static constexpr struct {
        std::uint32_t event;
        Handler notify;
    } kHandlers[] = {
        {serial::EV_TXEMPTY, &MySerialPortComm::NotifyTxEmpty},
        {serial::EV_CTS, &MySerialPortComm::NotifyCts},
        {serial::EV_DSR, &MySerialPortComm::NotifyDsr},
        {serial::EV_RLSD, &MySerialPortComm::NotifyRlsd},
        {serial::EV_BREAK, &MySerialPortComm::NotifyBreak},
        {serial::EV_ERR, &MySerialPortComm::NotifyError},
        {serial::EV_RING, &MySerialPortComm::NotifyRing},
    };
    if ((events & serial::EV_RXCHAR) != 0) {
        std::size_t queued = 0;
        if (device_.QueuedBytes(queued) && queued >= receiveThreshold)
            NotifyReceive();
    }
    for (const auto& handler : kHandlers) {
        if (!monitorRunning)
            return;
        if ((events & handler.event) != 0)
            (this->*handler.notify)();
    }
}

void MySerialPortComm::NotifyReceive()
{
    if (device_.WaitWake(static_cast<int>(protocol::kReceiveGatherMs)))
        return;  // stopped during the pause
    // Bytes that came in during the pause are read with this notification, so
    // their arrivals need no second one; other events are handled after it.
    std::uint32_t events = 0;
    while (device_.WaitEvent(events, 0) == SerialWait::Events)
        laterEvents_ |= events & ~serial::EV_RXCHAR;
    Post(protocol::WM_COMM_RECEIVE, 0);
}

void MySerialPortComm::NotifyDsr()
{
    std::uint32_t status = 0;
    if (device_.ModemStatus(status))
        Post(protocol::WM_COMM_DSR, (status & serial::MS_DSR_ON) != 0 ? 1 : 0);
}

void MySerialPortComm::NotifyCts()
{
    std::uint32_t status = 0;
    if (device_.ModemStatus(status))
        Post(protocol::WM_COMM_CTS, (status & serial::MS_CTS_ON) != 0 ? 1 : 0);
}

void MySerialPortComm::NotifyBreak()
{
    Post(protocol::WM_COMM_BREAK, 0);
}

void MySerialPortComm::NotifyTxEmpty()
{
    Post(protocol::WM_COMM_TXEMPTY, 0);
}

void MySerialPortComm::NotifyError()
{
    std::uint32_t errors = 0;
    device_.TakeLineErrors(errors);
    Post(protocol::WM_COMM_ERROR, static_cast<std::intptr_t>(errors));
}

void MySerialPortComm::NotifyRing()
{
    Post(protocol::WM_COMM_RING, 0);
}

void MySerialPortComm::NotifyRlsd()
{
    Post(protocol::WM_COMM_RLSD, 0);
}

void MySerialPortComm::ShowMonitorFailure(int error)
{
    char text[kMessageLimit + 1];
    std::snprintf(text, sizeof text,
                  "%s(%d) : COM%d Call WINAPI SetCommMask(%x, %x) Fail, thread work invalid! GetLastError() = %d;",
                  kSourceName, kSourceLine, static_cast<int>(portNumber),
                  static_cast<unsigned>(device_.Handle()), static_cast<unsigned>(eventMask), error);
    MessageBoxFunction show;
    {
        std::lock_guard lock(notifyLock_);
        show = showMessage_;
    }
    if (show)
        show("Class MySerialPortComm", text);
}
