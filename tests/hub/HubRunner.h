#pragma once
// A hub run in-process on its own thread for a test: a private config folder,
// the API on a free loopback port, and a stop at the end.

#include "HttpTestClient.h"
#include "MatrixHub.h"
#include "StateWatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

class HubRunner {
public:
    // link: the device side (nothing: the real link on options.port).
    HubRunner(HubOptions options, std::unique_ptr<MatrixLink> link = nullptr) : hub_(Prepared(options), std::move(link))
    {
        status_ = hub_.Start();
        if (status_ == MatrixHub::kExitOk) {
            watch_ = std::make_unique<StateWatch>(hub_);
            thread_ = std::thread([this] { hub_.Run(); });
        }
    }
    ~HubRunner()
    {
        hub_.Stop();
        if (thread_.joinable())
            thread_.join();
    }

    int StartStatus() const { return status_; }
    MatrixHub& Hub() { return hub_; }
    HttpTestClient Client() const { return HttpTestClient(const_cast<MatrixHub&>(hub_).HttpPort()); }
    // The state now or the first one after it that holds, heard from the
    // service as it changes; the last one seen when none held in time.
    nlohmann::json WaitForState(const std::function<bool(const nlohmann::json&)>& holds,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        return watch_->WaitFor(holds, timeout);
    }

    // A fresh folder for this test's configuration; the config file's path in it.
    static std::string ConfigPath()
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "-" + test->name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / ("hub-test-" + std::to_string(::getpid()) + "-" + name);
        return (folder / "hdmi-matrix" / "hub.json").string();
    }
    static void ClearConfig()
    {
        std::filesystem::remove_all(std::filesystem::path(ConfigPath()).parent_path().parent_path());
    }

private:
    static HubOptions Prepared(HubOptions options)
    {
        if (options.configPath.empty())
            options.configPath = ConfigPath();
        options.listenPort = 0;
        return options;
    }

    MatrixHub hub_;
    std::unique_ptr<StateWatch> watch_;
    int status_ = 1;
    std::thread thread_;
};
