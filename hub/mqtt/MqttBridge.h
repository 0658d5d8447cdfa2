#pragma once
// The hub on an MQTT broker: publishes the device's state and the
// configuration as retained topics (MqttTopics) with Home Assistant's
// discovery messages, and takes commands from the broker as typed requests
// read by the API's own readers, submitted to the hub's service. A command
// refused before sending, or whose outcome is not done (refused by the
// device, no answer, offline), is answered on the error topic with the same
// status and words as HTTP.
//
// Lives on the hub's event loop: changes are heard there (HubEvents), the
// broker's messages are handed there from the client's thread, and only what
// changed is published. The broker never holds up the device link: a publish
// is queued and the link's changes reach the bridge through the loop.

#include "HubConfig.h"
#include "HubState.h"
#include "MqttSettings.h"
#include "MqttTopics.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class MatrixService;
class MqttClient;

class MqttBridge {
public:
    // Taken down on the loop's thread, or once the loop has stopped: answers
    // reach it only on the loop, and only while it lives.
    MqttBridge(boost::asio::io_context& loop, MatrixService& service, MqttSettings settings);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // Reads the credentials and starts listening; the client starts once the
    // id is known (at once with --id, else when the device's MAC is in).
    // False with the reason when the bridge cannot run.
    bool Start(std::string& error);
    // Loop thread: "offline" published and a clean disconnect. Also done on destruction.
    void Close();
    // The retained link's lastError after Close().
    static constexpr std::string_view kStoppedError = "the hub stopped";

    // A command as the request for the device; none when it names a preset
    // that does not exist. The broker, not the hub, decides who may publish.
    static std::optional<DeviceRequest> RequestFor(MqttTopics::Command command, const HubConfig& config);

private:
    void Heard();
    void StartClient();
    void PublishChanges(bool all);
    void OnCommand(const std::string& topic, const std::string& payload, bool retained);
    // A command through the API's checks to the link.
    void Carry(const std::string& topic, const std::string& payload);
    void OnDiscoveryFound(const std::string& topic);
    // logged: said in the log too (the API logs its own refusals).
    void Refuse(const std::string& topic, int status, const std::string& message, const std::string& field,
                bool logged = true);
    // Runs work on the loop while this bridge lives.
    void Post(std::function<void()> work);

    boost::asio::io_context& loop_;
    MatrixService& service_;
    MqttSettings settings_;
    std::optional<MqttCredentials> credentials_;
    std::unique_ptr<MqttClient> client_;
    std::uint64_t listener_ = 0;
    std::string id_;
    std::string base_;
    bool brokerUp_ = false;
    SharedHubState seen_;  // the state when the device's was last read whole
    MqttTopics::Messages published_;               // what the broker holds from this hub, as far as it knows
    std::shared_ptr<std::atomic<bool>> alive_;
};
