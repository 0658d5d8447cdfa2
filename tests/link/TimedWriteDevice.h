#pragma once
// The real port layer, keeping every write with the moment it returned: when
// a command was on the line, to the microsecond, for the tests of what is
// timed from a write (the pause between commands, a request's deadline). The
// session owns the device, so the times are kept apart, for the test to hold.

#include "PosixSerialDevice.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class WriteTimes {
public:
    using Clock = std::chrono::steady_clock;
    struct Write {
        std::string bytes;
        Clock::time_point at;
    };

    void Add(std::string bytes, Clock::time_point at)
    {
        std::lock_guard hold(lock_);
        writes_.push_back({std::move(bytes), at});
    }
    std::vector<Write> All() const
    {
        std::lock_guard hold(lock_);
        return writes_;
    }
    // When each write that carried exactly command returned, in order.
    std::vector<Clock::time_point> TimesOf(const std::string& command) const
    {
        std::vector<Clock::time_point> times;
        for (const Write& write : All())
            if (write.bytes == command)
                times.push_back(write.at);
        return times;
    }
    // Everything written, as one stream of bytes.
    std::string Bytes() const
    {
        std::string bytes;
        for (const Write& write : All())
            bytes += write.bytes;
        return bytes;
    }

private:
    mutable std::mutex lock_;
    std::vector<Write> writes_;
};

class TimedWriteDevice : public PosixSerialDevice {
public:
    explicit TimedWriteDevice(std::shared_ptr<WriteTimes> times) : times_(std::move(times)) {}

    ssize_t Write(const void* bytes, std::size_t count) override
    {
        const ssize_t done = PosixSerialDevice::Write(bytes, count);
        if (done > 0)
            times_->Add(std::string(static_cast<const char*>(bytes), static_cast<std::size_t>(done)),
                        WriteTimes::Clock::now());
        return done;
    }

private:
    std::shared_ptr<WriteTimes> times_;
};
