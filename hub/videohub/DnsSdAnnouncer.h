#pragma once
// The Videohub service announced over DNS-SD through Avahi (libavahi-client,
// the system's mDNS responder): type _blackmagic._tcp, named after the device,
// with the TXT records router control tools look for (class=Videohub, the
// name, the protocol version), so a control surface on the network lists
// the matrix by itself. Avahi's client runs on its own thread (its threaded
// poll); the hub's loop changes the name under that thread's lock. When
// Avahi is not running: one log line, and nothing more.

#include <cstdint>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

class DnsSdAnnouncer {
public:
    static constexpr const char* kServiceType = "_blackmagic._tcp";

    DnsSdAnnouncer() = default;
    ~DnsSdAnnouncer();
    DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
    DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

    // Starts announcing port under name (uniqueId: the device's MAC, may be empty).
    void Start(std::uint16_t port, const std::string& name, const std::string& uniqueId);
    // The device's name or MAC changed: announced again under the new ones.
    void Rename(const std::string& name, const std::string& uniqueId);

private:
    static void ClientChanged(AvahiClient* client, int state, void* self);
    static void GroupChanged(AvahiEntryGroup* group, int state, void* self);
    // On Avahi's thread, or under its lock.
    void Publish();

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::uint16_t port_ = 0;
    std::string name_;      // as announced, after any rename for a collision
    std::string deviceName_;
    std::string uniqueId_;
};
