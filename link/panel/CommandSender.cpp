#include "CommandSender.h"

CommandSender::CommandSender(std::chrono::milliseconds pauseTime, Pause pause, Write write)
    : pauseTime_(pauseTime), pause_(std::move(pause)), write_(std::move(write))
{
}

CommandSender::~CommandSender()
{
    // The worker's stop ends a pause in progress.
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

std::stop_source CommandSender::ClosedLine()
{
    std::stop_source closed;
    closed.request_stop();
    return closed;
}

void CommandSender::OpenLine()
{
    std::lock_guard hold(lock_);
    line_ = std::stop_source();
}

void CommandSender::CloseLine()
{
    std::lock_guard hold(lock_);
    line_ = ClosedLine();
}

void CommandSender::Drop()
{
    std::lock_guard hold(lock_);
    // Commands given on earlier lines (before a CloseLine) have stops of their own.
    line_.request_stop();
    for (Item& item : queue_)
        item.line.request_stop();
    if (turn_.stop_possible())
        turn_.request_stop();
}

void CommandSender::Queue(std::string command, Written written)
{
    Add(Item{std::move(command), std::move(written)});
}

void CommandSender::AfterQueued(Written done)
{
    Add(Item{std::nullopt, std::move(done)});
}

void CommandSender::Add(Item item)
{
    {
        std::lock_guard hold(lock_);
        // Started on first use: a program that never queues has no extra thread.
        if (!worker_.joinable())
            worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
        item.line = line_;
        queue_.push_back(std::move(item));
    }
    wake_.notify_one();
}

bool CommandSender::Idle() const
{
    std::lock_guard hold(lock_);
    return queue_.empty() && !busy_;
}

void CommandSender::WaitUntilIdle()
{
    std::unique_lock hold(lock_);
    idle_.wait(hold, [this] { return queue_.empty() && !busy_; });
}

void CommandSender::Run(std::stop_token stop)
{
    std::unique_lock hold(lock_);
    while (wake_.wait(hold, stop, [this] { return !queue_.empty(); })) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        turn_ = item.line;
        busy_ = true;
        hold.unlock();
        if (item.command) {
            // Only the sender's own end cuts the pause short: a command's
            // follow-up keeps its time after the pause whatever its line does.
            pause_(pauseTime_, stop);
            if (stop.stop_requested())
                return;
            write_(*item.command, item.line.get_token());
        }
        if (item.written)
            item.written();
        item = Item{};  // what the follow-up holds goes here, outside the lock
        hold.lock();
        turn_ = std::stop_source(std::nostopstate);
        busy_ = false;
        if (queue_.empty())
            idle_.notify_all();
    }
}
