#include "CommandSender.h"

CommandSender::CommandSender(std::chrono::milliseconds pauseTime, Pause pause, Write write)
    : pauseTime_(pauseTime), pause_(std::move(pause)), write_(std::move(write))
{
}

CommandSender::~CommandSender()
{
    // Ends a pause in progress, then the worker.
    Drop();
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
}

void CommandSender::Queue(std::string command, Written written)
{
    {
        std::lock_guard hold(lock_);
        // Started on first use: a program that never queues has no extra thread.
        if (!worker_.joinable())
            worker_ = std::jthread([this](std::stop_token stop) { Run(stop); });
        queue_.push_back(Item{std::move(command), std::move(written)});
    }
    wake_.notify_one();
}

void CommandSender::Drop()
{
    {
        std::lock_guard hold(lock_);
        queue_.clear();
        drop_.request_stop();
        drop_ = std::stop_source();
    }
    // A write already under way is let finish; every later one is handed a
    // stop already requested.
    std::lock_guard wait(writing_);
}

void CommandSender::Run(std::stop_token stop)
{
    std::unique_lock hold(lock_);
    while (wake_.wait(hold, stop, [this] { return !queue_.empty(); })) {
        Item item = std::move(queue_.front());
        queue_.pop_front();
        const std::stop_token dropped = drop_.get_token();
        hold.unlock();
        pause_(pauseTime_, dropped);
        const bool tried = !dropped.stop_requested();
        std::size_t count = 0;
        {
            std::lock_guard writing(writing_);
            count = write_(item.command, dropped);
        }
        if ((tried || count > 0) && item.written)
            item.written();
        hold.lock();
    }
}
