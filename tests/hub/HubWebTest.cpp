// The hub's web side with a fake device link: the event stream (the whole
// state first, then one message per changed part, and its upgrade checked
// as the API checks a request), the page's files with their headers, and
// the EDID table the page offers, as the core has it.
#include "ConfigFile.h"
#include "EdidModeRules.h"
#include "EventStream.h"
#include "EventStreamTestClient.h"
#include "FakeHubTest.h"
#include "HubConfig.h"
#include "HubLog.h"
#include "HubRunner.h"
#include "WebPage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

using json = nlohmann::json;

// Drives a hub running inside the test process through its real HTTP port, with the device
// replaced by a fake link that a test can alter directly. After StartHub a test changes something,
// either at the link or through the API, and compares what arrives on the event stream with what
// GET /api/state says at that moment. Other tests compare statuses, headers and bodies. Two tests
// search the log, which they read under logLock. A configuration file or option that a test needs
// has to be in place before StartHub.
class HubWebTest : public FakeHubTest {
protected:
    unsigned short Port() { return runner->Hub().HttpPort(); }
    json State() { return runner->Client().Get("/api/state").Json(); }
    std::string Token()
    {
        // Reading with >> stops at white space, so a line end in the file does not become part of
        // the token. If the file cannot be opened the result is empty, which the caller rules out
        // by checking the length.
        std::ifstream file(ConfigFile::TokenPathFor(HubRunner::ConfigPath()));
        std::string token;
        file >> token;
        return token;
    }
};

TEST_F(HubWebTest, TheStreamSendsTheWholeStateThenEachChangedPartOnce)
{
    StartHub();
    EventStreamTestClient client(Port(), {"hdmi-matrix"});
    ASSERT_EQ(client.Status(), 101);
    EXPECT_EQ(client.Protocol(), "hdmi-matrix");
    // The first message is the document GET /api/state returns, with just a type member added.
    json whole = State();
    whole["type"] = "state";
    EXPECT_EQ(client.Next(), whole);

    // The test edits its own copy and hands it over whole each time. Earlier edits stay in it, so
    // each SetSnapshot differs from the one before only in the parts just changed, and only those
    // bring messages.
    DeviceSnapshot snapshot = link->State().snapshot;
    snapshot.routing[1] = 4;
    link->SetSnapshot(snapshot);
    EXPECT_EQ(client.Next(), (json{{"type", "routing"}, {"routing", State()["routing"]}}));
    // The snapshot counts from 0 and the API counts inputs from 1: routing[1] = 4 means the second
    // output shows input 5.
    EXPECT_EQ(State()["routing"][1]["input"], 5);

    // Two parts in one change: two messages, in the stream's order.
    snapshot.name.Assign("Hall 2");
    snapshot.edid[3] = {0, 0x80};
    link->SetSnapshot(snapshot);
    EXPECT_EQ(client.Next(), (json{{"type", "name"}, {"name", "Hall 2"}}));
    EXPECT_EQ(client.Next(), (json{{"type", "edid"}, {"edid", State()["edid"]}}));

    const std::string labels = R"({"inputs": ["Laptop", "", "", "", "", "", "", ""]})";
    ASSERT_EQ(runner->Client().Request("PUT", "/api/labels", labels).status, 200);
    EXPECT_EQ(client.Next(), (json{{"type", "labels"}, {"labels", State()["labels"]}}));
    // The same labels again change nothing: the next message is the preset's.
    ASSERT_EQ(runner->Client().Request("PUT", "/api/labels", labels).status, 200);
    ASSERT_EQ(runner->Client().Request("PUT", "/api/presets/Film", R"({"routing": [1, 1, 1, 1, 1, 1, 1, 1]})").status,
              201);
    EXPECT_EQ(client.Next(), (json{{"type", "presets"}, {"presets", State()["presets"]}}));

    snapshot.net.ip = {10, 0, 0, 9};
    link->SetSnapshot(snapshot);
    EXPECT_EQ(client.Next(), (json{{"type", "network"}, {"network", State()["network"]}}));
    EXPECT_EQ(State()["network"]["ip"], "10.0.0.9");
    ASSERT_EQ(runner->Client().Request("POST", "/api/lock", R"({"output": 3, "owner": "desk"})").status, 200);
    EXPECT_EQ(client.Next(), (json{{"type", "locks"}, {"locks", State()["locks"]}}));
    EXPECT_EQ(State()["locks"].size(), 1u);
    ASSERT_EQ(runner->Client().Request("POST", "/api/power", R"({"power": "off"})").status, 200);
    EXPECT_EQ(client.Next(), (json{{"type", "power"}, {"power", "off"}}));

    link->SetConnected(false, "ttyFAKE0 went away");
    // Read after the disconnect, so that it holds the link part the message should carry. The
    // error text stands beside link in the message, not inside it.
    const json offline = State();
    EXPECT_EQ(client.Next(), (json{{"type", "link"}, {"link", offline["link"]}, {"lastError", "ttyFAKE0 went away"}}));
    EXPECT_EQ(offline["link"]["connected"], false);

    // A client that comes now starts from the state as it is.
    EventStreamTestClient later(Port(), {"hdmi-matrix"});
    json now = State();
    now["type"] = "state";
    EXPECT_EQ(later.Next(), now);
}

