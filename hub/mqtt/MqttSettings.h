#pragma once
// How the hub reaches an MQTT broker: the broker's address from
// --mqtt mqtt://HOST[:PORT] (or mqtts:// with TLS), the topic id, the
// discovery prefix, and the user and password, which come from a file or the
// environment, never from the command line (it shows in ps).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct MqttCredentials {
    std::string user;
    std::string password;
};

struct MqttSettings {
    static constexpr std::uint16_t kDefaultPort = 1883;
    static constexpr std::uint16_t kDefaultTlsPort = 8883;
    static constexpr std::size_t kIdMaxBytes = 64;
    static constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

    std::string url;  // as given; empty: no broker
    std::string host;
    std::uint16_t port = kDefaultPort;
    bool tls = false;
    std::string caFile;           // mqtts: the CA that signs the broker's certificate; empty: the system's
    std::string credentialsFile;  // empty: HDMI_MATRIX_MQTT_USER / HDMI_MATRIX_MQTT_PASSWORD
    std::string id;               // empty: made from the device's MAC once it is known
    std::string discoveryPrefix = kDefaultDiscoveryPrefix;  // empty: no discovery messages
    std::string pageUrl;  // the hub's web page, for Home Assistant's link to it; empty while it listens on loopback

    bool Enabled() const { return !url.empty(); }

    // Fills host, port and tls from url; the reason otherwise.
    std::optional<std::string> ParseUrl();
    // Why text cannot stand in a topic as the hub's id; nothing when it can.
    static std::optional<std::string> IdFault(std::string_view text);
    // Why text cannot be the discovery prefix; nothing when it can.
    static std::optional<std::string> PrefixFault(std::string_view text);
    // The id made from a MAC: its twelve hexadecimal digits, lower case.
    static std::string IdFromMac(const std::array<std::uint8_t, 6>& mac);

    // From credentialsFile (user on the first line, password on the second;
    // refused when group or others may read it), else from the environment;
    // nothing at all when neither names a user. False with the reason in error.
    bool LoadCredentials(std::optional<MqttCredentials>& credentials, std::string& error) const;
};
