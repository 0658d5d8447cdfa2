#pragma once
// One connection to an MQTT broker (libmosquitto), kept up by a thread of its
// own: it connects, reconnects after a loss with a capped back-off (0.5 s
// doubling to 15 s, with some jitter so that many hubs do not return at the
// same instant), and hands what happens to its handlers, on its thread.
// The thread sleeps in libmosquitto's wait on the socket until traffic comes,
// a publish from another thread wakes it (libmosquitto's own socket pair) or
// the keep-alive is due: an idle link costs a wake-up per keep-alive, not a
// poll. The thread, not the hub's loop, also takes the name look-up and the
// TLS handshake, which block.
// Publishing never waits: from any thread, a message is queued for the
// network thread, and dropped while there is no connection (the caller
// publishes its retained state again on the next connect), so a broker that
// is away for hours costs nothing.

#include "MqttSettings.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

class MqttClient {
public:
    static constexpr std::chrono::milliseconds kFirstRetry{500};
    static constexpr std::chrono::milliseconds kLastRetry{15000};
    static constexpr int kKeepAliveSeconds = 30;

    struct Handlers {
        std::function<void()> connected;  // subscriptions are made by then
        std::function<void(const std::string& reason)> lost;
        std::function<void(const std::string& topic, std::string_view payload, bool retained)> message;
    };
    struct Message {
        std::string topic;
        std::string payload;
    };

    MqttClient(MqttSettings settings, std::optional<MqttCredentials> credentials, std::string clientId, Message will,
               std::vector<std::string> subscriptions, Handlers handlers);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Starts the network thread; false with the reason when the client cannot be made.
    bool Start(std::string& error);
    // Any thread; QoS 0. Dropped while not connected.
    void Publish(const std::string& topic, const std::string& payload, bool retain);
    // Publishes last (retained, in order, QoS 1) and disconnects cleanly once
    // the broker has acknowledged them, so it keeps them and does not send
    // the will; waits at most timeout; stops the thread.
    void Close(const std::vector<Message>& last, std::chrono::milliseconds timeout);

private:
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnDisconnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublish(mosquitto*, void* self, int mid);
    void Run();
    void Stop();

    MqttSettings settings_;
    std::optional<MqttCredentials> credentials_;
    std::string clientId_;
    Message will_;
    std::vector<std::string> subscriptions_;
    Handlers handlers_;
    mosquitto* mosq_ = nullptr;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> closing_{false};
    std::chrono::steady_clock::time_point closeBy_{};
    std::string refusal_;  // network thread: why the broker refused the last connect
    std::vector<int> unacknowledged_;  // under lock_: the ids of Close's messages the broker has not acknowledged
    std::mutex lock_;
    std::condition_variable wake_;
};
