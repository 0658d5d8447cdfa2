/*
 * Keeps an MQTT client on libmosquitto's network thread and lets test threads read what it has
 * heard. The constructor sets the callbacks before it connects: the connect callback asks for the
 * filters, the subscribe callback counts the answers and the message callback appends to heard_.
 * Callbacks and public methods share heard_, subacks_ and subscribed_ under lock_, and changed_
 * wakes whoever waits on them.
 */
#include "MqttTestClient.h"

#include "MessageRecord.h"

#include <mosquitto.h>

MqttTestClient::MqttTestClient(unsigned short port, std::vector<std::string> filters, std::optional<Login> login)
    : filters_(std::move(filters))
{
    mosquitto_lib_init();
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void* self, int rc) {
        auto* client = static_cast<MqttTestClient*>(self);
        if (rc != 0)
            return;
        // One request per filter, so the broker acknowledges each on its own and the subscribe
        // callback can count them.
        for (const std::string& filter : client->filters_)
            mosquitto_subscribe(m, nullptr, filter.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
        auto* client = static_cast<MqttTestClient*>(self);
        std::lock_guard hold(client->lock_);
        // With two filters the first acknowledgement gives 1 >= 2, still false, and the second
        // sets it true.
        client->subscribed_ = ++client->subacks_ >= client->filters_.size();
        client->changed_.notify_all();
    });
    mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* client = static_cast<MqttTestClient*>(self);
        std::lock_guard hold(client->lock_);
        // The payload comes as a pointer and a length with no terminator to rely on, so the string
        // is built from both.
        client->heard_.push_back({message->topic,
                                  std::string(static_cast<const char*>(message->payload),
                                              static_cast<std::size_t>(message->payloadlen)),
                                  message->retain});
        // With HUB_RECORD_DIR set, every message is recorded for the check
        // against the AsyncAPI document.
        MessageRecord::Append("mqtt-messages.jsonl", {{"topic", client->heard_.back().topic},
                                                  {"payload", client->heard_.back().payload},
                                                  {"retain", message->retain}});
        client->changed_.notify_all();
    });
    if (login)
        mosquitto_username_pw_set(mosq_, login->user.c_str(), login->password.c_str());
    mosquitto_connect(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
    // Up once the broker has taken the (last) subscription.
    std::unique_lock hold(lock_);
    // When the time runs out the constructor returns all the same; Connected() then gives false.
    changed_.wait_for(hold, std::chrono::seconds(5), [this] { return subscribed_; });
}

MqttTestClient::~MqttTestClient()
{
    mosquitto_disconnect(mosq_);
    // The network thread has to end before mosq_ is destroyed, as its callbacks use both mosq_ and
    // this object.
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

bool MqttTestClient::Connected() const
{
    std::lock_guard hold(lock_);
    return subscribed_;
}

void MqttTestClient::Publish(const std::string& topic, const std::string& payload, bool retain)
{
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

std::optional<MqttTestMessage> MqttTestClient::WaitFor(const std::string& topic,
                                                       const std::function<bool(const std::string&)>& holds,
                                                       std::chrono::milliseconds timeout, std::size_t from)
{
    std::unique_lock hold(lock_);
    std::optional<MqttTestMessage> found;
    // Looks through heard_ from the index on at every wake, so a message that came before the call
    // counts too unless from is a Mark() taken later. holds runs with lock_ held and must not call
    // back into this client.
    changed_.wait_for(hold, timeout, [&] {
        for (std::size_t i = from; i < heard_.size(); ++i)
            if (heard_[i].topic == topic && (!holds || holds(heard_[i].payload))) {
                found = heard_[i];
                return true;
            }
        return false;
    });
    return found;
}

std::optional<MqttTestMessage> MqttTestClient::Last(const std::string& topic) const
{
    std::lock_guard hold(lock_);
    for (auto at = heard_.rbegin(); at != heard_.rend(); ++at)
        if (at->topic == topic)
            return *at;
    return std::nullopt;
}

std::vector<MqttTestMessage> MqttTestClient::Heard() const
{
    std::lock_guard hold(lock_);
    return heard_;
}

// The index the next message will get: after three messages it is 3, and WaitFor from 3 passes
// over those three.
std::size_t MqttTestClient::Mark() const
{
    std::lock_guard hold(lock_);
    return heard_.size();
}
