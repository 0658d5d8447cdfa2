#pragma once
// A fixture for tests of the hub's HTTP side: a hub run in-process on a fake
// device link, its log kept, and a private configuration folder cleared
// before and after.

#include "FakeMatrixLink.h"
#include "HubLog.h"
#include "HubRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class FakeHubTest : public ::testing::Test {
protected:
    FakeHubTest()
    {
        HubLog::SetSink([this](const std::string& line) {
            std::lock_guard hold(logLock);
            log.push_back(line);
        });
        HubRunner::ClearConfig();
    }
    ~FakeHubTest() override
    {
        runner.reset();
        HubLog::SetSink(nullptr);
        HubRunner::ClearConfig();
    }

    void StartHub(HubOptions options = {})
    {
        auto fake = std::make_unique<FakeMatrixLink>();
        link = fake.get();
        runner = std::make_unique<HubRunner>(options, std::move(fake));
        ASSERT_EQ(runner->StartStatus(), MatrixHub::kExitOk);
    }
    HttpTestClient Client() { return runner->Client(); }

    std::mutex logLock;
    std::vector<std::string> log;
    FakeMatrixLink* link = nullptr;
    std::unique_ptr<HubRunner> runner;
};
