#include "MatrixService.h"

#include "GbkCodec.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace {

using json = nlohmann::ordered_json;

// The commands as sent, for people: the name's GBK bytes shown in UTF-8.
json Commands(const std::vector<std::string>& sent)
{
    json list = json::array();
    for (const std::string& command : sent)
        list.push_back(GbkCodec::Decode(command));
    return list;
}

}  // namespace

MatrixService::MatrixService(boost::asio::io_context& loop, std::unique_ptr<MatrixLink> link, ConfigStore config)
    : loop_(loop), events_(loop), config_(std::move(config)), link_(std::move(link))
{
    // The service hears first, so every other listener finds the new state.
    events_.Listen([this](HubEvents::Change) { Rebuild(); });
    config_.OnChange([this] { events_.ConfigChanged(); });
    locks_.OnChange([this] { events_.ConfigChanged(); });
    link_->OnChange([this] { events_.LinkChanged(); });
    Rebuild();
}

MatrixService::~MatrixService()
{
    // Answers still on their way find the service gone; the link's thread
    // stops while the events it tells still live.
    life_.reset();
    link_.reset();
}

void MatrixService::Rebuild()
{
    state_ = std::make_shared<const HubState>(link_->State(), config_.Config(), locks_.Locks());
}

void MatrixService::Submit(DeviceRequest request, bool confirm, std::weak_ptr<void> owner, Done done)
{
    Submit(std::move(request), confirm, nullptr, std::move(owner), std::move(done));
}

void MatrixService::Submit(DeviceRequest request, bool confirm, const LockOwner* asker, std::weak_ptr<void> owner,
                           Done done)
{
    // Output locks: what the request routes, by what it says it sets and by its
    // commands' own bytes (a free command may route too). Refused before
    // anything reaches the line, answered through the loop as the device's outcomes are.
    std::uint8_t routed = request.sets.outputs;
    for (const std::string& command : request.commands)
        routed |= OutputLocks::RoutedOutputs(command);
    if (auto held = locks_.Refusal(routed, asker)) {
        Outcome outcome;
        outcome.outcome = RequestOutcome::Refused;
        outcome.locked = true;
        outcome.message = *held;
        outcome.snapshot = link_->State().snapshot;
        outcome.knownPower = link_->State().power;
        outcome.parts = link_->State().known ? request.readBack : ReadBack::None;
        const bool guarded = !owner.expired();
        boost::asio::post(loop_, [life = std::weak_ptr<int>(life_), owner = std::move(owner), guarded,
                                  done = std::move(done), outcome = std::move(outcome)] {
            if (!life.expired() && !(guarded && owner.expired()))
                done(outcome);
        });
        return;
    }

    // An owner that lives now is checked at the answer; none given, none checked.
    const bool guarded = !owner.expired();
    const ReadBack parts = request.readBack;
    const bool powerRequest = request.power.has_value();
    // The one hop back to the loop: the link answers on its own thread.
    auto answer = [this, life = std::weak_ptr<int>(life_), owner = std::move(owner), guarded,
                   done = std::move(done), parts, powerRequest](RequestResult outcome) mutable {
        // A job turned away before it was run does not know its request.
        outcome.parts = parts;
        outcome.powerRequest = powerRequest;
        boost::asio::post(loop_, [this, life, owner, guarded, done = std::move(done), outcome = std::move(outcome)]() mutable {
            // On the loop, where front ends are made and taken down: what is
            // still there now is there for the whole call.
            if (life.expired() || (guarded && owner.expired()))
                return;
            if (outcome.outcome == RequestOutcome::Offline && !outcome.busy)
                outcome.lastError = link_->State().lastError;
            done(Outcome{std::move(outcome), false});
        });
    };
    LinkJob job;
    job.request = std::move(request);
    job.confirm = confirm;
    link_->Submit(std::move(job), std::move(answer));
}

int MatrixService::StatusCode(const Outcome& outcome)
{
    switch (outcome.outcome) {
    case RequestOutcome::Done:
        return 200;
    case RequestOutcome::Refused:
        return outcome.locked ? 423 : 409;
    case RequestOutcome::NoAnswer:
        return 504;
    case RequestOutcome::Offline:
        break;
    }
    return 503;
}

json MatrixService::Answer(const Outcome& outcome)
{
    json body;
    body["sent"] = Commands(outcome.sent);
    if (outcome.outcome != RequestOutcome::Done)
        body["error"] = outcome.message;
    if (outcome.outcome == RequestOutcome::Offline) {
        if (!outcome.busy)
            body["lastError"] = outcome.lastError.empty() ? json(nullptr) : json(outcome.lastError);
        return body;
    }
    // The touched parts as the device has them, in the state's own form.
    const json state = HubState::Status(outcome.snapshot, outcome.knownPower);
    const std::pair<ReadBack, const char*> kParts[] = {
        {ReadBack::Routing, "routing"}, {ReadBack::Edid, "edid"}, {ReadBack::Net, "network"}, {ReadBack::Name, "name"}};
    for (const auto& [part, key] : kParts)
        if (Has(outcome.parts, part))
            body[key] = state[key];
    if (outcome.powerRequest || outcome.knownPower != PowerState::Unknown)
        body["power"] = state["power"];
    return body;
}
