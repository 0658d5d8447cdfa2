#pragma once
// What the hub's fuzzers share: a hub's API on a fake device link with a
// configuration in a scratch folder, made fresh for each input so that every
// finding replays alone, and the properties every answer must hold.

#include "ApiRequests.h"
#include "DeviceRequests.h"
#include "CommandReader.h"
#include "ConfigStore.h"
#include "FakeMatrixLink.h"
#include "FuzzCheck.h"
#include "HubApi.h"
#include "HubLog.h"
#include "MatrixService.h"

#include <boost/asio/io_context.hpp>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>

class FuzzHub {
public:
    // The configuration's folder: in memory where there is one, as each input may write it.
    static std::string Folder()
    {
        static const std::string folder = [] {
            const std::filesystem::path base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : "/tmp";
            const std::filesystem::path path = base / ("hub-fuzz-" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
            HubLog::SetSink([](const std::string&) {});  // a line per input is only noise
            return path.string();
        }();
        return folder;
    }

    explicit FuzzHub(HubConfig config = {})
        : service_(loop_, std::unique_ptr<MatrixLink>(link_), ConfigStore(ConfigFile(Folder() + "/hub.json"), std::move(config))),
          api_(service_, AccessPolicy(std::nullopt, "matrixbox"))
    {
    }

    // Runs the request through the API and checks the answer and what went to the line.
    void Handle(const ApiRequest& request)
    {
        int answers = 0;
        ApiResponse answer;
        try {
            api_.Handle(request, [&](ApiResponse response) {
                ++answers;
                answer = std::move(response);
            });
        } catch (...) {
            Check(false, "no exception leaves the API");
        }
        // The fake link answers within Submit; the service hands it on through the loop.
        RunLoop();
        Check(answers == 1, "every request is answered once");
        CheckAnswer(answer, link_->Sent());
    }

    // A request as a front end other than HTTP submits it: only whole commands go out.
    void Submit(DeviceRequest request)
    {
        int answers = 0;
        try {
            service_.Submit(std::move(request), true, {}, [&](const MatrixService::Outcome&) { ++answers; });
        } catch (...) {
            Check(false, "no exception leaves the service");
        }
        RunLoop();
        Check(answers == 1, "every request is answered once");
        CheckSent(link_->Sent());
    }

    FakeMatrixLink& Link() { return *link_; }

private:
    static void CheckAnswer(const ApiResponse& answer, const std::vector<std::string>& sent)
    {
        static constexpr int kStatuses[] = {200, 201, 400, 401, 403, 404, 405, 409, 413, 415, 500, 503, 504};
        bool known = false;
        for (int status : kStatuses)
            known = known || answer.status == status;
        Check(known, "the status is one the API gives");
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        Check(body.is_object(), "the answer is a JSON object");
        if (answer.status >= 400)
            Check(body.contains("error") && body["error"].is_string(), "a refusal says why");
        // Refused on its face (409, 503 and 504 may come after commands went out).
        static constexpr int kRefusals[] = {400, 401, 403, 404, 405, 413, 415};
        for (int status : kRefusals)
            if (answer.status == status)
                Check(sent.empty(), "a refused request sends nothing");
        CheckSent(sent);
    }

    static void CheckSent(const std::vector<std::string>& sent)
    {
        for (const std::string& command : sent) {
            Check(!DeviceRequests::CommandFault(command), "each command sent is one whole command");
            // And the device's own reader takes it as exactly that one command, nothing skipped.
            CommandReader reader;
            const auto read = reader.Feed({reinterpret_cast<const std::uint8_t*>(command.data()), command.size()},
                                          CommandReader::Clock::now());
            Check(read.size() == 1 && read[0].text == command && !read[0].tooLong && reader.SkippedBytes() == 0,
                  "the device reads each command sent as itself");
        }
    }

    void RunLoop()
    {
        loop_.restart();
        loop_.poll();
    }

    boost::asio::io_context loop_;
    FakeMatrixLink* link_ = new FakeMatrixLink;  // the service's
    MatrixService service_;
    HubApi api_;
};
