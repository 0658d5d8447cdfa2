// The service's one hop back to the loop: a link answers on its own thread,
// as the real one does, and the answer reaches its caller on the loop, and
// only while the caller lives (the MQTT bridge is taken down before the link
// thread stops). Run under the thread sanitizer with the threaded tests.
#include "DeviceRequests.h"
#include "FakeMatrixLink.h"
#include "MatrixService.h"

#include <filesystem>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

// Keeps every job's answer until the test lets the link's own thread give them.
class HeldLink : public MatrixLink {
public:
    LinkState State() const override { return {}; }
    void Submit(LinkJob job, Done done) override
    {
        std::lock_guard hold(lock_);
        held_.emplace_back(job.request.commands, std::move(done));
    }
    void OnChange(std::function<void()>) override {}
    void OnBytes(std::function<void(std::span<const std::uint8_t>)>) override {}

    // Answers every held job as done, on a thread of the link's, and waits for it.
    void AnswerOnItsThread()
    {
        std::jthread link([this] {
            std::lock_guard hold(lock_);
            for (auto& [commands, done] : held_) {
                RequestResult result;
                result.outcome = RequestOutcome::Done;
                result.sent = commands;
                done(std::move(result));
            }
            held_.clear();
        });
    }

private:
    std::mutex lock_;
    std::vector<std::pair<std::vector<std::string>, Done>> held_;
};

DeviceRequest Route(int output, int input)
{
    return std::get<DeviceRequest>(DeviceRequests::Route(output, input));
}

// A configuration that is written only when a test changes it, in a folder of its own.
std::string Folder()
{
    return testing::TempDir() + "/matrix-service-test-" + std::to_string(::getpid());
}
ConfigStore Store()
{
    return ConfigStore(ConfigFile(Folder() + "/hub.json"), HubConfig{});
}

TEST(MatrixService, AnAnswerReachesOnlyACallerThatStillLivesAndOnlyOnTheLoop)
{
    boost::asio::io_context loop;
    auto held = std::make_unique<HeldLink>();
    HeldLink& link = *held;
    MatrixService service(loop, std::move(held), Store());
    std::vector<std::string> heard;  // touched on the loop's thread only
    std::thread::id heardOn;

    auto gone = std::make_shared<int>(0);
    auto staying = std::make_shared<int>(0);
    service.Submit(Route(1, 2), true, gone, [&](const MatrixService::Outcome& outcome) {
        heard.push_back(outcome.sent.front());
    });
    service.Submit(Route(3, 4), true, staying, [&](const MatrixService::Outcome& outcome) {
        heard.push_back(outcome.sent.front());
        heardOn = std::this_thread::get_id();
    });
    // The first caller is taken down, as the bridge is before the link stops;
    // then the link's thread answers both.
    gone.reset();
    link.AnswerOnItsThread();
    loop.run();

    EXPECT_EQ(heard, std::vector<std::string>{"@T 02 03 !"});
    EXPECT_EQ(heardOn, std::this_thread::get_id());
}

// The state is built once per change, before anyone hears of it: every
// listener finds the same new state, and a burst of the link's changes makes one.
TEST(MatrixService, EveryListenerFindsTheOneStateBuiltForTheChange)
{
    boost::asio::io_context loop;
    auto fake = std::make_unique<FakeMatrixLink>();
    FakeMatrixLink& link = *fake;
    MatrixService service(loop, std::move(fake), Store());
    const SharedHubState first = service.State();
    EXPECT_TRUE(first->Link().connected);
    EXPECT_EQ(first->Document()["name"], "Fake Matrix");
    EXPECT_EQ(first->Text(), HubState::Dump(first->Document()) + "\n");

    std::vector<std::pair<HubEvents::Change, SharedHubState>> heard;
    for (int listener = 0; listener < 2; ++listener)
        service.Events().Listen([&](HubEvents::Change change) { heard.emplace_back(change, service.State()); });
    link.SetConnected(false, "pulled");
    link.SetConnected(false, "pulled again");
    loop.run();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].second, heard[1].second);
    EXPECT_NE(heard[0].second, first);
    EXPECT_EQ(heard[0].second->Document()["link"]["connected"], false);
    EXPECT_EQ(heard[0].second->Document()["lastError"], "pulled again");

    heard.clear();
    std::string error;
    ASSERT_TRUE(service.Config().Update([](HubConfig& config) { config.labels.inputs[2] = "Blu-ray"; }, error)) << error;
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].first, HubEvents::Change::Config);
    EXPECT_EQ(heard[0].second, heard[1].second);
    EXPECT_EQ(heard[0].second->Document()["labels"]["inputs"][2], "Blu-ray");
    EXPECT_EQ(heard[0].second->Config().labels.inputs[2], "Blu-ray");
    EXPECT_EQ(first->Config().labels.inputs[2], "");  // a state once made never changes
    std::filesystem::remove_all(Folder());
}

TEST(MatrixService, EachOutcomeHasOneStatusCode)
{
    const std::pair<RequestOutcome, int> cases[] = {
        {RequestOutcome::Done, 200}, {RequestOutcome::Refused, 409}, {RequestOutcome::NoAnswer, 504},
        {RequestOutcome::Offline, 503}};
    for (const auto& [outcome, status] : cases) {
        MatrixService::Outcome answer;
        answer.outcome = outcome;
        EXPECT_EQ(MatrixService::StatusCode(answer), status);
    }
}

}  // namespace
