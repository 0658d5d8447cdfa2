/*
 * Turns what the user gives for the MQTT broker into checked settings: the URL is cut into host,
 * port and TLS, and the topic id, the discovery prefix and the login are checked. The parser and
 * the two fault checks return the reason in words, or nothing when all is well. LoadCredentials
 * returns a bool instead, because having no login at all is also a success.
 */
#include "MqttSettings.h"

#include "PlainNumber.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kCredentialsMaxBytes = 4096;

bool IsIdChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// After a fault tls may already be changed, and after a bad port host and port too, so the fields
// count only when nothing is returned.
std::optional<std::string> MqttSettings::ParseUrl()
{
    std::string_view rest = url;
    if (rest.starts_with("mqtt://")) {
        tls = false;
        rest.remove_prefix(7);
    } else if (rest.starts_with("mqtts://")) {
        tls = true;
        rest.remove_prefix(8);
    } else {
        return "'--mqtt' takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'";
    }
    // Said before anything else: the URL is on the command line, where everyone sees it.
    if (rest.find('@') != std::string_view::npos)
        return std::string("'--mqtt' must not hold a user or password (the command line shows in ps); "
                           "give them with --mqtt-credentials FILE or HDMI_MATRIX_MQTT_USER and HDMI_MATRIX_MQTT_PASSWORD");
    if (rest.ends_with("/"))
        rest.remove_suffix(1);
    const auto malformed = [this] { return "'--mqtt' takes mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not '" + url + "'"; };
    std::string_view hostPart = rest;
    std::optional<std::string_view> portPart;
    // An IPv6 address needs brackets, as its own colons would hide where the port starts:
    // [::1]:1884 gives host ::1 and port 1884, while broker:1884 is cut at its last colon.
    if (rest.starts_with("[")) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos)
            return malformed();
        hostPart = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.empty()) {
            if (!after.starts_with(":"))
                return malformed();
            portPart = after.substr(1);
        }
    } else if (const std::size_t colon = rest.rfind(':'); colon != std::string_view::npos) {
        hostPart = rest.substr(0, colon);
        portPart = rest.substr(colon + 1);
    }
    if (hostPart.empty())
        return malformed();
    // Without brackets, a colon still in the host means a bare address: ::1 was cut above into
    // host ":" and port 1, and is refused here. The cast keeps bytes above 0x7F from comparing as
    // negative.
    for (char c : hostPart)
        if (static_cast<unsigned char>(c) <= 0x20 || c == '/' || c == '?' || c == '#' || (c == ':' && !rest.starts_with("[")))
            return malformed();
    host = std::string(hostPart);
    port = tls ? kDefaultTlsPort : kDefaultPort;
    if (portPart) {
        // The bounds refuse port 0 and make the cast below lossless.
        const auto number = PlainNumber::Parse(std::string(*portPart), 1, 65535);
        if (!number)
            return malformed();
        port = static_cast<std::uint16_t>(*number);
    }
    return std::nullopt;
}

std::optional<std::string> MqttSettings::IdFault(std::string_view text)
{
    if (text.empty() || text.size() > kIdMaxBytes)
        return "must be 1 to " + std::to_string(kIdMaxBytes) + " characters";
    for (char c : text)
        if (!IsIdChar(c))
            return "may hold only letters, digits, _ and - (it names MQTT topics)";
    return std::nullopt;
}

std::optional<std::string> MqttSettings::PrefixFault(std::string_view text)
{
    // Empty text passes, since it stands for no discovery messages. Inner levels such as home/ha
    // pass too.
    if (text.size() > 128)
        return "is too long";
    if (text.starts_with("/") || text.ends_with("/") || text.find("//") != std::string_view::npos)
        return "must not start or end with / or hold an empty level";
    for (char c : text)
        if (c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20)
            return "must not hold +, # or a control character";
    return std::nullopt;
}

std::string MqttSettings::IdFromMac(const std::array<std::uint8_t, 6>& mac)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id;
    for (std::uint8_t byte : mac) {
        id += kDigits[byte >> 4];
        id += kDigits[byte & 0x0F];
    }
    return id;
}

bool MqttSettings::LoadCredentials(std::optional<MqttCredentials>& credentials, std::string& error) const
{
    credentials.reset();
    if (credentialsFile.empty()) {
        const char* user = std::getenv("HDMI_MATRIX_MQTT_USER");
        const char* password = std::getenv("HDMI_MATRIX_MQTT_PASSWORD");
        // An empty user counts as unset, and a password without a user is ignored.
        if (user != nullptr && *user != '\0')
            credentials = MqttCredentials{user, password != nullptr ? password : ""};
        return true;
    }
    const int fd = ::open(credentialsFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = credentialsFile + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    std::string text;
    // Asked of the open descriptor, not of the path, so the mode checked belongs to the very file
    // that is read.
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        error = credentialsFile + ": group or others may read it; chmod 600 it";
        return false;
    }
    char buffer[512];
    // An interrupted read leaves ok true and is tried again; another error ends the loop. The size
    // is checked after each piece, so no more than 4096 + 512 bytes are ever held.
    for (ssize_t count; ok && (count = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (count < 0) {
            ok = errno == EINTR;
            continue;
        }
        text.append(buffer, static_cast<std::size_t>(count));
        ok = text.size() <= kCredentialsMaxBytes;
    }
    ::close(fd);
    if (!ok) {
        error = credentialsFile + ": cannot be read";
        return false;
    }
    const std::size_t end = text.find('\n');
    MqttCredentials read;
    read.user = text.substr(0, end);
    if (end != std::string::npos) {
        read.password = text.substr(end + 1);
        if (const std::size_t second = read.password.find('\n'); second != std::string::npos)
            read.password.resize(second);
    }
    // Files with CRLF line ends: "hub\r\npw\r\n" gives user "hub" and password "pw".
    for (std::string* part : {&read.user, &read.password})
        if (!part->empty() && part->back() == '\r')
            part->pop_back();
    if (read.user.empty()) {
        error = credentialsFile + ": the first line must hold the user name (the password on the second)";
        return false;
    }
    credentials = std::move(read);
    return true;
}
