#include "MatrixHub.h"

#include "ConfigFile.h"
#include "ConfigStore.h"
#include "EventStream.h"
#include "HttpServer.h"
#include "HubApi.h"
#include "HubLog.h"
#include "HubToken.h"
#include "MatrixService.h"
#include "MqttBridge.h"
#include "SerialMatrixLink.h"
#include "SharedPort.h"
#include "WebPage.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <climits>
#include <unistd.h>

namespace {

std::string HostName()
{
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string Bracketed(const std::string& address)
{
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

MatrixHub::MatrixHub(HubOptions options, std::unique_ptr<MatrixLink> link)
    : options_(std::move(options)),
      loop_(std::make_unique<boost::asio::io_context>()),
      events_(*loop_),
      link_(std::move(link))
{
    if (options_.configPath.empty())
        options_.configPath = ConfigFile::DefaultPath();
}

MatrixHub::~MatrixHub()
{
    // The broker hears "offline" while the link still lives.
    mqtt_.reset();
    // The shared port stops passing on while the link lives; then the link,
    // whose last answers are posted to the loop, which drops them with the
    // connections they were for.
    if (shared_)
        shared_->Close();
    link_.reset();
    shared_.reset();
    server_.reset();
}

int MatrixHub::Start()
{
    if (options_.configPath.empty()) {
        HubLog::Line("no configuration path: set HOME or XDG_CONFIG_HOME, or give --config FILE");
        return kExitUsage;
    }
    ConfigFile file(options_.configPath);
    std::string error;
    std::optional<HubConfig> config = file.Load(error);
    if (!config) {
        HubLog::Line("config: " + error + "; the hub stops and leaves the file as it is");
        return kExitConfig;
    }
    HubLog::Line("config: " + options_.configPath + " (" + std::to_string(config->presets.size()) + " presets)");
    if (const std::size_t removed = file.RemoveLeftovers(); removed > 0)
        HubLog::Line("config: removed " + std::to_string(removed) + " temporary files that writes cut short left");
    config_ = std::make_unique<ConfigStore>(file, std::move(*config));
    config_->OnChange([this] { events_.ConfigChanged(); });

    const bool loopback = HttpServer::IsLoopback(options_.listenAddress);
    std::optional<std::string> token;
    const std::string tokenPath = ConfigFile::TokenPathFor(options_.configPath);
    if (file.EnsureFolder(error))
        token = HubToken::LoadOrCreate(tokenPath, error);
    if (!token && !loopback) {
        HubLog::Line("token: " + error + "; beyond loopback the hub needs its token");
        return kExitConfig;
    }
    if (!token)
        HubLog::Line("token: " + error);

    if (!link_)
        link_ = std::make_unique<SerialMatrixLink>(options_.port, options_.baud);
    link_->OnChange([this] { events_.LinkChanged(); });
    // Without its own port the hub still serves the API: sharing is a convenience.
    shared_ = std::make_unique<SharedPort>(
        *link_, options_.shareSystem ? VirtualPortDirectory::Scope::System : VirtualPortDirectory::Scope::User);
    if (shared_->Open(options_.shareName, error))
        HubLog::Line("sharing: the line is shared as " + shared_->Name() + " (hdmi-matrix --port " + shared_->Name()
                     + ")");
    else
        HubLog::Line("sharing: the line is not shared: " + error);
    const AccessPolicy policy(loopback ? std::nullopt : token, HostName(), options_.allowHosts);
    service_ = std::make_unique<MatrixService>(*loop_, *link_);
    api_ = std::make_unique<HubApi>(*service_, *config_, policy);
    server_ = std::make_unique<HttpServer>(*loop_, *api_);
    page_ = std::make_unique<WebPage>(policy);
    stream_ = std::make_unique<EventStream>(*loop_, events_, *api_, policy);
    server_->ServePage(*page_);
    server_->ServeEvents(*stream_);
    if (!server_->Listen(options_.listenAddress, options_.listenPort, error)) {
        HubLog::Line("http: " + error);
        return kExitFailure;
    }
    HubLog::Line("http: listening on http://" + Bracketed(options_.listenAddress) + ":" + std::to_string(HttpPort())
                 + (loopback ? " (loopback only)" : "; every request needs the bearer token"));
    if (options_.mqtt.Enabled()) {
        mqtt_ = std::make_unique<MqttBridge>(*loop_, *service_, *config_, events_, options_.mqtt);
        if (!mqtt_->Start(error)) {
            HubLog::Line("mqtt: " + error);
            return kExitConfig;
        }
    }
    return kExitOk;
}

int MatrixHub::Run()
{
    boost::asio::signal_set signals(*loop_, SIGINT, SIGTERM);
    signals.async_wait([this](const boost::system::error_code& error, int signal) {
        if (!error) {
            HubLog::Line(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
            Stop();
        }
    });
    auto work = boost::asio::make_work_guard(*loop_);
    // A handler that throws loses its own work, not the hub: the loop goes on.
    for (;;) {
        try {
            loop_->run();
            return kExitOk;
        } catch (const std::exception& e) {
            HubLog::Line(std::string("a handler failed and was left: ") + e.what());
        }
    }
}

void MatrixHub::Stop()
{
    boost::asio::post(*loop_, [this] {
        if (server_)
            server_->Stop();
        if (stream_)
            stream_->Stop();
        loop_->stop();
    });
}

std::string MatrixHub::SharedPortName() const
{
    return shared_ ? shared_->Name() : std::string();
}

unsigned short MatrixHub::HttpPort() const
{
    return server_ ? server_->Port() : 0;
}
