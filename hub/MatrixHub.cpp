/*
 * Builds the hub's parts in the order they depend on each other, runs them on one loop and takes
 * them down again. Start claims and loads the configuration, wraps the link in the service, and
 * only then makes the shared ports and front ends that refer to that service. A failed step is
 * logged and ends Start with an exit status, leaving the later members null. Run then drives loop_
 * until a signal or Stop ends it, and the destructor removes the users of the service before the
 * service itself.
 */
#include "MatrixHub.h"

#include "ConfigFile.h"
#include "ConfigLock.h"
#include "EventStream.h"
#include "HttpServer.h"
#include "HubApi.h"
#include "HubLog.h"
#include "HubToken.h"
#include "MatrixService.h"
#include "MqttBridge.h"
#include "SerialMatrixLink.h"
#include "SharedPorts.h"
#include "VideohubServer.h"
#include "WebPage.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <climits>
#include <unistd.h>

namespace {

// The buffer starts as zeros and gethostname is told one byte less than its size, so the name is
// terminated even if it was cut short. A failure gives an empty name.
std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// "::1" becomes "[::1]", which keeps its colons apart from the one before the port; an IPv4
// address stays as it is.
std::string Bracketed(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

MatrixHub::MatrixHub(HubOptions options, std::unique_ptr<MatrixLink> link)
    : options_(std::move(options)), link_(std::move(link))
{
    // The default path can be empty too. The constructor has no status to return, so Start reports
    // that.
    if (options_.configPath.empty())
        options_.configPath = ConfigFile::DefaultPath();
}

// Start may have stopped early, so members can still be null here: reset() accepts that, and only
// the call through shared_ needs a test.
MatrixHub::~MatrixHub()
{
    // The broker hears "offline" while the link still lives.
    mqtt_.reset();
    videohub_.reset();
    // The shared ports stop passing on while the link lives; then the front
    // ends, which hear the service's events; then the service with the link,
    // whose last answers it drops; the ports go last, as the link's thread may
    // still have been delivering to them.
    if (shared_)
        shared_->Close();
    stream_.reset();
    server_.reset();
    page_.reset();
    api_.reset();
    service_.reset();
    shared_.reset();
}

int MatrixHub::Start()
{
    if (options_.configPath.empty()) {
        HubLog::Line("no configuration path: set HOME or XDG_CONFIG_HOME, or give --config FILE");
        return kExitUsage;
    }
    ConfigFile file(options_.configPath);
    std::string error;
    // Before the file is read or its leftovers removed: they may be another hub's.
    if (file.EnsureFolder(error)) {
        bool busy = false;
        // Only busy, a lock held by another hub, is fatal. If the lock fails for another reason,
        // configLock_ stays empty and the hub runs without it.
        configLock_ = ConfigLock::Take(options_.configPath, error, busy);
        if (busy) {
            HubLog::Line("config: " + error + "; this hub stops");
            return kExitConfig;
        }
        if (!configLock_)
            HubLog::Line("config: " + error + "; going on without the lock that keeps a second hub off this file");
    }
    std::optional<HubConfig> config = file.Load(error);
    if (!config) {
        HubLog::Line("config: " + error + "; the hub stops and leaves the file as it is");
        return kExitConfig;
    }
    HubLog::Line("config: " + options_.configPath + " (" + std::to_string(config->presets.size()) + " presets)");
    if (const std::size_t removed = file.RemoveLeftovers(); removed > 0)
        HubLog::Line("config: removed " + std::to_string(removed) + " temporary files that writes cut short left");
    // The configuration moves into the store here, so config must not be read after this line; the
    // preset count was logged before.
    ConfigStore store(file, std::move(*config));

    const bool loopback = AccessPolicy::IsLoopback(options_.listenAddress);
    std::optional<std::string> token;
    const std::string tokenPath = ConfigFile::TokenPathFor(options_.configPath);
    // The token is loaded or made on loopback too, although the policy below then ignores it. A
    // failure stops the hub only beyond loopback.
    if (file.EnsureFolder(error))
        token = HubToken::LoadOrCreate(tokenPath, error);
    if (!token && !loopback) {
        HubLog::Line("token: " + error + "; beyond loopback the hub needs its token");
        return kExitConfig;
    }
    if (!token)
        HubLog::Line("token: " + error);

    // A link handed to the constructor is kept, and options_.port and baud then go unused. After
    // the next statement link_ is null, and the link is reached through service_->Link().
    if (!link_)
        link_ = std::make_unique<SerialMatrixLink>(options_.port, options_.baud);
    service_ = std::make_unique<MatrixService>(loop_, std::move(link_), std::move(store));
    // Without its own port the hub still serves the API: sharing is a convenience.
    shared_ = std::make_unique<SharedPorts>(
        service_->Link(), options_.shareSystem ? VirtualPortDirectory::Scope::System : VirtualPortDirectory::Scope::User);
    // A locked output is locked for the programs on the shared ports too (they have no lock of their own).
    shared_->SetGate([&locks = service_->Locks()](std::string_view command) {
        return locks.Refusal(OutputLocks::RoutedOutputs(command), nullptr);
    });
    std::vector<std::string> shareErrors;
    // The gate is set before the ports open, so no command can slip past the output locks. It
    // refers to locks inside the service, which must therefore outlive the ports' traffic.
    shared_->Open(options_.shareName, options_.shareCount, shareErrors);
    const std::vector<std::string> names = shared_->Names();
    // Opening can succeed in part: with three ports asked for and two opened, the fault is logged
    // as a missing port, and with none opened as a line that is not shared.
    for (const std::string& fault : shareErrors)
        HubLog::Line("sharing: " + std::string(names.empty() ? "the line is not shared: " : "a port is missing: ")
                     + fault);
    if (!names.empty()) {
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "" : ", ") + name;
        HubLog::Line("sharing: the line is shared as " + list + " (hdmi-matrix --port " + names.front() + ")");
    }
    // On loopback the policy gets no token, even when one was loaded.
    const AccessPolicy policy(loopback ? std::nullopt : token, HostName(), options_.allowHosts);
    api_ = std::make_unique<HubApi>(*service_, policy);
    server_ = std::make_unique<HttpServer>(loop_, *api_);
    page_ = std::make_unique<WebPage>(policy);
    stream_ = std::make_unique<EventStream>(*service_, policy);
    server_->ServePage(*page_);
    server_->ServeEvents(*stream_);
    // The page and the event stream are attached before listening, so the first request already
    // finds them.
    if (!server_->Listen(options_.listenAddress, options_.listenPort, error)) {
        HubLog::Line("http: " + error);
        return kExitFailure;
    }
    // The port comes from the server, not from the options, because port 0 may have been asked
    // for.
    HubLog::Line("http: listening on http://" + Bracketed(options_.listenAddress) + ":" + std::to_string(HttpPort())
                 + (loopback ? " (loopback only)" : "; every request needs the bearer token"));
    if (options_.videohub) {
        const std::optional<AddressAllowList> allowed = AddressAllowList::Parse(options_.videohubAllow, error);
        videohub_ = std::make_unique<VideohubServer>(loop_, *service_, allowed.value_or(AddressAllowList()));
        if (!videohub_->Listen(options_.videohubAddress, options_.videohubPort, error)) {
            HubLog::Line("videohub: " + error);
            return kExitFailure;
        }
        const bool local = AccessPolicy::IsLoopback(options_.videohubAddress);
        HubLog::Line("videohub: listening on " + Bracketed(options_.videohubAddress) + ":"
                     + std::to_string(videohub_->Port())
                     + (local ? " (loopback only)"
                              : "; anyone from loopback or " + options_.videohubAllow + " can route"));
        // Found on the network by itself, only where the network can reach it.
        if (!local)
            videohub_->Announce();
    }
    if (options_.mqtt.Enabled()) {
        // Reachable from elsewhere only beyond loopback; on a wildcard address, by the host's name.
        if (!loopback) {
            const bool any = options_.listenAddress == "0.0.0.0" || options_.listenAddress == "::";
            options_.mqtt.pageUrl = "http://" + (any ? HostName() : Bracketed(options_.listenAddress)) + ":"
                                    + std::to_string(HttpPort()) + "/";
        }
        mqtt_ = std::make_unique<MqttBridge>(loop_, *service_, options_.mqtt);
        if (!mqtt_->Start(error)) {
            HubLog::Line("mqtt: " + error);
            return kExitConfig;
        }
    }
    return kExitOk;
}

int MatrixHub::Run()
{
    // The set lives on this stack frame. When Run returns, its wait is cancelled, which the error
    // test keeps from counting as a signal.
    boost::asio::signal_set signals(loop_, SIGINT, SIGTERM);
    signals.async_wait([this](const boost::system::error_code& error, int signal) {
        if (!error) {
            HubLog::Line(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
            Stop();
        }
    });
    // The guard keeps run() from returning when no work is pending, so only loop_.stop() ends it.
    auto work = boost::asio::make_work_guard(loop_);
    // A handler that throws loses its own work, not the hub: the loop goes on.
    for (;;) {
        try {
            // After an exception Asio allows run() to be called again without restart(), as the
            // loop was not stopped.
            loop_.run();
            return kExitOk;
        } catch (const std::exception& e) {
            HubLog::Line(std::string("a handler failed and was left: ") + e.what());
        }
    }
}

void MatrixHub::Stop()
{
    // Posting brings the work onto the loop's thread, so the front ends are not touched from the
    // caller's. Stop returns before they have stopped; called before Run, it takes effect once Run
    // begins.
    boost::asio::post(loop_, [this] {
        if (server_)
            server_->Stop();
        if (stream_)
            stream_->Stop();
        if (videohub_)
            videohub_->Stop();
        loop_.stop();
    });
}

std::string MatrixHub::SharedPortName() const
{
    const std::vector<std::string> names = SharedPortNames();
    return names.empty() ? std::string() : names.front();
}

std::vector<std::string> MatrixHub::SharedPortNames() const
{
    return shared_ ? shared_->Names() : std::vector<std::string>();
}

unsigned short MatrixHub::VideohubPort() const
{
    return videohub_ ? videohub_->Port() : 0;
}

unsigned short MatrixHub::HttpPort() const
{
    return server_ ? server_->Port() : 0;
}
