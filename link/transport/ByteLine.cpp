#include "ByteLine.h"

#include "Protocol.h"

#include <algorithm>
#include <cerrno>

namespace {

using Clock = ByteLine::Clock;
using SerialWait = SerialDevice::WaitResult;

// The tty line discipline holds at most this many received bytes; with that
// many queued, more may be waiting in the driver behind them.
constexpr std::size_t kLineDisciplineLimit = 4095;
constexpr auto kReadBudget = std::chrono::milliseconds(10);

int MillisecondsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

ByteLine::ByteLine(std::unique_ptr<SerialDevice> device) : device_(std::move(device)) {}

ByteLine::~ByteLine()
{
    Close(true);
}

bool ByteLine::Open(const std::string& path)
{
    std::lock_guard hold(lock_);
    lastWriteEnd_ = Clock::now();
    return device_->Open(path);
}

bool ByteLine::SetRaw(std::chrono::milliseconds writeConstant, std::chrono::milliseconds writePerByte)
{
    if (!IsOpen())
        return false;
    // The tty queues have a fixed size; there is nothing to set for them.
    {
        std::lock_guard hold(lock_);
        writeConstant_ = writeConstant;
        writePerByte_ = writePerByte;
    }
    if (!device_->SetRawMode())
        return false;
    return device_->Purge(true, true);
}

bool ByteLine::SetSpeed(std::uint32_t baud)
{
    if (!IsOpen())
        return false;
    baud_ = baud;
    LineSettings settings;
    if (!device_->GetLineSettings(settings))
        return false;
    settings.baud = baud;
    settings.dataBits = 8;
    settings.parity = false;
    settings.stopBits = 1;
    return device_->SetLineSettings(settings);
}

bool ByteLine::ReadSettings(LineSettings& settings)
{
    return IsOpen() && device_->GetLineSettings(settings);
}

void ByteLine::Close(bool purgeTransmit, const std::function<void()>& whileWoken)
{
    if (!IsOpen())
        return;
    // A writer waiting for room in the transmit queue gives up at this wake.
    closing_ = true;
    device_->Wake();
    if (purgeTransmit)
        device_->Purge(false, true);
    if (whileWoken)
        whileWoken();
    {
        std::lock_guard hold(lock_);
        device_->Close();
    }
    closing_ = false;
}

bool ByteLine::IsOpen() const
{
    return device_->IsOpen();
}

std::size_t ByteLine::Write(const void* bytes, std::size_t count, const std::stop_token& stop)
{
    std::lock_guard hold(lock_);
    if (stop.stop_requested() || !IsOpen() || device_->IsHungUp() || count == 0)
        return 0;
    std::uint32_t errors = 0;
    if (device_->TakeLineErrors(errors) && errors != 0)
        device_->Purge(false, true);
    // The whole buffer goes out before returning, so the caller may free it.
    const auto deadline = Clock::now() + writeConstant_ + writePerByte_ * static_cast<long>(count);
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    std::size_t total = 0;
    bool wakeable = true;
    while (total < count) {
        const ssize_t done = device_->Write(data + total, count - total);
        if (done > 0) {
            total += static_cast<std::size_t>(done);
            continue;
        }
        if (done == 0 || errno != EAGAIN)
            break;
        const int left = MillisecondsLeft(deadline);
        if (left == 0)
            break;
        const SerialWait ready = device_->WaitWritable(left, wakeable);
        if (ready == SerialWait::Woken) {
            if (closing_)
                break;
            wakeable = false;  // the wake was for another wait on the line
            continue;
        }
        if (ready != SerialWait::Events)
            break;
    }
    if (total > 0) {
        // Ten bits a byte (start, eight data, stop) at the line's speed.
        const std::uint32_t baud = baud_;
        const auto lineTime = baud == 0 ? Clock::duration::zero()
                                        : std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(10.0 * static_cast<double>(total) / baud));
        lastWriteEnd_ = Clock::now() + lineTime;
    }
    return total;
}

std::size_t ByteLine::Read(void* buffer, std::size_t capacity)
{
    if (!IsOpen() || device_->IsHungUp())
        return 0;
    std::uint32_t errors = 0;
    if (device_->TakeLineErrors(errors) && errors != 0) {
        device_->Purge(true, false);
        return 0;
    }
    std::size_t queued = 0;
    if (!device_->QueuedBytes(queued) || queued == 0)
        return 0;
    const std::size_t wanted = std::min(capacity, protocol::kQueueSize);
    // A full line discipline means more may follow as soon as it has room, so
    // the read may wait a little for it; otherwise it takes what is there.
    const bool backlog = queued >= kLineDisciplineLimit;
    const auto deadline = Clock::now() + kReadBudget;
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t total = 0;
    while (total < wanted) {
        const ssize_t done = device_->Read(bytes + total, wanted - total);
        if (done > 0) {
            total += static_cast<std::size_t>(done);
            continue;
        }
        // With no bytes to wait for (VMIN 0) an empty tty reads 0, like EAGAIN;
        // a line that is gone shows in the wait below.
        if ((done < 0 && errno != EAGAIN) || !backlog)
            break;
        const int left = MillisecondsLeft(deadline);
        if (left == 0 || device_->WaitReadable(left, false) != SerialWait::Events)
            break;
    }
    return total;
}
