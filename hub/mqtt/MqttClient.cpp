#include "MqttClient.h"

#include "HubLog.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <random>

namespace {

std::once_flag libraryReady;

std::string Reason(int rc)
{
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

}  // namespace

MqttClient::MqttClient(MqttSettings settings, std::optional<MqttCredentials> credentials, std::string clientId,
                       Message will, std::vector<std::string> subscriptions, Handlers handlers)
    : settings_(std::move(settings)),
      credentials_(std::move(credentials)),
      clientId_(std::move(clientId)),
      will_(std::move(will)),
      subscriptions_(std::move(subscriptions)),
      handlers_(std::move(handlers))
{
}

MqttClient::~MqttClient()
{
    Stop();
    if (mosq_ != nullptr)
        mosquitto_destroy(mosq_);
}

bool MqttClient::Start(std::string& error)
{
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    mosq_ = mosquitto_new(clientId_.c_str(), true, this);
    if (mosq_ == nullptr) {
        error = "the MQTT client cannot be made: " + std::string(std::strerror(errno));
        return false;
    }
    // Publishing comes from the hub's loop while this client's thread reads and writes.
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq_, &MqttClient::OnConnect);
    mosquitto_disconnect_callback_set(mosq_, &MqttClient::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &MqttClient::OnMessage);
    mosquitto_publish_callback_set(mosq_, &MqttClient::OnPublish);
    int rc = mosquitto_will_set(mosq_, will_.topic.c_str(), static_cast<int>(will_.payload.size()), will_.payload.data(),
                                1, true);
    if (rc == MOSQ_ERR_SUCCESS && credentials_)
        rc = mosquitto_username_pw_set(mosq_, credentials_->user.c_str(), credentials_->password.c_str());
    if (rc == MOSQ_ERR_SUCCESS && settings_.tls) {
        // The server's certificate is checked against the CA, and its name against the host.
        // Without a CA file, the system's CAs (Debian keeps them hashed in /etc/ssl/certs).
        const bool own = !settings_.caFile.empty();
        rc = mosquitto_tls_set(mosq_, own ? settings_.caFile.c_str() : nullptr, own ? nullptr : "/etc/ssl/certs",
                               nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            error = (own ? "--mqtt-ca " + settings_.caFile : std::string("/etc/ssl/certs")) + ": " + Reason(rc);
            return false;
        }
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_insecure_set(mosq_, false);
    }
    if (rc != MOSQ_ERR_SUCCESS) {
        error = "the MQTT client cannot be set up: " + Reason(rc);
        return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
}

void MqttClient::Run()
{
    // Named, so that top -H and /proc tell its wake-ups from the rest of the hub's.
    ::pthread_setname_np(::pthread_self(), "hub-mqtt");
    std::minstd_rand jitter(std::random_device{}());
    std::chrono::milliseconds retry = kFirstRetry;
    std::string lastReason;
    int rc = mosquitto_connect_async(mosq_, settings_.host.c_str(), settings_.port, kKeepAliveSeconds);
    while (!stopping_) {
        // libmosquitto shortens the wait to when the keep-alive is due, and
        // wakes it for a publish from another thread.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop(mosq_, kKeepAliveSeconds * 1000, 1);
        if (closing_ && (rc != MOSQ_ERR_SUCCESS || std::chrono::steady_clock::now() > closeBy_))
            break;
        if (rc == MOSQ_ERR_SUCCESS) {
            if (connected_) {
                retry = kFirstRetry;
                lastReason.clear();
            }
            continue;
        }
        std::string reason = !refusal_.empty() ? refusal_ : Reason(rc);
        refusal_.clear();
        if (connected_.exchange(false))
            handlers_.lost(reason);
        // Said once, not at every try, while the reason stays the same.
        if (reason != lastReason)
            HubLog::Line("mqtt: no connection to " + settings_.url + ": " + reason + "; trying again with back-off up to "
                         + std::to_string(kLastRetry.count() / 1000) + " s");
        lastReason = reason;
        const auto wait = retry + std::chrono::milliseconds(jitter() % (retry.count() / 4 + 1));
        retry = std::min(retry * 2, kLastRetry);
        {
            std::unique_lock hold(lock_);
            wake_.wait_for(hold, wait, [this] { return stopping_.load() || closing_.load(); });
        }
        if (stopping_ || closing_)
            break;
        rc = mosquitto_reconnect_async(mosq_);
    }
    if (connected_.exchange(false))
        handlers_.lost("closed");
}

void MqttClient::OnConnect(mosquitto* mosq, void* self, int rc)
{
    auto* client = static_cast<MqttClient*>(self);
    if (rc != 0) {
        client->refusal_ = std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
        return;
    }
    for (const std::string& filter : client->subscriptions_)
        mosquitto_subscribe(mosq, nullptr, filter.c_str(), 1);
    client->connected_ = true;
    HubLog::Line("mqtt: connected to " + client->settings_.url);
    client->handlers_.connected();
}

void MqttClient::OnDisconnect(mosquitto*, void* self, int)
{
    auto* client = static_cast<MqttClient*>(self);
    if (client->connected_.exchange(false))
        client->handlers_.lost("the broker closed the connection");
}

// A QoS 1 message is reported once the broker has acknowledged it.
void MqttClient::OnPublish(mosquitto*, void* self, int id)
{
    auto* client = static_cast<MqttClient*>(self);
    {
        std::lock_guard hold(client->lock_);
        std::erase(client->unacknowledged_, id);
    }
    client->wake_.notify_all();
}

void MqttClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttClient*>(self);
    const std::string_view payload(static_cast<const char*>(message->payload),
                                   message->payloadlen > 0 ? static_cast<std::size_t>(message->payloadlen) : 0);
    client->handlers_.message(message->topic, payload, message->retain);
}

void MqttClient::Publish(const std::string& topic, const std::string& payload, bool retain)
{
    if (mosq_ == nullptr || !connected_)
        return;
    mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 0, retain);
}

void MqttClient::Close(const std::vector<Message>& last, std::chrono::milliseconds timeout)
{
    if (mosq_ == nullptr || !thread_.joinable())
        return;
    if (connected_) {
        closeBy_ = std::chrono::steady_clock::now() + timeout;
        std::unique_lock hold(lock_);
        // Before the disconnect is sent, so its end is not taken for a loss.
        closing_ = true;
        // At QoS 1, and the disconnect only once the broker has acknowledged
        // them: at QoS 0 with the disconnect right after, a busy machine
        // sometimes lost them, and the broker sent the will instead.
        for (const Message& message : last) {
            int id = 0;
            if (mosquitto_publish(mosq_, &id, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                  message.payload.data(), 1, true)
                == MOSQ_ERR_SUCCESS)
                unacknowledged_.push_back(id);
        }
        wake_.wait_until(hold, closeBy_, [this] { return unacknowledged_.empty(); });
        hold.unlock();
        mosquitto_disconnect(mosq_);
        wake_.notify_all();
        thread_.join();
    }
    Stop();
}

void MqttClient::Stop()
{
    {
        std::lock_guard hold(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Wakes the thread from its wait on the socket (a connect in progress).
    if (mosq_ != nullptr && thread_.joinable())
        mosquitto_disconnect(mosq_);
    if (thread_.joinable())
        thread_.join();
}
