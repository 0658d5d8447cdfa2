/*
 * Keeps the threads of all connections in one list, while current_ serves the newest connection
 * alone. Begin stops the old source before replacing it, so StopAndJoinAll needs just one more
 * request before it joins them all. Begin must come before Start, since the initial current_ gives
 * tokens that can never be stopped.
 */
#include "ConnectionThreads.h"

ConnectionThreads::~ConnectionThreads()
{
    StopAndJoinAll();
}

void ConnectionThreads::Begin()
{
    RequestStop();
    current_ = std::stop_source();
    workers_.remove_if([](Worker& worker) {
        if (!worker.finished->load(std::memory_order_acquire))
            return false;
        worker.thread.join();
        return true;
    });
}

void ConnectionThreads::Start(std::function<void(std::stop_token)> body)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), token = current_.get_token(), finished] {
        body(token);
        // Set last, so the join in Begin hardly waits.
        finished->store(true, std::memory_order_release);
    });
    workers_.push_back({std::move(thread), std::move(finished)});
}

void ConnectionThreads::RequestStop()
{
    if (current_.stop_possible())
        current_.request_stop();
}

void ConnectionThreads::StopAndJoinAll()
{
    RequestStop();
    for (Worker& worker : workers_)
        worker.thread.join();
    workers_.clear();
}

std::size_t ConnectionThreads::Running() const
{
    std::size_t running = 0;
    for (const Worker& worker : workers_)
        if (!worker.finished->load(std::memory_order_acquire))
            ++running;
    return running;
}
