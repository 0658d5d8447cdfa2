/*
 * Publishes the Videohub service through Avahi and keeps it published as the device's name, the
 * host's name or the network's other services change. Start creates the threaded poll and the
 * client; from then on Avahi's callbacks drive the work, and Publish fills and commits the entry
 * group whenever the client is running. A name collision picks the next free name and publishes
 * again. The names, the client and the group are shared between Avahi's thread and the hub's loop,
 * so Rename changes them under the poll's lock.
 */
#include "DnsSdAnnouncer.h"

#include "HubLog.h"
#include "VideohubView.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

namespace {

// A DNS-SD instance name is at most 63 bytes; a device without a name still has one.
std::string InstanceName(const std::string& name)
{
    std::string text = name.empty() ? std::string(VideohubView::kModelName) : name;
    // The cut may fall inside a character: if byte 63 is the 0xC3 that starts a two-byte "é", the
    // loop below finds no continuation byte and the check after it drops the 0xC3, which leaves 62
    // bytes.
    if (text.size() > 63) {
        text.resize(63);
        // Not inside a UTF-8 sequence.
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0)
            text.pop_back();
    }
    return text;
}

}  // namespace

DnsSdAnnouncer::~DnsSdAnnouncer()
{
    // The thread stops first, so no callback can run while the client is freed; the poll goes
    // last, because the client was built on it.
    if (poll_ != nullptr)
        avahi_threaded_poll_stop(poll_);
    // Freeing the client frees its groups and takes the service off the network.
    if (client_ != nullptr)
        avahi_client_free(client_);
    if (poll_ != nullptr)
        avahi_threaded_poll_free(poll_);
}

void DnsSdAnnouncer::Start(std::uint16_t port, const std::string& name, const std::string& uniqueId)
{
    port_ = port;
    deviceName_ = name;
    name_ = InstanceName(name);
    uniqueId_ = uniqueId;
    poll_ = avahi_threaded_poll_new();
    if (poll_ == nullptr) {
        HubLog::Line("dns-sd: cannot start Avahi's client; the Videohub service is not announced");
        return;
    }
    int error = 0;
    // Without AVAHI_CLIENT_NO_FAIL: no daemon, one line, and that is all.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               [](AvahiClient* client, AvahiClientState state, void* self) {
                                   ClientChanged(client, state, self);
                               },
                               this, &error);
    if (client_ == nullptr) {
        HubLog::Line(std::string("dns-sd: Avahi is not running (") + avahi_strerror(error)
                     + "); the Videohub service is not announced");
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return;
    }
    // The thread starts only now, so callbacks made while the client was being created ran on the
    // caller's thread, and the fields above needed no lock.
    avahi_threaded_poll_start(poll_);
}

void DnsSdAnnouncer::Rename(const std::string& name, const std::string& uniqueId)
{
    // Compared with the device's name and not name_, which may be cut to 63 bytes or carry a
    // collision's "#2" and would then differ on each call.
    if (poll_ == nullptr || (name == deviceName_ && uniqueId == uniqueId_))
        return;
    avahi_threaded_poll_lock(poll_);
    deviceName_ = name;
    name_ = InstanceName(name);
    uniqueId_ = uniqueId;
    // The group is emptied before it is filled again, or the service would stay in it under its
    // old name. If the client is not running, Publish does nothing and the new name goes out once
    // it runs.
    if (group_ != nullptr)
        avahi_entry_group_reset(group_);
    Publish();
    avahi_threaded_poll_unlock(poll_);
}

void DnsSdAnnouncer::ClientChanged(AvahiClient* client, int state, void* self)
{
    auto* announcer = static_cast<DnsSdAnnouncer*>(self);
    // Publish reads client_, and the running state can be reported before Start has assigned it.
    announcer->client_ = client;  // the callback may come before avahi_client_new returns
    if (state == AVAHI_CLIENT_S_RUNNING) {
        announcer->Publish();
    } else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
        // The host's own name is being settled: announced again once it runs.
        if (announcer->group_ != nullptr)
            avahi_entry_group_reset(announcer->group_);
    } else if (state == AVAHI_CLIENT_FAILURE) {
        HubLog::Line(std::string("dns-sd: Avahi went away (") + avahi_strerror(avahi_client_errno(client))
                     + "); the Videohub service is no longer announced");
    }
}

void DnsSdAnnouncer::GroupChanged(AvahiEntryGroup* group, int state, void* self)
{
    auto* announcer = static_cast<DnsSdAnnouncer*>(self);
    if (state == AVAHI_ENTRY_GROUP_ESTABLISHED) {
        HubLog::Line("dns-sd: announced as '" + announcer->name_ + "' (" + kServiceType + ", port "
                     + std::to_string(announcer->port_) + ")");
    } else if (state == AVAHI_ENTRY_GROUP_COLLISION) {
        // Another service has the name: the next in Avahi's own order ("Name #2").
        char* next = avahi_alternative_service_name(announcer->name_.c_str());
        announcer->name_ = next;
        avahi_free(next);
        avahi_entry_group_reset(group);
        announcer->Publish();
    } else if (state == AVAHI_ENTRY_GROUP_FAILURE) {
        HubLog::Line(std::string("dns-sd: the announcement failed (")
                     + avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))) + ")");
    }
}

void DnsSdAnnouncer::Publish()
{
    if (client_ == nullptr || avahi_client_get_state(client_) != AVAHI_CLIENT_S_RUNNING)
        return;
    if (group_ == nullptr) {
        group_ = avahi_entry_group_new(
            client_, [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) { GroupChanged(group, state, self); },
            this);
        if (group_ == nullptr)
            return;
    }
    // The TXT record carries the device's full name, without the cut or the collision suffix of
    // the instance name.
    const std::string name = "name=" + deviceName_;
    const std::string version = std::string("protocol version=") + VideohubView::kVersion;
    const std::string id = "unique id=" + uniqueId_;
    AvahiStringList* txt = avahi_string_list_new("txtvers=1", name.c_str(), "class=Videohub", version.c_str(),
                                                 id.c_str(), nullptr);
    // The null domain and host stand for Avahi's defaults, and the unspecified interface and
    // protocol announce on all that Avahi serves.
    const int fault = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                           AvahiPublishFlags(0), name_.c_str(), kServiceType, nullptr,
                                                           nullptr, port_, txt);
    avahi_string_list_free(txt);
    // A clash known at once comes back here as an error code; one found later on the network
    // arrives in GroupChanged.
    if (fault == AVAHI_ERR_COLLISION) {
        char* next = avahi_alternative_service_name(name_.c_str());
        name_ = next;
        avahi_free(next);
        return Publish();
    }
    if (fault < 0) {
        HubLog::Line(std::string("dns-sd: cannot announce the Videohub service (") + avahi_strerror(fault) + ")");
        return;
    }
    avahi_entry_group_commit(group_);
}