TEST_F(HubWebTest, TheUpgradeIsCheckedAsAnApiRequest)
{
    StartHub();
    // The port is known only once the hub has started, so the address and the table that uses it
    // are built after StartHub.
    const std::string own = "127.0.0.1:" + std::to_string(Port());
    const struct {
        const char* title;
        std::vector<std::string> protocols;
        EventStreamTestClient::Headers headers;
        int status;
        std::string error;
    } cases[] = {
        {"the hub's own page", {"hdmi-matrix"}, {{"Origin", "http://" + own}}, 101, ""},
        {"a tool without Origin", {"hdmi-matrix"}, {}, 101, ""},
        {"another site's page", {"hdmi-matrix"}, {{"Origin", "http://evil.example"}}, 403,
         "requests from another site's pages are refused"},
        {"a rebound name", {"hdmi-matrix"}, {{"Host", "evil.example:" + std::to_string(Port())}}, 403,
         "the Host header must name this hub's own address"},
        {"no subprotocol", {}, {}, 400, "the event stream needs the subprotocol hdmi-matrix"},
        {"another subprotocol", {"chat"}, {}, 400, "the event stream needs the subprotocol hdmi-matrix"},
    };
    for (const auto& c : cases) {
        EventStreamTestClient client(Port(), c.protocols, c.headers);
        EXPECT_EQ(client.Status(), c.status) << c.title;
        // If no message arrives, value_or gives a null JSON value whose type is null, so the check
        // fails under the case's title instead of throwing. The refusal's body is parsed with
        // exceptions off for the same reason: text that is no JSON shows up as a plain mismatch.
        if (c.status == 101)
            EXPECT_EQ(client.Next().value_or(json())["type"], "state") << c.title;
        else
            EXPECT_EQ(json::parse(client.Body(), nullptr, false), (json{{"error", c.error}})) << c.title;
    }
    // Opening a stream, whether accepted or refused, must send nothing to the device.
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(HubWebTest, BeyondLoopbackTheStreamTakesTheTokenAsASubprotocolAndNeverLogsIt)
{
    HubOptions options;
    // Listening on all interfaces is what makes the token necessary; on loopback the tests above
    // connect without one.
    options.listenAddress = "0.0.0.0";
    StartHub(options);
    const std::string token = Token();
    // The rest of the test depends on this: an empty token would be found in every log line by the
    // search at the end.
    ASSERT_EQ(token.size(), 64u);
    // A browser's WebSocket interface cannot set an Authorization header but can name
    // subprotocols, so the token may travel as one, next to hdmi-matrix. The case cut short drops
    // the first character and sends 63, which must fail just like a wrong token of full length.
    const struct {
        const char* title;
        std::vector<std::string> protocols;
        EventStreamTestClient::Headers headers;
        int status;
    } cases[] = {
        {"no token", {"hdmi-matrix"}, {}, 401},
        {"a wrong token", {"hdmi-matrix", "bearer." + std::string(64, '0')}, {}, 401},
        {"the token cut short", {"hdmi-matrix", "bearer." + token.substr(1)}, {}, 401},
        {"the token as a browser sends it", {"hdmi-matrix", "bearer." + token}, {}, 101},
        {"the token in its header, as a tool sends it", {"hdmi-matrix"}, {{"Authorization", "Bearer " + token}}, 101},
    };
    for (const auto& c : cases) {
        EventStreamTestClient client(Port(), c.protocols, c.headers);
        EXPECT_EQ(client.Status(), c.status) << c.title;
        if (c.status == 101) {
            EXPECT_EQ(client.Protocol(), "hdmi-matrix") << c.title;  // the token is not echoed
            EXPECT_EQ(client.Next().value_or(json())["type"], "state") << c.title;
        }
    }
    // The page itself carries no secret: it is served without the token; the API is not.
    EXPECT_EQ(runner->Client().Get("/").status, 200);
    EXPECT_EQ(runner->Client().Get("/api/meta").status, 401);
    // The lock is held for the whole loop, since the hub is still running and may log. Searching
    // for the first 16 of the 64 characters also finds a token that was logged in shortened form.
    std::lock_guard hold(logLock);
    for (const std::string& line : log)
        EXPECT_EQ(line.find(token.substr(0, 16)), std::string::npos) << line;
}

TEST_F(HubWebTest, AClientThatReadsNothingIsDroppedAndTheOthersStillHear)
{
    // All but one of the presets the hub keeps, with long names and EDIDs:
    // each change of the last is a presets message of some 40 KiB.
    HubConfig config;
    Preset preset;
    for (int n = 0; n < 8; ++n) {
        preset.routing[static_cast<std::size_t>(n)] = n + 1;
        preset.edid[static_cast<std::size_t>(n)] = EdidEntry{1, 0xA5};
    }
    // The condition n + 1 < kPresetLimit leaves one place free, which the preset Changing takes
    // below. The first name is 60 times p followed by 1000, 64 characters in all, and the rising
    // number keeps the names distinct.
    for (std::size_t n = 0; n + 1 < HubConfig::kPresetLimit; ++n)
        config.presets[std::string(60, 'p') + std::to_string(1000 + n)] = preset;
    // The file is written before StartHub so that the hub starts with these presets, and the
    // folder is made first because an ofstream creates none.
    std::filesystem::create_directories(std::filesystem::path(HubRunner::ConfigPath()).parent_path());
    std::ofstream(HubRunner::ConfigPath()) << config.ToJson().dump();
    StartHub();
    // This client never calls Next, so what the hub sends it piles up. The reader beside it takes
    // every message and shows that one stuck client does not hold up another.
    EventStreamTestClient slow(Port(), {"hdmi-matrix"}, {}, "/api/events", 4096);
    EventStreamTestClient reader(Port(), {"hdmi-matrix"});
    ASSERT_EQ(reader.Next().value_or(json())["type"], "state");
    // The drop is recognised by the end of its log line. The lock is taken anew for each look and
    // released before the next request, so the hub can log in between.
    const auto dropped = [&] {
        std::lock_guard hold(logLock);
        return std::ranges::any_of(log, [](const std::string& line) { return line.ends_with("reads too slowly; dropped"); });
    };
    int changes = 0;
    std::size_t sent = 0;  // the bytes of the messages sent to each client, about
    // The bound of 2000 lets a hub that never drops the client end the loop and fail the check
    // below, instead of running on forever.
    for (; changes < 2000 && !dropped(); ++changes) {
        // The first input goes from 1 to 8 and round again: change 7 gives 8 and change 8 gives 1.
        // No two changes in a row are alike, which matters because an unchanged part brings no
        // message and the reader would wait in vain.
        const std::string routing = "[" + std::to_string(changes % 8 + 1) + ", 1, 1, 1, 1, 1, 1, 1]";
        // Dividing by 100 accepts any success status, as the first request creates the preset and
        // the later ones replace it.
        ASSERT_EQ(runner->Client().Request("PUT", "/api/presets/Changing", R"({"routing": )" + routing + "}").status / 100,
                  2);
        // The reader keeps up: it hears every change.
        const json message = reader.Next().value_or(json());
        ASSERT_EQ(message["type"], "presets") << changes;
        // The size is that of the parsed message written out again, so it can differ a little from
        // the bytes on the wire.
        sent += message.dump().size();
    }
    EXPECT_TRUE(dropped()) << changes << " changes";
    // Dropped once the hub's own cap is full and the kernel's small buffers
    // are: not after megabytes more waited in the kernel for it.
    EXPECT_LT(sent, EventStream::kQueueBytesLimit + 4 * EventStream::kSendBufferBytes + 256 * 1024)
        << changes << " changes";
    EXPECT_TRUE(slow.Closed());
}

TEST_F(HubWebTest, TheStreamClosesWhenTheHubStops)
{
    StartHub();
    EventStreamTestClient client(Port(), {"hdmi-matrix"});
    // Waiting for the first message makes sure the stream is established before the hub is
    // stopped.
    ASSERT_TRUE(client.Next());
    // HubRunner's destructor calls Stop once more, so Stop has to bear a second call.
    runner->Hub().Stop();
    EXPECT_TRUE(client.Closed());
}

TEST_F(HubWebTest, ThePageFilesAreServedWithAStrictPolicy)
{
    StartHub();
    // With an empty list the loop below would pass without checking anything.
    ASSERT_FALSE(WebPage::Files().empty());
    // The lookup with at() throws for a path that is not listed, so a file added to the page needs
    // its type entered here.
    const std::map<std::string, std::string> types = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
        {"/icon.svg", "image/svg+xml"},
        {"/openapi.json", "application/json"},  // the API's document, also at /api/openapi.json
    };
    for (const WebPage::File& file : WebPage::Files()) {
        // Not const, because looking up a header with [] inserts an empty value when it is
        // missing; the comparison then fails as it should.
        HttpReply reply = runner->Client().Get(std::string(file.path));
        EXPECT_EQ(reply.status, 200) << file.path;
        EXPECT_EQ(reply.body, file.bytes) << file.path;
        EXPECT_EQ(reply.headers["content-type"], types.at(std::string(file.path))) << file.path;
        EXPECT_EQ(reply.headers["x-content-type-options"], "nosniff") << file.path;
        const std::string policy = reply.headers["content-security-policy"];
        // The prefix fixes the first two directives and their order and leaves the later ones
        // open. The search for "unsafe" covers the whole header, so neither 'unsafe-inline' nor
        // 'unsafe-eval' may appear in any directive.
        EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self';")) << policy;
        EXPECT_EQ(policy.find("unsafe"), std::string::npos) << policy;
        EXPECT_EQ(reply.headers["x-frame-options"], "DENY") << file.path;
    }
    EXPECT_EQ(runner->Client().Get("/").body, runner->Client().Get("/index.html").body);
    // No script or style inside the page: the policy would block it.
    const std::string page = runner->Client().Get("/").body;
    // Looks for the bare tag: a script element with a src attribute does not contain this text and
    // passes.
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    EXPECT_EQ(page.find("style="), std::string::npos);

    const struct {
        const char* title;
        std::string method;
        std::string target;
        HttpTestClient::Headers headers;
        int status;
    } refused[] = {
        {"no such file", "GET", "/nothing.html", {}, 404},
        {"a post to the page", "POST", "/", {}, 405},
        {"a rebound name", "GET", "/", {{"Host", "evil.example"}}, 403},
        {"another site's page", "GET", "/app.js", {{"Origin", "http://evil.example"}}, 403},
    };
    // Page requests are refused in the API's form too, as JSON with an error member.
    for (const auto& c : refused) {
        const HttpReply reply = runner->Client().Request(c.method, c.target, "", c.headers);
        EXPECT_EQ(reply.status, c.status) << c.title;
        EXPECT_TRUE(reply.Json().contains("error")) << c.title;
    }
}

