#pragma once
// A subscriber and publisher for the MQTT tests, on libmosquitto's own
// network thread: every message it hears is kept in order, and a test waits
// for the one that proves what it expects.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;

struct MqttTestMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class MqttTestClient {
public:
    struct Login {
        std::string user;
        std::string password;
    };
    MqttTestClient(unsigned short port, std::vector<std::string> filters, std::optional<Login> login = std::nullopt);
    ~MqttTestClient();

    // Once the broker has taken every subscription.
    bool Connected() const;
    void Publish(const std::string& topic, const std::string& payload, bool retain = false);
    // The first message heard on topic (from the start, or after the mark)
    // that holds; nothing when none came in time.
    std::optional<MqttTestMessage> WaitFor(const std::string& topic,
                                           const std::function<bool(const std::string&)>& holds = nullptr,
                                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000),
                                           std::size_t from = 0);
    // The last message heard on topic, retained or live.
    std::optional<MqttTestMessage> Last(const std::string& topic) const;
    std::vector<MqttTestMessage> Heard() const;
    std::size_t Mark() const;

private:
    mosquitto* mosq_ = nullptr;
    std::vector<std::string> filters_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<MqttTestMessage> heard_;
    std::size_t subacks_ = 0;
    bool subscribed_ = false;
};
