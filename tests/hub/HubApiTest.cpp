// The JSON API over real HTTP with a fake device link: what each request sends,
// what is refused (and that nothing then reaches the line), the access rules,
// and labels and presets kept in the configuration file.
#include "CommandSet.h"
#include "ConfigFile.h"
#include "FakeHubTest.h"
#include "GbkCodec.h"
#include "HubLog.h"
#include "HttpServer.h"
#include "HubRunner.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <fstream>
#include <poll.h>
#include <thread>

namespace {

using json = nlohmann::json;
using Strings = std::vector<std::string>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// A connection from a given loopback address that says only what it is told to.
tcp::socket Connection(net::io_context& io, const std::string& from, unsigned short port)
{
    // The source address is chosen by binding before the connect, and bind needs a socket that is
    // already open. Port 0 lets the system pick a free port, so many connections can share one
    // address.
    tcp::socket socket(io);
    socket.open(tcp::v4());
    socket.bind({net::ip::make_address_v4(from), 0});
    // A failed connect is not reported: the caller gets the socket all the same and learns of it
    // from its own reads and writes. A failed open or bind throws.
    boost::system::error_code error;
    socket.connect({net::ip::make_address_v4("127.0.0.1"), port}, error);
    return socket;
}

// The fixture does not start the hub; each test calls StartHub itself, so it can choose the
// options first. The link pointer it then uses belongs to the runner and is good only as long as
// that runner lives.
class HubApiTest : public FakeHubTest {
protected:
    std::string Json(const std::string& target, const std::string& method, const std::string& body)
    {
        return Client().Request(method, target, body).body;
    }
};

struct SetCase {
    const char* target;
    const char* body;
    // The bytes as they go to the device, so a name stands here in GBK and not in UTF-8.
    Strings sent;
};

// Checks each command twice: in the answer's "sent", decoded for JSON, and in what the link
// recorded, byte for byte. The fake link has no read-back of its own set here, so it confirms
// every request and each answer is a 200.
TEST_F(HubApiTest, EachSetRequestSendsTheToolsCommand)
{
    StartHub();
    // Inputs of a route go out one lower than the API counts them: input 3 is sent as 02 and input
    // 6 as 05. Output 5 has the code 11 and "all" has 04. In an EDID command the first code names
    // the input (1 is 05, 5 is 15), then come the mode and the options. The restart and the
    // defaults take no body, though the defaults accept an empty object too.
    const SetCase cases[] = {
        {"/api/route", R"({"output": 5, "input": 3})", {"@T 11 02 !"}},
        {"/api/route", R"({"output": "all", "input": 6})", {"@T 04 05 !"}},
        {"/api/edid", R"({"input": 5, "mode": "4K2K@30", "options": ["HDR", "36Bit", "5.1CH", "3D"]})", {"@T 15 01 a5 !"}},
        {"/api/edid", R"({"input": 1, "mode": 0})", {"@T 05 00 00 !"}},
        {"/api/net", R"({"ip": "10.1.2.3", "mask": "255.255.0.0", "gateway": "10.1.0.1", "dhcp": true})",
         {"@T ip=10.1.2.3 mask=255.255.0.0 gw=10.1.0.1 dhcp=1 !"}},
        {"/api/name", R"({"name": "会议室 2"})", {"@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 2 !"}},
        {"/api/power", R"({"power": "off"})", {"@T 0F 00 !"}},
        {"/api/power", R"({"power": "on"})", {"@T 0F 01 !"}},
        {"/api/restart", "", {"@T 50 !"}},
        {"/api/defaults", "", {"@T 51 !"}},
        {"/api/defaults", "{}", {"@T 51 !"}},
        {"/api/send", R"({"command": "@R 19 !"})", {"@R 19 !"}},
        {"/api/send", R"({"command": "#upper:80/200"})", {"#upper:80/200"}},
    };
    Strings expected;
    for (const SetCase& c : cases) {
        const HttpReply reply = Client().Post(c.target, c.body);
        EXPECT_EQ(reply.status, 200) << c.target << " " << c.body << ": " << reply.body;
        // JSON text is UTF-8, so the expected commands are decoded from GBK before they are
        // compared; the bytes of the name's command turn back into the characters that were
        // posted.
        json shown = json::array();
        for (const std::string& command : c.sent)
            shown.push_back(GbkCodec::Decode(command));
        EXPECT_EQ(reply.Json()["sent"], shown) << c.body;
        EXPECT_EQ(reply.headers.at("content-type"), "application/json");
        expected.insert(expected.end(), c.sent.begin(), c.sent.end());
    }
    // The link's record runs over the whole test, so comparing it once at the end also catches a
    // surplus command from an earlier case and a wrong order.
    EXPECT_EQ(link->Sent(), expected);
}

// The method is free text so that made-up ones can be sent, and a header without a value takes
// away the client's default for it.
struct RefusedCase {
    const char* title;
    std::string method;
    std::string target;
    std::string body;
    HttpTestClient::Headers headers;
    int status;
    const char* field;  // "" when the answer names none
};

// The API's OpenAPI document is built into the program and served as it stands in the repository.
TEST_F(HubApiTest, ServesItsOpenApiDocument)
{
    StartHub();
    const HttpReply reply = Client().Get("/api/openapi.json");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    std::ifstream file(OPENAPI_DOCUMENT);
    // A missing or broken document makes the parse throw, which fails the test here instead of
    // comparing against nothing.
    const nlohmann::json document = nlohmann::json::parse(file);
    // Both sides are parsed, so spacing and the order of keys do not count; a changed value or key
    // does.
    EXPECT_EQ(reply.Json(), document);
    EXPECT_EQ(document["openapi"], "3.1.0");
}

// All cases run against one hub, and the two checks after the loop cover them together: no command
// on the link and no configuration file written. A case that was let through by mistake would
// therefore show up there even if its answer looked right.
TEST_F(HubApiTest, RefusesBadRequestsAndSendsNothing)
{
    StartHub();
    // Nothing but spaces is not valid JSON either, so the 413 expected for it shows that the size
    // is judged before the content.
    const std::string big(HttpServer::kBodyLimit + 1000, ' ');
    // Many cases sit just beside a valid request. 18446744073709551617 is 2^64 + 1 and would be
    // input 1 if it were cut to 64 bits; 3.0 is whole but written as a fraction; "UT" and "OS" are
    // pieces of PUT and POST and would pass a search for the method inside a longer text. A name
    // of 51 letters, a label of 65 and a preset name of 65 are refused as too long. An index in
    // the field, as in "options[0]", counts from 0.
    const RefusedCase cases[] = {
        {"name with a set command", "POST", "/api/name", R"({"name": "Room @T 51"})", {}, 400, "name"},
        {"name ending a command", "POST", "/api/name", R"({"name": "A ! B"})", {}, 400, "name"},
        {"name with a status request", "POST", "/api/name", R"({"name": "x#upper:80/00"})", {}, 400, "name"},
        {"name whose GBK bytes make @T", "POST", "/api/name", "{\"name\": \"\xE4\xB8\x82T\"}", {}, 400, "name"},
        {"name with a line feed", "POST", "/api/name", R"({"name": "a\nb"})", {}, 400, "name"},
        {"name not in GBK", "POST", "/api/name", "{\"name\": \"\xF0\x9F\x98\x80\"}", {}, 400, "name"},
        {"name too long", "POST", "/api/name", "{\"name\": \"" + std::string(51, 'a') + "\"}", {}, 400, "name"},
        {"empty name", "POST", "/api/name", R"({"name": ""})", {}, 400, "name"},
        {"name a number", "POST", "/api/name", R"({"name": 5})", {}, 400, "name"},
        {"output 9", "POST", "/api/route", R"({"output": 9, "input": 1})", {}, 400, "output"},
        {"output ALL", "POST", "/api/route", R"({"output": "ALL", "input": 1})", {}, 400, "output"},
        {"input 0", "POST", "/api/route", R"({"output": 1, "input": 0})", {}, 400, "input"},
        {"input a text", "POST", "/api/route", R"({"output": 1, "input": "3"})", {}, 400, "input"},
        {"input a fraction", "POST", "/api/route", R"({"output": 1, "input": 3.0})", {}, 400, "input"},
        {"input huge", "POST", "/api/route", R"({"output": 1, "input": 18446744073709551617})", {}, 400, "input"},
        {"input missing", "POST", "/api/route", R"({"output": 1})", {}, 400, "input"},
        {"unknown field", "POST", "/api/route", R"({"output": 1, "input": 1, "extra": 1})", {}, 400, "extra"},
        {"body not an object", "POST", "/api/route", "[1, 2]", {}, 400, "body"},
        {"EDID mode 12", "POST", "/api/edid", R"({"input": 1, "mode": 12})", {}, 400, "mode"},
        {"two audio channels", "POST", "/api/edid", R"({"input": 1, "mode": 1, "options": ["5.1CH", "2.0CH"]})", {}, 400, "options"},
        {"48Bit with 1080P", "POST", "/api/edid", R"({"input": 1, "mode": "1080P", "options": ["48Bit"]})", {}, 400, "options[0]"},
        {"unknown option", "POST", "/api/edid", R"({"input": 1, "mode": 1, "options": ["Dolby"]})", {}, 400, "options[0]"},
        {"address with a leading zero", "POST", "/api/net", R"({"ip": "192.168.001.1", "mask": "255.255.255.0", "gateway": "1.1.1.1", "dhcp": false})", {}, 400, "ip"},
        {"dhcp a text", "POST", "/api/net", R"({"ip": "1.2.3.4", "mask": "255.255.255.0", "gateway": "1.1.1.1", "dhcp": "on"})", {}, 400, "dhcp"},
        {"gateway missing", "POST", "/api/net", R"({"ip": "1.2.3.4", "mask": "255.255.255.0", "dhcp": false})", {}, 400, "gateway"},
        {"power standby", "POST", "/api/power", R"({"power": "standby"})", {}, 400, "power"},
        {"two commands in one", "POST", "/api/send", R"({"command": "@T 0F 01 ! @T 51 !"})", {}, 400, "command"},
        {"a command inside a command", "POST", "/api/send", R"({"command": "@T 19 type=@T 51 !"})", {}, 400, "command"},
        {"not a command", "POST", "/api/send", R"({"command": "hello"})", {}, 400, "command"},
        {"an unfinished command", "POST", "/api/send", R"({"command": "@T 0F 01"})", {}, 400, "command"},
        {"a status request and more", "POST", "/api/send", R"({"command": "#upper:80/00 @"})", {}, 400, "command"},
        {"a status request and 100 bytes", "POST", "/api/send", "{\"command\": \"#upper:80/00" + std::string(100, 'x') + "\"}", {}, 400, "command"},
        {"a bare status start", "POST", "/api/send", R"({"command": "#upper:"})", {}, 400, "command"},
        {"a status request cut short", "POST", "/api/send", R"({"command": "#upper:80/0"})", {}, 400, "command"},
        {"a status request too long", "POST", "/api/send", R"({"command": "#upper:80/2000"})", {}, 400, "command"},
        {"bad JSON", "POST", "/api/route", "{\"output\": 1,", {}, 400, "body"},
        {"invalid UTF-8", "POST", "/api/name", "{\"name\": \"\xC3\x28\"}", {}, 400, "body"},
        {"nested too deep", "POST", "/api/route", std::string(40, '[') + std::string(40, ']'), {}, 400, "body"},
        {"text/plain", "POST", "/api/route", R"({"output": 1, "input": 1})", {{"Content-Type", "text/plain"}}, 415, "Content-Type"},
        {"a form post", "POST", "/api/defaults", "a=1", {{"Content-Type", "application/x-www-form-urlencoded"}}, 415, "Content-Type"},
        {"a body without a content type", "POST", "/api/route", R"({"output": 1, "input": 1})", {{"Content-Type", std::nullopt}}, 415, "Content-Type"},
        {"an empty object without a content type", "POST", "/api/defaults", "{}", {{"Content-Type", std::nullopt}}, 415, "Content-Type"},
        {"oversized body", "POST", "/api/route", big, {}, 413, ""},
        {"oversized headers", "GET", "/api/state", "", {{"X-Filler", std::string(HttpServer::kHeaderLimit, 'x')}}, 431, ""},
        {"foreign Origin", "POST", "/api/defaults", "", {{"Origin", "http://evil.example"}}, 403, ""},
        {"null Origin", "POST", "/api/defaults", "", {{"Origin", "null"}}, 403, ""},
        {"foreign Host", "POST", "/api/defaults", "", {{"Host", "evil.example:8787"}}, 403, ""},
        {"Host on another port", "POST", "/api/defaults", "", {{"Host", "127.0.0.1:1"}}, 403, ""},
        {"verify=2", "POST", "/api/route?verify=2", R"({"output": 1, "input": 1})", {}, 400, "verify"},
        {"unknown parameter", "POST", "/api/route?force=1", R"({"output": 1, "input": 1})", {}, 400, "force"},
        {"GET of a set", "GET", "/api/route", "", {}, 405, ""},
        {"DELETE of the state", "DELETE", "/api/state", "", {}, 405, ""},
        {"a made-up method inside PUT", "UT", "/api/presets/show", R"({"routing": [1,1,1,1,1,1,1,1]})", {}, 405, ""},
        {"a made-up method inside POST", "OS", "/api/route", R"({"output": 1, "input": 1})", {}, 405, ""},
        {"unknown path", "GET", "/api/nothing", "", {}, 404, ""},
        {"seven labels", "PUT", "/api/labels", R"({"inputs": ["a","b","c","d","e","f","g"]})", {}, 400, "inputs"},
        {"label with a tab", "PUT", "/api/labels", R"({"outputs": ["a","b","c\td","","","","",""]})", {}, 400, "outputs[2]"},
        {"label with U+0085", "PUT", "/api/labels", R"({"outputs": ["a\u0085b","","","","","","",""]})", {}, 400, "outputs[0]"},
        {"label with U+2028", "PUT", "/api/labels", R"({"inputs": ["","a\u2028b","","","","","",""]})", {}, 400, "inputs[1]"},
        {"label with DEL", "PUT", "/api/labels", R"({"inputs": ["","","a\u007fb","","","","",""]})", {}, 400, "inputs[2]"},
        {"preset named .", "PUT", "/api/presets/.", R"({"routing": [1,1,1,1,1,1,1,1]})", {}, 400, "name"},
        {"preset named .. escaped", "PUT", "/api/presets/%2E%2E", R"({"routing": [1,1,1,1,1,1,1,1]})", {}, 400, "name"},
        {"preset name with U+0085", "PUT", "/api/presets/a%C2%85", R"({"routing": [1,1,1,1,1,1,1,1]})", {}, 400, "name"},
        {"label too long", "PUT", "/api/labels", "{\"inputs\": [\"" + std::string(65, 'x') + "\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"]}", {}, 400, "inputs[0]"},
        {"preset routing 9", "PUT", "/api/presets/show", R"({"routing": [9,1,1,1,1,1,1,1]})", {}, 400, "routing[0]"},
        {"preset name too long", "PUT", "/api/presets/" + std::string(65, 'p'), R"({"routing": [1,1,1,1,1,1,1,1]})", {}, 400, "name"},
        {"preset name bad escape", "PUT", "/api/presets/a%zz", R"({"routing": [1,1,1,1,1,1,1,1]})", {}, 400, "name"},
        {"recall of no preset", "POST", "/api/presets/none/recall", "", {}, 404, "name"},
    };
    for (const RefusedCase& c : cases) {
        const HttpReply reply = Client().Request(c.method, c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.title << ": " << reply.body;
        const json body = reply.Json();
        // A refusal has to be a JSON object with an error whatever its status, also where the
        // request never got as far as a handler, as with 413 or 431.
        EXPECT_TRUE(body.is_object() && body.contains("error")) << c.title << ": " << reply.body;
        // For an empty field nothing is compared, so these cases do not notice a field that the
        // answer does name.
        if (*c.field != '\0') {
            EXPECT_EQ(body.value("field", ""), c.field) << c.title << ": " << reply.body;
        }
    }
    EXPECT_TRUE(link->Sent().empty());
    // The fixture cleared the folder before the test, so a file here could only come from one of
    // the refused labels or presets.
    EXPECT_FALSE(std::filesystem::exists(HubRunner::ConfigPath()));
}

// There is no status here: each case expects 400, and the field tells whether the parse failed
// ("body") or a value was refused after it.
struct HostileCase {
    const char* title;
    std::string method;
    std::string target;
    std::string body;
    const char* field;
};

// Numbers the parser cannot hold and other shapes that once escaped as
// exceptions: each is answered as bad JSON, nothing reaches the line, and the
// hub goes on answering.
TEST_F(HubApiTest, HostileJsonIsAnsweredAndTheHubStaysUp)
{
    StartHub();
    // The recall cases need a preset that exists. Without it they could be answered 404 for the
    // name, and their bodies would not be tested.
    ASSERT_EQ(Client().Request("PUT", "/api/presets/p", R"({"routing": [1,1,1,1,1,1,1,1]})").status, 201);
    // As a number this is far beyond what a double holds, so the parser gives up on it just as it
    // does on 1e400.
    const std::string digits(5000, '7');
    // The field depends on where a number fails. 1e400 overflows a double, so the parse itself
    // fails and "body" is named, even under a key that is given twice. 2^64 fits no 64-bit integer
    // but does fit a double, so it parses and "output" is refused. 1e-400 shrinks to 0.0, again a
    // fraction, and "input" is refused. An escaped NUL is valid JSON and fails as a name, while a
    // raw NUL after the object counts as content and fails the parse.
    const HostileCase cases[] = {
        {"1e400", "POST", "/api/route", R"({"output":1e400,"input":2})", "body"},
        {"-1e999", "POST", "/api/route", R"({"output":1,"input":-1e999})", "body"},
        {"1e400 in a list", "POST", "/api/route", "[1e400]", "body"},
        {"1e400 alone", "POST", "/api/edid", "1e400", "body"},
        {"a 5,000-digit integer", "POST", "/api/route", "{\"output\":" + digits + ",\"input\":2}", "body"},
        {"a 5,000-digit negative integer", "POST", "/api/power", "{\"power\":-" + digits + "}", "body"},
        {"1e400 in the labels", "PUT", "/api/labels", R"({"inputs":[1e400,"","","","","","",""]})", "body"},
        {"1e400 in a preset", "PUT", "/api/presets/x", R"({"routing":[1e400,1,1,1,1,1,1,1]})", "body"},
        {"1e400 in a free command", "POST", "/api/send", R"({"command":1e400})", "body"},
        {"1e400 in a name", "POST", "/api/name", R"({"name":1e400})", "body"},
        {"a lone surrogate", "POST", "/api/name", R"({"name":"\ud800"})", "body"},
        {"a NUL escape", "POST", "/api/name", R"({"name":"a\u0000b"})", "name"},
        {"a NUL byte after the object", "POST", "/api/route", std::string(R"({"output":1,"input":3})") + '\0' + "junk",
         "body"},
        {"1e-400 rounds to a fraction", "POST", "/api/route", R"({"output":1,"input":1e-400})", "input"},
        {"2^64", "POST", "/api/route", R"({"output":18446744073709551616,"input":1})", "output"},
        {"a key that is not UTF-8", "POST", "/api/route", "{\"\xFF\":1}", "body"},
        {"a duplicate key", "POST", "/api/route", R"({"output":1,"output":1e400,"input":1})", "body"},
        {"a recall with an open brace", "POST", "/api/presets/p/recall", "{", "body"},
        {"a recall with garbage", "POST", "/api/presets/p/recall", "garbage", "body"},
        {"a recall with a field cut short", "POST", "/api/presets/p/recall", R"({"x":)", "body"},
        {"a recall with a field", "POST", "/api/presets/p/recall", R"({"x":1})", "body"},
        {"a recall with a list", "POST", "/api/presets/p/recall", "[]", "body"},
        {"a recall with 1e400", "POST", "/api/presets/p/recall", "1e400", "body"},
    };
    for (const HostileCase& c : cases) {
        const HttpReply reply = Client().Request(c.method, c.target, c.body);
        EXPECT_EQ(reply.status, 400) << c.title << ": " << reply.body;
        EXPECT_EQ(reply.Json().value("field", ""), c.field) << c.title << ": " << reply.body;
    }
    // This pins the whole text. The part after the colon is the JSON library's own wording, so a
    // library that words it differently fails here.
    EXPECT_EQ(Client().Post("/api/route", R"({"output":1e400,"input":2})").Json()["error"],
              "is not valid JSON: number overflow parsing '1e400'");
    // Checked before the valid route below, which does put a command on the link.
    EXPECT_TRUE(link->Sent().empty());
    EXPECT_EQ(Client().Get("/api/state").status, 200);
    // A valid request has to go through after all the bad ones; a 200 here needs the whole path to
    // the link, which the state alone does not show.
    EXPECT_EQ(Client().Post("/api/route", R"({"output": 1, "input": 2})").status, 200);
}

TEST_F(HubApiTest, AHiddenMarkerIsNamedAsSuch)
{
    StartHub();
    // These UTF-8 bytes are one character whose second GBK byte is 0x40, the code of "@". With the
    // T after it the device would read "@T", though neither the request nor its UTF-8 bytes hold
    // an "@". That is why the answer adds where the marker forms.
    const HttpReply reply = Client().Post("/api/name", "{\"name\": \"\xE4\xB8\x82T\"}");
    EXPECT_EQ(reply.Json()["error"],
              "must not hold \"@T\", which starts a command on the device (it forms in the name's GBK bytes)");
}

TEST_F(HubApiTest, OfflineSetRequestsGet503AtOnce)
{
    StartHub();
    // The fake calls the hub's listener before SetConnected returns, so the request below already
    // meets an offline link.
    link->SetConnected(false, "ttyFAKE0 went away");
    const auto start = std::chrono::steady_clock::now();
    const HttpReply reply = Client().Post("/api/route", R"({"output": 1, "input": 2})");
    // The bound lies below the 2 s that the no-answer message speaks of, so a hub that waited for
    // the device before answering would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(reply.status, 503);
    // The whole body is compared: "sent" is there as an empty list, and no routing is shown for a
    // device that cannot be asked.
    EXPECT_EQ(reply.Json(), json({{"sent", json::array()},
                                  {"error", "the matrix is offline"},
                                  {"lastError", "ttyFAKE0 went away"}}));
    EXPECT_TRUE(link->Sent().empty());
    const json state = Client().Get("/api/state").Json();
    EXPECT_EQ(state["link"]["connected"], false);
    EXPECT_EQ(state["lastError"], "ttyFAKE0 went away");
}

// A set is answered with what the device did: each outcome its status, its
// words and the touched part as the device has it.
TEST_F(HubApiTest, EachOutcomeHasItsStatusWordsAndThePartsState)
{
    StartHub();
    DeviceSnapshot old = link->State().snapshot;
    DeviceSnapshot took = old;
    // Snapshots count from 0: routing[1] = 6 means that output 2 shows input 7, which is what each
    // request below asks for.
    took.routing[1] = 6;
    const json oldOutput2 = {{"output", 2}, {"input", 2}};
    const json newOutput2 = {{"output", 2}, {"input", 7}};
    // With a read-back set, the fake leaves out its shortcut of confirming everything and lets
    // RequestRunner::Judge compare the answer word and the read-back with the request. Silence is
    // decided before that, and a job that wants no confirmation before both. So verify=0 gives 200
    // on a silent link, and its answer still shows output 2 on input 2. The fourth case is the
    // subtle one: the device says OK, but the read-back shows that nothing changed.
    const struct {
        const char* title;
        std::optional<DeviceSnapshot> readBack;
        AnswerWords::Word answer;
        bool silent;
        const char* target;
        int status;
        json error;  // null when done
        json output2;
    } cases[] = {
        {"done", took, AnswerWords::Word::Ok, false, "/api/route", 200, nullptr, newOutput2},
        {"refused in standby", old, AnswerWords::Word::Standby, false, "/api/route", 409,
         "the device is in standby and refused it; power it on first", oldOutput2},
        {"refused: ERROR", old, AnswerWords::Word::Error, false, "/api/route", 409,
         "the device refused it (it answered ERROR)", oldOutput2},
        {"ignored by the device", old, AnswerWords::Word::Ok, false, "/api/route", 409,
         "the device did not take it: output 2 shows input 2", oldOutput2},
        {"no answer", old, AnswerWords::Word::Ok, true, "/api/route", 504, "the device sent no answer within 2 s",
         oldOutput2},
        {"not confirmed, as asked", old, AnswerWords::Word::Ok, true, "/api/route?verify=0", 200, nullptr,
         oldOutput2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // The three settings stay on the link until they are changed, so each case sets all of
        // them and takes nothing over from the one before.
        link->SetReadBack(*c.readBack);
        link->SetAnswer(c.answer);
        link->SetSilent(c.silent);
        const HttpReply reply = Client().Post(c.target, R"({"output": 2, "input": 7})");
        EXPECT_EQ(reply.status, c.status) << reply.body;
        const json body = reply.Json();
        // The command is listed even when the device refused or ignored it: "sent" tells what went
        // out, not what took effect.
        EXPECT_EQ(body["sent"], json({"@T 01 06 !"}));
        // A missing error is turned into null, so one comparison covers both the done and the
        // refused cases.
        EXPECT_EQ(body.contains("error") ? body["error"] : json(nullptr), c.error);
        EXPECT_EQ(body["routing"][1], c.output2);
        // A route asks to read back the routing alone, also when it is not to be confirmed.
        EXPECT_EQ(link->ReadBacks().back(), ReadBack::Routing);
    }

    // The power is known from a confirmed power command and from a refusal in standby.
    link->SetSilent(false);
    // The loop's last read-back is still set, so Judge decides on the power command as well, now
    // with a device that answers OK.
    link->SetAnswer(AnswerWords::Word::Ok);
    HttpReply reply = Client().Post("/api/power", R"({"power": "on"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Json()["power"], "on");
    EXPECT_EQ(Client().Get("/api/state").Json()["power"], "on");
    // The power was just confirmed as on. A standby answer to a request that has nothing to do
    // with power must turn it to off, both in this answer and in the state read afterwards.
    link->SetAnswer(AnswerWords::Word::Standby);
    reply = Client().Post("/api/name", R"({"name": "Hall"})");
    EXPECT_EQ(reply.status, 409);
    EXPECT_EQ(reply.Json()["power"], "off");
    EXPECT_EQ(Client().Get("/api/state").Json()["power"], "off");
}

TEST_F(HubApiTest, StateCarriesTheStatusObjectLabelsPresetsAndLink)
{
    StartHub();
    const HttpReply reply = Client().Get("/api/state");
    ASSERT_EQ(reply.status, 200);
    // The raw text is compared because parsed JSON forgets the order of its keys. The power is
    // unknown as no command has told it yet, and the fake's routing of 0 to 7 appears as each
    // output on the input of its own number.
    EXPECT_TRUE(reply.body.starts_with(
        "{\"schema\":1,\"name\":\"Fake Matrix\",\"power\":\"unknown\",\"routing\":[{\"output\":1,\"input\":1}"))
        << reply.body;
    const json state = reply.Json();
    // Eight labels are there even when no configuration file has been written.
    EXPECT_EQ(state["labels"]["inputs"].size(), 8u);
    EXPECT_EQ(state["presets"], json::object());
    EXPECT_EQ(state["link"]["connected"], true);
    EXPECT_EQ(state["link"]["port"], "ttyFAKE0");
    // With no failure so far the key is present and null, not an empty text.
    EXPECT_EQ(state["lastError"], nullptr);
    EXPECT_EQ(reply.headers.at("cache-control"), "no-store");
}

TEST_F(HubApiTest, LabelsAndPresetsAreKeptInTheFile)
{
    StartHub();
    // Only the inputs are given; the file below holds eight empty output labels beside them.
    EXPECT_EQ(Client().Request("PUT", "/api/labels", R"({"inputs": ["Blu-ray","PC","","","","","","会议"]})").status, 200);
    // The %20 becomes a space in the stored name, and the mode given as "1080P" is stored as its
    // number 0. A null entry is kept as null, so each list keeps its eight places.
    EXPECT_EQ(Client().Request("PUT", "/api/presets/Night%20show", R"({"routing": [2,2,2,2,2,2,2,null],
        "edid": [{"mode": "1080P", "options": ["HDR"]}, null, null, null, null, null, null, null]})").status, 201);
    // This preset is made and deleted again. It must be missing from the file below, and the
    // second DELETE tells a preset that is gone (404) from one just removed (200).
    EXPECT_EQ(Client().Request("PUT", "/api/presets/gone", R"({"routing": [1,1,1,1,1,1,1,1]})").status, 201);
    EXPECT_EQ(Client().Request("DELETE", "/api/presets/gone").status, 200);
    EXPECT_EQ(Client().Request("DELETE", "/api/presets/gone").status, 404);

    const json expected = {
        {"labels", {{"inputs", {"Blu-ray", "PC", "", "", "", "", "", "会议"}}, {"outputs", {"", "", "", "", "", "", "", ""}}}},
        {"presets",
         {{"Night show",
           {{"routing", {2, 2, 2, 2, 2, 2, 2, nullptr}},
            {"edid", {{{"mode", 0}, {"options", {"HDR"}}}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}}}}}};
    std::ifstream file(HubRunner::ConfigPath());
    // The hub is still running here, so the file has to be complete by the time the requests are
    // answered. Comparing all of it also catches a key that does not belong.
    EXPECT_EQ(json::parse(file), expected);
    const json state = Client().Get("/api/state").Json();
    EXPECT_EQ(state["labels"], expected["labels"]);
    EXPECT_EQ(state["presets"], expected["presets"]);

    // A new hub reads them back.
    runner.reset();
    StartHub();
    EXPECT_EQ(Client().Get("/api/state").Json()["presets"], expected["presets"]);
}

TEST_F(HubApiTest, ARecallSendsTheFewestCommands)
{
    StartHub();
    // The fake starts with each output on its own input, so one at a time this would take seven
    // routes, for every output but 2. The fake also gives each input the same EDID, which is the
    // one asked for input 2.
    ASSERT_EQ(Client().Request("PUT", "/api/presets/all2", R"({"routing": [2,2,2,2,2,2,2,1],
        "edid": [null, {"mode": 2, "options": ["2.0CH"]}, {"mode": 1, "options": []}, null, null, null, null, null]})").status, 201);
    const HttpReply reply = Client().Post("/api/presets/all2/recall");
    EXPECT_EQ(reply.status, 200) << reply.body;
    // Outputs 1-7 to input 2 and output 8 to input 1 from 1..8: "all to 2" and one mend;
    // input 2 has the EDID already, input 3 does not.
    EXPECT_EQ(link->Sent(), (Strings{"@T 04 01 !", "@T 14 00 !", "@T 07 01 00 !"}));
    // The flags are combined, so this one read-back has to cover both parts that the recall
    // touched.
    EXPECT_EQ(link->ReadBacks().back(), ReadBack::Routing | ReadBack::Edid);
}

TEST_F(HubApiTest, ALockedOutputRefusesEveryoneButItsOwnerWith423)
{
    StartHub();
    // A free command that routes output 3 is a route too.
    const std::string send = R"({"command": ")" + CommandSet::RouteOutput(3, 4) + R"("})";
    // The steps share one hub and depend on their order: the lock from the first one holds until
    // the forced unlock near the end. Locking again as the same owner succeeds and adds no second
    // entry, and unlocking an output that is already free succeeds too. A route to "all" is
    // refused as a whole because it includes output 3, while output 4 stays open to everyone. A
    // malformed owner or force is a 400 even while the lock is held.
    const struct {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* answer;  // the whole answer, or its error
    } kSteps[] = {
        {"POST", "/api/lock", R"({"output": 3, "owner": "desk"})", 200,
         R"({"locks":[{"output":3,"owner":"desk","kind":"name"}]})"},
        {"POST", "/api/lock", R"({"output": 3, "owner": "desk"})", 200,
         R"({"locks":[{"output":3,"owner":"desk","kind":"name"}]})"},
        {"POST", "/api/lock", R"({"output": 3, "owner": "stage"})", 423, "output 3 is locked by desk"},
        {"POST", "/api/route", R"({"output": 3, "input": 5})", 423, "output 3 is locked by desk"},
        {"POST", "/api/route", R"({"output": "all", "input": 5})", 423, "output 3 is locked by desk"},
        {"POST", "/api/route", R"({"output": 3, "input": 5, "owner": "stage"})", 423, "output 3 is locked by desk"},
        {"POST", "/api/send", send.c_str(), 423, "output 3 is locked by desk"},
        {"POST", "/api/route", R"({"output": 4, "input": 5})", 200, nullptr},
        {"POST", "/api/route", R"({"output": 3, "input": 5, "owner": "desk"})", 200, nullptr},
        {"POST", "/api/unlock", R"({"output": 3, "owner": "stage"})", 423, "output 3 is locked by desk"},
        {"POST", "/api/unlock", R"({"output": 3, "force": false})", 400, "must be true, and without an owner"},
        {"POST", "/api/unlock", R"({"output": 3, "owner": "desk", "force": true})", 400,
         "must be true, and without an owner"},
        {"POST", "/api/lock", R"({"output": 3})", 400, "must be a text"},
        {"POST", "/api/lock", R"({"output": 3, "owner": ""})", 400, "must not be empty"},
        {"POST", "/api/lock", R"({"output": 0, "owner": "x"})", 400, "must be a whole number from 1 to 8"},
        {"POST", "/api/route", R"({"output": 3, "input": 5, "owner": 7})", 400, "must be a text"},
        {"POST", "/api/unlock", R"({"output": 3, "force": true})", 200, R"({"locks":[]})"},
        {"POST", "/api/unlock", R"({"output": 3, "owner": "desk"})", 200, R"({"locks":[]})"},
        {"POST", "/api/route", R"({"output": 3, "input": 6})", 200, nullptr},
    };
    for (const auto& step : kSteps) {
        const HttpReply reply = Client().Request(step.method, step.target, step.body);
        EXPECT_EQ(reply.status, step.status) << step.target << " " << step.body << ": " << reply.body;
        // A null answer means that the status alone is checked here; what those routes sent is
        // compared after the loop.
        if (step.answer == nullptr)
            continue;
        // Successful answers are compared as text, down to the closing line feed, while for a
        // refusal only the error counts.
        if (step.status == 200)
            EXPECT_EQ(reply.body, std::string(step.answer) + "\n") << step.target << " " << step.body;
        else
            EXPECT_EQ(reply.Json()["error"], step.answer) << step.target << " " << step.body;
    }
    // Only the routes that were let through reached the line.
    EXPECT_EQ(link->Sent(), (Strings{CommandSet::RouteOutput(4, 5), CommandSet::RouteOutput(3, 5),
                                     CommandSet::RouteOutput(3, 6)}));
    EXPECT_EQ(Client().Get("/api/state").Json()["locks"], json::array());
}

TEST_F(HubApiTest, BeyondLoopbackEveryRequestNeedsTheToken)
{
    HubOptions options;
    // Listening on all addresses is what makes the hub ask for a token; the other tests run with
    // the default options and send none.
    options.listenAddress = "0.0.0.0";
    StartHub(options);
    // The folder was cleared before the start, so the token in this file was written by the hub
    // that is now running.
    std::ifstream file(ConfigFile::TokenPathFor(HubRunner::ConfigPath()));
    std::string token;
    file >> token;
    // The cases below cut and replace the token by length, so the test stops here if it is not 64
    // characters long.
    ASSERT_EQ(token.size(), 64u);
    // The mask leaves just the nine access bits, of which only reading and writing by the owner
    // may be set (0600).
    EXPECT_EQ((std::filesystem::status(ConfigFile::TokenPathFor(HubRunner::ConfigPath())).permissions()
               & std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    // The wrong token has the right length, so length alone cannot let it through; the one cut to
    // 63 characters is a true beginning, which a comparison of the shorter length would accept.
    // Without a value the client sends no Authorization header.
    const struct {
        const char* title;
        std::optional<std::string> authorization;
        int status;
    } cases[] = {
        {"no token", std::nullopt, 401},
        {"wrong token", "Bearer " + std::string(64, '0'), 401},
        {"token cut short", "Bearer " + token.substr(0, 63), 401},
        {"another scheme", "Basic " + token, 401},
        {"the token", "Bearer " + token, 200},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Client().Request("GET", "/api/state", "", {{"Authorization", c.authorization}});
        EXPECT_EQ(reply.status, c.status) << c.title;
        if (c.status == 401) {
            EXPECT_EQ(reply.headers.at("www-authenticate"), "Bearer realm=\"hdmi-matrix-hub\"");
        }
    }
    // The hub's threads write to the log through the fixture's sink under this same lock. It is
    // released at the end of the test body, before the fixture stops the hub, which may log while
    // it stops.
    std::lock_guard hold(logLock);
    // Searching for the first 16 characters also finds a token that was logged in shortened form.
    for (const std::string& line : log)
        EXPECT_EQ(line.find(token.substr(0, 16)), std::string::npos) << line;
}

// A case is slow in its head or in its body, not in both; with neither flag its connections stay
// silent. The last member has a default, so cases without a slow body leave it out.
struct CrowdCase {
    const char* title;
    int addresses;  // the crowd comes from 127.0.0.2 on, or from the client's own 127.0.0.1 when 0
    bool slow;      // each sends its head a byte at a time, never finishing it
    bool body = false;  // each sends a whole head, then its body a byte at a time
};

// Idle and slow connections cannot lock out a client: with 200 of them open
// (past the cap in all, and past the cap of one address), a client's
// request is answered at once, each time, from an address of the crowd's too.
TEST_F(HubApiTest, TwoHundredIdleOrSlowConnectionsDoNotHoldUpAClient)
{
    StartHub();
    const unsigned short port = runner->Hub().HttpPort();
    const CrowdCase cases[] = {
        {"idle, from the client's own address", 0, false},
        {"idle, from eight addresses", 8, false},
        {"slowloris, from eight addresses", 8, true},
        {"slow bodies, from eight addresses", 8, false, true},
    };
    for (const CrowdCase& c : cases) {
        // Made anew for each case and declared before the sockets, which must be destroyed before
        // their loop. Leaving the block closes the whole crowd, so the next case starts without
        // it.
        net::io_context io;
        std::vector<tcp::socket> crowd;
        for (int i = 0; i < 200; ++i) {
            const std::string from = c.addresses == 0 ? "127.0.0.1" : "127.0.0." + std::to_string(2 + i % c.addresses);
            crowd.push_back(Connection(io, from, port));
            // The hub may already have closed some of the crowd, so a failed write is no failure
            // of the test.
            boost::system::error_code ignored;
            // No blank line follows, so the head stays unfinished, and each later "a" only makes
            // the X-Slow value longer.
            if (c.slow)
                net::write(crowd.back(), net::buffer(std::string("GET /api/state HTTP/1.1\r\nX-Slow: ")), ignored);
            // The head is complete and announces 1000 bytes. The brace and at most ten spaces from
            // the rounds below make 11, so the body never ends.
            if (c.body)
                net::write(crowd.back(),
                           net::buffer("POST /api/name HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                       + "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"),
                           ignored);
        }
        std::vector<Clock::duration> took;
        for (int i = 0; i < 10; ++i) {
            // One more byte for each slow connection before every request, so that the crowd is
            // active while the client is measured, not merely open.
            for (tcp::socket& socket : crowd) {
                boost::system::error_code ignored;
                if (c.slow || c.body)
                    net::write(socket, net::buffer(c.slow ? "a" : " ", 1), ignored);
            }
            // The client opens a new connection for each request, so the time includes being let
            // in past the crowd and not just the answer.
            const auto start = Clock::now();
            const HttpReply reply = Client().Get("/api/state");
            took.push_back(Clock::now() - start);
            EXPECT_EQ(reply.status, 200) << c.title;
        }
        // Sorted, the ten times give the worst as the last and the median as number 5 counted from
        // 0, the upper of the two middle values.
        std::ranges::sort(took);
        const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
        std::cout << "[ figure   ] " << c.title << ": median " << ms(took[took.size() / 2]) << " ms, worst "
                  << ms(took.back()) << " ms\n";
        // The median carries the strict limit; the worst time gets ten times as much, so a single
        // slow moment on a busy machine does not fail the test.
        EXPECT_LT(took[took.size() / 2], 100ms) << c.title;
        EXPECT_LT(took.back(), 1000ms) << c.title;
    }
}

// Beyond loopback, a request without the token is answered as soon as its
// head is in: the hub does not wait for a body it would refuse.
TEST_F(HubApiTest, ARequestWithoutTheTokenIsRefusedBeforeItsBody)
{
    HubOptions options;
    options.listenAddress = "0.0.0.0";
    StartHub(options);
    const unsigned short port = runner->Hub().HttpPort();
    net::io_context io;
    tcp::socket socket = Connection(io, "127.0.0.1", port);
    const auto start = Clock::now();
    boost::system::error_code error;
    // One byte of the announced 1000 is sent and no more follows, so a hub that waited for the
    // body could not answer within the second allowed below.
    net::write(socket,
               net::buffer("POST /api/name HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                           + "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"),
               error);
    std::string answer(512, '\0');
    // read_some returns with whatever has arrived, and only the status line is needed. If the read
    // fails, got is 0 and the comparison fails on an empty text.
    const std::size_t got = socket.read_some(net::buffer(answer), error);
    EXPECT_TRUE(answer.substr(0, got).starts_with("HTTP/1.1 401 ")) << answer.substr(0, got);
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(link->Sent().empty());
}

TEST_F(HubApiTest, AHeadThatComesTooSlowlyIsCutAtItsDeadline)
{
    StartHub();
    net::io_context io;
    tcp::socket slow = Connection(io, "127.0.0.1", runner->Hub().HttpPort());
    // Taken once the connection stands, so the hub may have begun to count slightly earlier than
    // this.
    const auto start = Clock::now();
    boost::system::error_code error;
    net::write(slow, net::buffer(std::string("GET /api/state HTTP/1.1\r\nX-Slow: ")), error);
    // A byte every 100 ms keeps no head alive past its deadline.
    while (!error && Clock::now() - start < 20s) {
        net::write(slow, net::buffer("a", 1), error);
        // The hub's answer or close makes the socket readable; else the next byte is due.
        pollfd watch{slow.native_handle(), POLLIN, 0};
        // The wait is also the pause between two bytes. A result above 0 means an answer, a close
        // or an error on the socket; after 100 ms without one the loop sends the next byte.
        if (::poll(&watch, 1, 100) > 0)
            break;
    }
    const auto closed = Clock::now() - start;
    // The 100 ms make up for the later start of this clock. The lower bound shows that the hub did
    // not cut the head off early, the upper one that the trickle of bytes did not win it more
    // time.
    EXPECT_GE(closed, std::chrono::seconds(HttpServer::kHeadSeconds) - 100ms);
    EXPECT_LT(closed, std::chrono::seconds(HttpServer::kHeadSeconds) + 3s);
}

// A request that carries no body (no Content-Length, or 0, or a chunked
// body of no chunks) has no type to declare: curl -X POST sends none.
TEST_F(HubApiTest, ARequestWithoutABodyNeedsNoContentType)
{
    StartHub();
    // Raw adds no headers of its own, so Host is written out with the real port; a request that
    // names another port is refused with 403.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(runner->Hub().HttpPort()) + "\r\n";
    // The chunked pair differs in one chunk: "0" alone ends a body that never began, while "2" and
    // "{}" before it make a body of two bytes. The first three have nothing to declare and pass;
    // the others carry bytes with no type or the wrong one and get 415.
    const struct {
        const char* title;
        std::string request;
        int status;
    } cases[] = {
        {"no Content-Length", "POST /api/restart HTTP/1.1\r\n" + host + "\r\n", 200},
        {"Content-Length 0", "POST /api/restart HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200},
        {"no chunks", "POST /api/restart HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200},
        {"a body of two bytes", "POST /api/restart HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 415},
        {"a chunked body", "POST /api/restart HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", 415},
        {"a body declared as text", "POST /api/restart HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}", 415},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Client().Raw(c.request);
        EXPECT_EQ(reply.status, c.status) << c.title << ": " << reply.body;
        if (c.status == 415) {
            EXPECT_EQ(reply.Json().value("field", ""), "Content-Type") << c.title;
        }
    }
    // One restart for each of the three requests without a body, and none for those that were
    // refused.
    EXPECT_EQ(link->Sent(), (Strings{"@T 50 !", "@T 50 !", "@T 50 !"}));
}

// A body whose end the hub cannot know for sure is never read as empty.
TEST_F(HubApiTest, ATransferEncodingOtherThanChunkedIsRefused)
{
    StartHub();
    // The content type is given and right, so a refusal below can only be about the transfer
    // encoding.
    const std::string head = "POST /api/defaults HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(runner->Hub().HttpPort())
                           + "\r\nContent-Type: application/json\r\n";
    // The body is the same well-formed chunked one each time; only the header changes. "xchunked"
    // contains the word without being it, and in "chunked, identity" it is not the last coding.
    // With "gzip, chunked" the end of the body is clear but the gzip inside is not supported,
    // hence 501 and not 400.
    const struct {
        const char* coding;
        int status;
    } cases[] = {
        {"xchunked", 400}, {"chunked, identity", 400}, {"identity", 400}, {"gzip, chunked", 501}, {"chunked", 200},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Client().Raw(head + "Transfer-Encoding: " + c.coding + "\r\n\r\n2\r\n{}\r\n0\r\n\r\n");
        EXPECT_EQ(reply.status, c.status) << c.coding << ": " << reply.body;
    }
    // Exactly one command, from the plain "chunked" case; a refused body taken for an empty one
    // would have added another.
    EXPECT_EQ(link->Sent(), Strings{"@T 51 !"});
}

}  // namespace
