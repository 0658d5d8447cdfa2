// The rules of every request, once for every front end: the exact commands
// each set of values gives, the exact refusal of each bad value, and how the
// device's answer and state decide whether it was done.
#include "DeviceRequests.h"

#include "AnswerWords.h"
#include "RequestRunner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// One row of the accepted table. The request is built while the table is being initialised, so a
// row holds the finished result, and the loop only compares it with the expected commands,
// read-back and confirmation.
struct BuiltCase {
    const char* title;
    // Holds either the request or a Refusal, so it has to be asked which one it is before use.
    Checked<DeviceRequest> built;
    Strings commands;
    ReadBack readBack;
    Confirmation confirmation;
};

// Numbers people count from 1 go out counted from 0 and in hex: input 3 is sent as 02, and EDID
// mode 11 as 0b. The EDID options travel as one byte of bits, so HDR (0x80) with 2.0CH (0x02)
// gives 82, and no options gives 00. Option and mode names match in either case. The name row
// expects GBK bytes, two for each Chinese character, with the space and digit unchanged.
TEST(DeviceRequests, ValuesGiveTheirExactCommandsAndTheirCheck)
{
    const BuiltCase cases[] = {
        {"route one", DeviceRequests::Route(5, 3), {"@T 11 02 !"}, ReadBack::Routing, Confirmation::State},
        {"route all", DeviceRequests::Route(std::nullopt, 5), {"@T 04 04 !"}, ReadBack::Routing, Confirmation::State},
        {"edid by name", DeviceRequests::Edid(1, "4k2k@60[yc420]", Strings{"HDR", "2.0ch"}), {"@T 05 02 82 !"},
         ReadBack::Edid, Confirmation::State},
        {"edid by number", DeviceRequests::Edid(8, "11", {}), {"@T 18 0b 00 !"}, ReadBack::Edid, Confirmation::State},
        {"network", DeviceRequests::Network("192.168.0.10", "255.255.255.0", "192.168.0.1", false),
         {"@T ip=192.168.0.10 mask=255.255.255.0 gw=192.168.0.1 dhcp=0 !"}, ReadBack::Net, Confirmation::State},
        {"name in GBK", DeviceRequests::Name("会议室 2"), {"@T 19 type=\xBB\xE1\xD2\xE9\xCA\xD2 2 !"}, ReadBack::Name,
         Confirmation::State},
        {"power on", DeviceRequests::Power(PowerState::On), {"@T 0F 01 !"}, ReadBack::None,
         Confirmation::Acknowledgement},
        {"power off", DeviceRequests::Power(PowerState::Off), {"@T 0F 00 !"}, ReadBack::None,
         Confirmation::Acknowledgement},
        {"defaults", DeviceRequests::Defaults(), {"@T 51 !"},
         ReadBack::Routing | ReadBack::Edid | ReadBack::Net | ReadBack::Name, Confirmation::Acknowledgement},
        {"restart", DeviceRequests::Restart(), {"@T 50 !"}, ReadBack::None, Confirmation::Acknowledgement},
        {"free command", DeviceRequests::FreeCommand("@T 14 00 !"), {"@T 14 00 !"}, ReadBack::None,
         Confirmation::Reply},
        {"free status request", DeviceRequests::FreeCommand("#upper:80/200"), {"#upper:80/200"}, ReadBack::None,
         Confirmation::Reply},
    };
    for (const BuiltCase& c : cases) {
        SCOPED_TRACE(c.title);
        // get_if gives null for a refusal instead of throwing, so an unexpected refusal is
        // reported as a failure of its row.
        const DeviceRequest* request = std::get_if<DeviceRequest>(&c.built);
        // The streamed text is evaluated only on failure, when the variant does hold a Refusal, so
        // this std::get cannot throw. ASSERT also leaves the test here, which keeps the lines
        // below from dereferencing null.
        ASSERT_TRUE(request) << std::get<Refusal>(c.built).Text();
        EXPECT_EQ(request->commands, c.commands);
        EXPECT_EQ(request->readBack, c.readBack);
        EXPECT_EQ(request->confirmation, c.confirmation);
        // A request judged by state must carry the mismatch function that compares the state with
        // what was asked. The other kinds must carry none, even Defaults, which reads back all
        // four parts but is settled by its acknowledgement.
        EXPECT_EQ(request->confirmation == Confirmation::State, static_cast<bool>(request->mismatch));
    }
    // The table has no column for the power a request carries, so it is checked here.
    EXPECT_EQ(std::get<DeviceRequest>(DeviceRequests::Power(PowerState::Off)).power, PowerState::Off);
}

// A row has no title; its expected text also identifies it when the request is wrongly accepted.
struct RefusedCase {
    Checked<DeviceRequest> built;
    std::string text;
};

