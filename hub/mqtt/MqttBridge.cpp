/*
 * Carries the hub's state to an MQTT broker and commands back. Outward, a hub event runs Heard,
 * which settles the id, starts the client once the id is known and has PublishChanges send what
 * differs from published_. Inward, the client's handlers post to the loop, where OnCommand sorts
 * out what is no command, Carry parses and submits the rest, and Refuse reports failures on the
 * error topic. Start comes first; the destructor stops the listening and closes the client.
 */
#include "MqttBridge.h"

#include "HomeAssistantDiscovery.h"
#include "ApiRequests.h"
#include "HubLog.h"
#include "MatrixService.h"
#include "MqttClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

using json = nlohmann::json;

}  // namespace

// alive_ is shared with posted work and submitted requests, so the flag can still be read after
// the bridge itself is gone.
MqttBridge::MqttBridge(boost::asio::io_context& loop, MatrixService& service, MqttSettings settings)
    : loop_(loop),
      service_(service),
      settings_(std::move(settings)),
      alive_(std::make_shared<std::atomic<bool>>(true))
{
}

MqttBridge::~MqttBridge()
{
    // Cleared before anything is taken down: work still queued on the loop then finds false and
    // does not touch the members.
    alive_->store(false);
    if (listener_ != 0)
        service_.Events().Forget(listener_);
    Close();
}

void MqttBridge::Post(std::function<void()> work)
{
    // The work usually holds a bare this, so the flag is captured by its own shared pointer and
    // tested first.
    boost::asio::post(loop_, [alive = alive_, work = std::move(work)] {
        if (alive->load())
            work();
    });
}

bool MqttBridge::Start(std::string& error)
{
    // Credentials and the CA file are checked before Listen, so a false return leaves neither a
    // listener nor a client behind.
    if (!settings_.LoadCredentials(credentials_, error))
        return false;
    if (!settings_.caFile.empty() && ::access(settings_.caFile.c_str(), R_OK) != 0) {
        error = "--mqtt-ca " + settings_.caFile + ": " + std::strerror(errno);
        return false;
    }
    listener_ = service_.Events().Listen([this](HubEvents::Change) { Heard(); });
    id_ = settings_.id;
    if (id_.empty())
        HubLog::Line("mqtt: the topics are named after the device's MAC once it is read (or give --id)");
    // Takes in the state as it stands; with a configured id the client starts now rather than at
    // the first change.
    Heard();
    return true;
}

void MqttBridge::Heard()
{
    SharedHubState now = service_.State();
    // seen_ keeps the last state with the link up, so the device's name and values remain at hand
    // after the link drops.
    if (now->Link().connected)
        seen_ = std::move(now);
    // Settled once, from the settings or the first MAC seen, and then kept, because the topics,
    // the client id and the filters are built from it.
    if (id_.empty() && seen_)
        id_ = MqttSettings::IdFromMac(seen_->Link().snapshot.net.mac);
    if (!client_ && !id_.empty())
        StartClient();
    PublishChanges(false);
}

void MqttBridge::StartClient()
{
    base_ = MqttTopics::Base(id_);
    std::vector<std::string> filters;
    for (const std::string& filter : MqttTopics::CommandFilters(id_))
        filters.push_back(filter);
    if (!settings_.discoveryPrefix.empty())
        filters.push_back(HomeAssistantDiscovery::Filter(settings_.discoveryPrefix, id_));
    const std::string prefix = settings_.discoveryPrefix;
    MqttClient::Handlers handlers;
    handlers.connected = [this] {
        Post([this] {
            brokerUp_ = true;
            // Sent in full at every connect: published_ tells what was sent before, not what the
            // broker still holds.
            PublishChanges(true);
        });
    };
    handlers.lost = [this](const std::string&) {
        Post([this] { brokerUp_ = false; });
    };
    handlers.message = [this, prefix](const std::string& topic, std::string_view payload, bool retained) {
        // The prefix filter also matches what this hub publishes itself; such a message normally
        // comes back as a live one, without the retain flag, and ends here.
        if (!prefix.empty() && topic.starts_with(prefix + "/")) {
            // A discovery message of this hub's that the broker kept; only a live one can be stale.
            if (retained && !payload.empty())
                Post([this, topic] { OnDiscoveryFound(topic); });
            return;
        }
        // Measured before the payload is copied for the loop; one of exactly kPayloadMaxBytes
        // still passes.
        if (payload.size() > MqttTopics::kPayloadMaxBytes) {
            Post([this, topic] {
                Refuse(topic, 413, "the payload is larger than " + std::to_string(MqttTopics::kPayloadMaxBytes / 1024)
                                       + " KiB", "payload");
            });
            return;
        }
        Post([this, topic, text = std::string(payload), retained] { OnCommand(topic, text, retained); });
    };
    // A broker drops an older connection when a new one uses the same client id, so the matrix id
    // is part of it and hubs for different matrices can share a broker.
    client_ = std::make_unique<MqttClient>(settings_, credentials_, "hdmi-matrix-hub-" + id_,
                                           MqttClient::Message{base_ + "availability", "offline"}, std::move(filters),
                                           std::move(handlers));
    std::string error;
    if (!client_->Start(error)) {
        HubLog::Line("mqtt: " + error);
        // With no client left, the next change brings Heard back here for another try.
        client_.reset();
        return;
    }
    HubLog::Line("mqtt: publishing as " + base_ + " on " + settings_.url
                 + (settings_.discoveryPrefix.empty() ? "" : " (Home Assistant discovery under " + settings_.discoveryPrefix + "/)"));
}

