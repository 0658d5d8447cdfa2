// The service's one hop back to the loop: a link answers on its own thread,
// as the real one does, and the answer reaches its caller on the loop, and
// only while the caller lives (the MQTT bridge is taken down before the link
// thread stops). Run under the thread sanitizer with the threaded tests.
#include "DeviceRequests.h"
#include "MatrixService.h"

#include <boost/asio/io_context.hpp>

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
                JobResult result;
                result.result.outcome = RequestOutcome::Done;
                result.result.sent = commands;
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

TEST(MatrixService, AnAnswerReachesOnlyACallerThatStillLivesAndOnlyOnTheLoop)
{
    boost::asio::io_context loop;
    HeldLink link;
    MatrixService service(loop, link);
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
