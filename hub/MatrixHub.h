#pragma once
// hdmi-matrix-hub without its main(): loads the configuration (and the token
// when it listens beyond loopback), starts the device link, the port that
// shares the line, the HTTP API, the web page and its event stream and,
// when asked, the MQTT bridge and the Videohub protocol on one event loop, and runs until SIGINT or
// SIGTERM (or Stop()).

#include "ConfigLock.h"
#include "HubOptions.h"
#include "MatrixLink.h"

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class SharedPorts;
class HttpServer;
class HubApi;
class MatrixService;
class WebPage;
class EventStream;
class MqttBridge;
class VideohubServer;

class MatrixHub {
public:
    // Exit statuses of the program.
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailure = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitConfig = 78;  // the configuration is wrong: restarting will not help

    // link: the device side; nothing makes the real link on options.port.
    MatrixHub(HubOptions options, std::unique_ptr<MatrixLink> link = nullptr);
    ~MatrixHub();
    MatrixHub(const MatrixHub&) = delete;
    MatrixHub& operator=(const MatrixHub&) = delete;

    // Everything up to the first request: an exit status other than kExitOk
    // (with the reason logged) when the hub cannot run.
    int Start();
    // Serves until Stop() or a stop signal; returns the exit status.
    int Run();
    // From any thread.
    void Stop();

    unsigned short HttpPort() const;
    // The Videohub protocol's port; 0 when it is not served.
    unsigned short VideohubPort() const;
    // The name of the first port that shares the line; empty when none could be published.
    std::string SharedPortName() const;
    // Every port that shares the line, ttyHUB0 first.
    std::vector<std::string> SharedPortNames() const;
    // After Start: the core, which owns the link, the configuration and the change events.
    MatrixService& Service() { return *service_; }
    // The loop everything runs on; for work from another thread (a test's watch).
    boost::asio::io_context& Loop() { return loop_; }

private:
    HubOptions options_;
    std::optional<ConfigLock> configLock_;  // held as long as the hub may write its files
    boost::asio::io_context loop_;
    std::unique_ptr<MatrixLink> link_;  // until Start hands it to the service
    std::unique_ptr<MatrixService> service_;  // answers only on the loop, only while it and the caller live
    std::unique_ptr<HubApi> api_;
    std::unique_ptr<HttpServer> server_;
    std::unique_ptr<SharedPorts> shared_;
    std::unique_ptr<WebPage> page_;
    std::unique_ptr<EventStream> stream_;  // gone before the API it reads
    std::unique_ptr<MqttBridge> mqtt_;
    std::unique_ptr<VideohubServer> videohub_;
};