void MqttBridge::PublishChanges(bool all)
{
    // Nothing is lost by leaving here: published_ stays as it was, and the next connect sends
    // everything.
    if (!client_ || !brokerUp_)
        return;
    const SharedHubState now = service_.State();
    MqttTopics::Messages next = MqttTopics::State(id_, *now, seen_.get());
    // merge adds just the topics that next does not have yet, so a state message would win over a
    // discovery message of the same topic.
    if (!settings_.discoveryPrefix.empty())
        next.merge(HomeAssistantDiscovery::Messages(settings_, id_, seen_.get(), now->Config()));
    // Gone: an empty retained message removes it from the broker (a deleted preset's button).
    for (const auto& [topic, payload] : published_)
        if (!next.contains(topic))
            client_->Publish(topic, "", true);
    // Availability last, so a subscriber that hears "online" finds the rest in place.
    const std::string availability = base_ + "availability";
    for (const auto& [topic, payload] : next) {
        if (topic == availability)
            continue;
        const auto before = published_.find(topic);
        // A payload equal to the last one sent is skipped, so a hub event that changes no topic
        // sends nothing.
        if (all || before == published_.end() || before->second != payload)
            client_->Publish(topic, payload, true);
    }
    // On the first run operator[] adds an empty entry, which differs from any real availability
    // text and so lets it go out.
    if (all || published_[availability] != next[availability])
        client_->Publish(availability, next[availability], true);
    published_ = std::move(next);
}

void MqttBridge::OnDiscoveryFound(const std::string& topic)
{
    // published_ holds the topics in use; a kept message outside it belongs to something gone,
    // such as a deleted preset, and the empty payload removes it.
    if (brokerUp_ && client_ && !published_.contains(topic))
        client_->Publish(topic, "", true);
}

void MqttBridge::OnCommand(const std::string& topic, const std::string& payload, bool retained)
{
    // An empty payload is how a retained message is taken off the broker, not a command.
    if (!topic.starts_with(base_) || payload.empty())
        return;
    // A command kept by the broker would run again at every reconnect: refused
    // once, and taken off the broker so that it is not refused at every connect.
    if (retained) {
        // The removal may come back to this method as an empty message, which the check at the top
        // drops.
        if (client_ && brokerUp_)
            client_->Publish(topic, "", true);
        return Refuse(topic, 400, "a retained command is not carried out; publish commands without the retain flag",
                      "retain");
    }
    try {
        Carry(topic, payload);
    } catch (const std::exception& e) {
        // The log gets the exception's text and the broker a general one; Refuse is told not to
        // log, so there is one entry.
        HubLog::Line("mqtt: " + topic + " failed: " + e.what());
        Refuse(topic, 500, "the hub failed to handle the command", "", false);
    }
}

void MqttBridge::Carry(const std::string& topic, const std::string& payload)
{
    const HubConfig& config = service_.Config().Config();
    // OnCommand has checked that the topic starts with base_, so substr stays in range: base_
    // followed by "output/3/set" is passed on as "output/3/set".
    auto command = MqttTopics::CommandFor(std::string_view(topic).substr(base_.size()), payload, config);
    if (const auto* fault = std::get_if<FieldError>(&command))
        return Refuse(topic, 400, fault->message, fault->field);
    std::optional<DeviceRequest> request = RequestFor(std::move(std::get<MqttTopics::Command>(command)), config);
    if (!request)
        return Refuse(topic, 404, "no such preset", "name");
    // The service answers on the loop, and only while this bridge lives.
    service_.Submit(std::move(*request), true, alive_, [this, topic](const MatrixService::Outcome& outcome) {
        // Success gets no answer of its own; a status below 300 ends here, and its effect shows in
        // the state topics.
        const int status = MatrixService::StatusCode(outcome);
        if (status >= 300)
            Refuse(topic, status, outcome.message, "");
    });
}

std::optional<DeviceRequest> MqttBridge::RequestFor(MqttTopics::Command command, const HubConfig& config)
{
    // A command carries either a finished request or a preset's name. The name is looked up now,
    // so the preset is recalled as it is currently stored.
    if (command.request)
        return std::move(command.request);
    const auto found = config.presets.find(command.preset);
    if (found == config.presets.end())
        return std::nullopt;
    return ApiRequests::Recall(found->second);
}

void MqttBridge::Refuse(const std::string& topic, int status, const std::string& message, const std::string& field,
                        bool logged)
{
    // The field stands before the message, as in "404 (name no such preset)"; without a field the
    // message stands alone.
    if (logged)
        HubLog::Line("mqtt: " + topic + ": " + std::to_string(status) + " (" + (field.empty() ? "" : field + " ") + message
                     + ")");
    if (!client_ || !brokerUp_)
        return;
    json answer = {{"topic", topic}, {"status", status}, {"error", message}};
    // A fault that belongs to no field is sent as null, not as an empty text.
    answer["field"] = field.empty() ? json(nullptr) : json(field);
    // Not retained, since the answer concerns one command and would mislead those who subscribe
    // later.
    client_->Publish(base_ + "error", answer.dump(-1, ' ', false, json::error_handler_t::replace), false);
}

void MqttBridge::Close()
{
    if (!client_)
        return;
    // The link as down first, then offline: a subscriber never finds "connected"
    // beside "offline". After a kill only the will (availability) can say so.
    // Retained, the link says why it is down while no hub watches it; the last
    // failure of the line stays as it was.
    LinkState link = service_.State()->Link();
    // link is a copy, so the hub's shared state keeps its real link; the changes exist in this
    // last message alone.
    link.connected = false;
    link.since = std::chrono::system_clock::now();
    link.lastError = std::string(kStoppedError);
    client_->Close({{base_ + "link", MqttTopics::LinkJson(link)}, {base_ + "availability", "offline"}},
                   std::chrono::milliseconds(1000));
    // A further Close then finds no client and returns at once.
    client_.reset();
}