TEST_F(HubWebTest, TheMetaHoldsTheCoresEdidTable)
{
    StartHub();
    const HttpReply reply = runner->Client().Get("/api/meta");
    ASSERT_EQ(reply.status, 200);
    const json meta = reply.Json();
    ASSERT_EQ(meta["edid"]["modes"].size(), static_cast<std::size_t>(EdidModeRules::kModeCount));
    // The position in the list has to equal the mode number, so entry n must carry mode n.
    for (int mode = 0; mode < EdidModeRules::kModeCount; ++mode) {
        const json& entry = meta["edid"]["modes"][static_cast<std::size_t>(mode)];
        EXPECT_EQ(entry["mode"], mode);
        EXPECT_EQ(entry["name"], std::string(EdidModeRules::ModeName(mode)));
        std::uint8_t allowed = 0;
        // Rebuilds the core's bit mask from the names sent, turning each name back into its bit. A
        // name the core does not know adds 0, so a misspelt option shows up as a missing bit.
        for (const json& option : entry["options"])
            allowed |= EdidModeRules::OptionByName(option.get<std::string>()).value_or(0);
        EXPECT_EQ(allowed, EdidModeRules::AvailableOptions(mode)) << entry["name"];
    }
    // Compared as an array, so the order counts as well as the names.
    EXPECT_EQ(meta["edid"]["options"], (json{"HDR", "48Bit", "36Bit", "30Bit", "7.1CH", "5.1CH", "2.0CH", "3D"}));
    EXPECT_EQ(meta["edid"]["exclusive"], (json{{"7.1CH", "5.1CH", "2.0CH"}}));
    EXPECT_EQ(meta["limits"]["nameBytes"], 50);
}

}  // namespace
