#pragma once
// The worker threads of the main window's connections. Each connection gets a
// stop request of its own, so ending one never waits and a quick reconnect can
// never revive the threads of the one before; they are only joined when the
// run ends, or later once they have finished.

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <stop_token>
#include <thread>

class ConnectionThreads {
public:
    ConnectionThreads() = default;
    ~ConnectionThreads();
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // A new connection: a fresh stop request, and the finished threads of
    // earlier connections are joined.
    void Begin();
    // Starts a thread of the current connection; body gets its stop token.
    void Start(std::function<void(std::stop_token)> body);
    // Asks the current connection's threads to end, without waiting.
    void RequestStop();
    // Asks every thread to end and waits for all of them (the end of the run).
    void StopAndJoinAll();
    // How many threads, of any connection, have not finished yet.
    std::size_t Running() const;

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::stop_source current_{std::nostopstate};
    std::list<Worker> workers_;
};