// The rows also fix details of the checks. "02" is refused although 2 is a mode, because a leading
// zero is not accepted. Option positions count from 0, so a bad second option is options[1], and
// "hdr" is reported in its listed spelling, HDR. The 128 '#' characters also lack a valid start,
// yet the length is what gets reported. The bytes E4 B8 82 are one character whose GBK form is 81
// 40; 40 is '@', so the T after it completes "@T" although the typed name has no '@'.
TEST(DeviceRequests, BadValuesAreRefusedWithTheirFieldAndOneWording)
{
    const RefusedCase cases[] = {
        {DeviceRequests::Route(9, 1), "output must be a whole number from 1 to 8, or \"all\""},
        {DeviceRequests::Route(0, 1), "output must be a whole number from 1 to 8, or \"all\""},
        {DeviceRequests::Route(1, 0), "input must be a whole number from 1 to 8"},
        {DeviceRequests::Route(std::nullopt, 9), "input must be a whole number from 1 to 8"},
        {DeviceRequests::Edid(9, "1080P", {}), "input must be a whole number from 1 to 8"},
        {DeviceRequests::Edid(1, "12", {}), "mode must be an EDID mode: 0 to 11 or its name, such as \"1080P\""},
        {DeviceRequests::Edid(1, "02", {}), "mode must be an EDID mode: 0 to 11 or its name, such as \"1080P\""},
        {DeviceRequests::Edid(1, "1080P", Strings{"3D", "Dolby"}),
         "options[1] must be an EDID option: 3D, 2.0CH, 5.1CH, 7.1CH, 30Bit, 36Bit, 48Bit or HDR"},
        {DeviceRequests::Edid(1, "1080P", Strings{"48Bit"}), "options[0] is 48Bit, which is not available with 1080P"},
        {DeviceRequests::Edid(1, "Copy From TV2", Strings{"hdr"}),
         "options[0] is HDR, which is not available with Copy From TV2"},
        {DeviceRequests::Edid(1, "1080P", Strings{"2.0CH", "5.1CH"}),
         "options may hold at most one of 7.1CH, 5.1CH and 2.0CH"},
        {DeviceRequests::Network("1.2.3", "255.0.0.0", "1.0.0.1", true),
         "ip must be an address a.b.c.d (each 0 to 255, no leading zeros)"},
        {DeviceRequests::Network("1.2.3.4", "255.0.0.0", "1.0.0.01", true),
         "gateway must be an address a.b.c.d (each 0 to 255, no leading zeros)"},
        {DeviceRequests::Name(""), "name must not be empty"},
        {DeviceRequests::Name("😀"), "name has a character that GBK cannot encode"},
        {DeviceRequests::Name(std::string(51, 'x')), "name is too long (up to 50 bytes in GBK)"},
        {DeviceRequests::Name("Room @T 51"), "name must not hold \"@T\", which starts a command on the device"},
        {DeviceRequests::Name("a ! b"), "name must not hold \" !\", which ends a command on the device"},
        {DeviceRequests::Name("\xE4\xB8\x82T"),
         "name must not hold \"@T\", which starts a command on the device (it forms in the name's GBK bytes)"},
        {DeviceRequests::Name("two\nlines"), "name must not hold a control character (0x0A)"},
        {DeviceRequests::Power(PowerState::Unknown), "power must be \"on\" or \"off\""},
        {DeviceRequests::FreeCommand(""), "command must not be empty"},
        {DeviceRequests::FreeCommand("hello"),
         "command must be one whole command, starting with \"@T\", \"@R\" or \"#upper:\""},
        {DeviceRequests::FreeCommand("@T 50"), "command must be one whole command: an \"@\" command ends in \" !\""},
        {DeviceRequests::FreeCommand("@T 50 ! @T 51 !"),
         "command must be one whole command; it holds \" !\", which ends a command on the device"},
        {DeviceRequests::FreeCommand("@T 50\r !"),
         "command must be one whole command; it holds a control character (0x0D)"},
        {DeviceRequests::FreeCommand(std::string(128, '#')), "command is too long (up to 127 bytes in GBK)"},
    };
    for (const RefusedCase& c : cases) {
        const Refusal* refusal = std::get_if<Refusal>(&c.built);
        // Null means that the bad value was accepted.
        ASSERT_TRUE(refusal) << c.text;
        EXPECT_EQ(refusal->Text(), c.text);
    }
}

// The EDID check can be used without building a request. It returns mode 0 for 1080P and the
// option bits 0x80 | 0x02 = 0x82, or a refusal naming the field at fault.
TEST(DeviceRequests, AnEdidChoiceIsCheckedAlone)
{
    EXPECT_EQ(std::get<EdidChoice>(DeviceRequests::CheckEdid("1080P", Strings{"HDR", "2.0CH"})),
              (EdidChoice{0, 0x82}));
    EXPECT_EQ(std::get<Refusal>(DeviceRequests::CheckEdid("8K", {})).field, "mode");
}

// Builds a snapshot with only the routing filled in. The index is the output less 1 and the value
// is the input less 1, so a 2 at index 4 means output 5 shows input 3.
DeviceSnapshot Routed(std::array<std::uint8_t, 8> routing)
{
    DeviceSnapshot state;
    state.routing = routing;
    return state;
}

// One judgement: the request, the answer word, whether a reply came, and the state afterwards,
// with the expected result. An empty power means the exchange told nothing about the device's
// power.
struct JudgeCase {
    const char* title;
    Checked<DeviceRequest> request;
    AnswerWords::Word answer;
    bool replied;
    DeviceSnapshot state;
    RequestOutcome outcome;
    std::string message;
    std::optional<PowerState> power;
};

// For a request confirmed by state, the state outweighs the word: the route is done without any
// OK, and refused despite an OK if the old input still shows. STANDBY refuses even a power off,
// but still reveals that the power is off. A power request without a word ends as NoAnswer, while
// a free request is done once data has come back.
TEST(RequestRunner, TheAnswerAndTheStateDecideTheOutcome)
{
    using Word = AnswerWords::Word;
    const DeviceSnapshot taken = Routed({0, 1, 2, 3, 2, 5, 6, 7});
    // Index 4 still holds 4, which the refusal message reports as output 5 showing input 5.
    const DeviceSnapshot old = Routed({0, 1, 2, 3, 4, 5, 6, 7});
    const JudgeCase cases[] = {
        {"shown", DeviceRequests::Route(5, 3), Word::Ok, false, taken, RequestOutcome::Done, "", std::nullopt},
        {"shown without a word", DeviceRequests::Route(5, 3), Word::None, false, taken, RequestOutcome::Done, "",
         std::nullopt},
        {"acknowledged, not carried out", DeviceRequests::Route(5, 3), Word::Ok, false, old, RequestOutcome::Refused,
         "the device did not take it: output 5 shows input 5", std::nullopt},
        {"standby", DeviceRequests::Route(5, 3), Word::Standby, false, old, RequestOutcome::Refused,
         "the device is in standby and refused it; power it on first", PowerState::Off},
        {"error", DeviceRequests::FreeCommand("@T 99 !"), Word::Error, false, old, RequestOutcome::Refused,
         "the device refused it (it answered ERROR)", std::nullopt},
        {"power acknowledged", DeviceRequests::Power(PowerState::On), Word::Ok, false, old, RequestOutcome::Done, "",
         PowerState::On},
        {"power unanswered", DeviceRequests::Power(PowerState::Off), Word::None, false, old,
         RequestOutcome::NoAnswer, "", std::nullopt},
        {"power off in standby", DeviceRequests::Power(PowerState::Off), Word::Standby, false, old,
         RequestOutcome::Refused, "the device is in standby and refused it; power it on first", PowerState::Off},
        {"free request answered with data", DeviceRequests::FreeCommand("#upper:80/200"), Word::None, true, old,
         RequestOutcome::Done, "", std::nullopt},
    };
    for (const JudgeCase& c : cases) {
        SCOPED_TRACE(c.title);
        // std::get throws if the request was refused, so each row needs values that pass the
        // checks.
        const RequestResult result =
            RequestRunner::Judge(std::get<DeviceRequest>(c.request), c.answer, c.replied, c.state);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(result.power, c.power);
    }
}

// A word may be split between chunks, as "O" and "K" are, but it must fill its line and the line
// must have ended. A word inside an echoed command or a longer text does not count. An ERROR stays
// the result even when an OK follows it.
TEST(AnswerWords, OnlyAWholeLineCountsAndTheGravestStays)
{
    const struct {
        std::vector<std::string> chunks;
        AnswerWords::Word word;
    } cases[] = {
        {{"\r\n@T 11 02 !\r\nOK\r\n"}, AnswerWords::Word::Ok},
        {{"\r\n@T 11 02 !\r\nO", "K\r\n"}, AnswerWords::Word::Ok},
        {{"\r\n@T 11 02 !\r\nSTANDBY\r\n"}, AnswerWords::Word::Standby},
        {{"\r\nOK\r\n", "\r\nERROR\r\n", "\r\nOK\r\n"}, AnswerWords::Word::Error},
        {{"#Type: OK\n"}, AnswerWords::Word::None},
        {{"\r\n@T 19 type=ERROR !\r\n"}, AnswerWords::Word::None},
        {{"\r\nOKAY\r\n", "NOT OK\r\n"}, AnswerWords::Word::None},
        {{"\r\nOK"}, AnswerWords::Word::None},  // the line has not ended
    };
    for (const auto& c : cases) {
        // A fresh object for each row, kept across that row's chunks, so an unfinished line
        // carries over to the next chunk but not to the next row.
        AnswerWords words;
        for (const std::string& chunk : c.chunks)
            words.Take({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
        EXPECT_EQ(words.Gravest(), c.word) << c.chunks.front();
        // Reset must also drop the gravest word, or an old ERROR would outlast it.
        words.Reset();
        EXPECT_EQ(words.Gravest(), AnswerWords::Word::None);
    }
}

}  // namespace
