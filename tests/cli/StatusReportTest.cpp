// The device state as printed: the JSON object read back by a JSON parser,
// and the lines for people.
#include "StatusReport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

DeviceSnapshot Example()
{
    DeviceSnapshot snapshot;
    snapshot.routing = {0, 1, 2, 3, 4, 5, 6, 7};
    snapshot.routing[4] = 0xC2;  // input 3; the upper two bits mean nothing
    snapshot.edid.fill({2, 0x02});
    snapshot.edid[0] = {0, 0x82};
    snapshot.edid[7] = {protocol::kEdidModeNone, 0x00};
    snapshot.net.dhcp = 1;
    snapshot.net.ip = {192, 168, 1, 200};
    snapshot.net.mask = {255, 255, 255, 0};
    snapshot.net.gw = {192, 168, 1, 1};
    snapshot.net.dns = {8, 8, 4, 4};
    snapshot.net.mac = {0x02, 0x48, 0x44, 0x4D, 0x58, 0xAB};
    snapshot.name.Assign("Rack \"7\"\\\xBB\xE1\r");  // quotes, backslash, GBK, a stray CR
    return snapshot;
}

TEST(StatusReport, JsonHoldsTheWholeStateOneBased)
{
    const std::string text = StatusReport::Json(Example());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
    const json report = json::parse(text);

    EXPECT_EQ(report["schema"], 1);
    EXPECT_EQ(report.size(), 6u) << "schema, name, power, routing, edid, network";
    EXPECT_EQ(report["power"], "unknown");
    EXPECT_EQ(json::parse(StatusReport::Json(Example(), PowerState::Off))["power"], "off");
    EXPECT_EQ(json::parse(StatusReport::Json(Example(), PowerState::On))["power"], "on");
    EXPECT_EQ(report["name"], "Rack \"7\"\\会\r");
    ASSERT_EQ(report["routing"].size(), 8u);
    EXPECT_EQ(report["routing"][0], (json{{"output", 1}, {"input", 1}}));
    EXPECT_EQ(report["routing"][4], (json{{"output", 5}, {"input", 3}}));
    ASSERT_EQ(report["edid"].size(), 8u);
    EXPECT_EQ(report["edid"][0],
              (json{{"input", 1}, {"mode", 0}, {"modeName", "1080P"}, {"options", {"HDR", "2.0CH"}}}));
    EXPECT_EQ(report["edid"][1]["modeName"], "4K2K@60[YC420]");
    EXPECT_EQ(report["edid"][7], (json{{"input", 8}, {"mode", nullptr}, {"modeName", nullptr}, {"options", json::array()}}));
    EXPECT_EQ(report["network"], (json{{"dhcp", true},
                                       {"ip", "192.168.1.200"},
                                       {"mask", "255.255.255.0"},
                                       {"gateway", "192.168.1.1"},
                                       {"dns", "8.8.4.4"},
                                       {"mac", "02:48:44:4D:58:AB"}}));
}

TEST(StatusReport, JsonKeysStayInTheirOrder)
{
    const std::string text = StatusReport::Json(Example());
    const auto at = [&](const char* key) { return text.find(key); };
    EXPECT_EQ(at("\"schema\":1,"), 1u);
    EXPECT_LT(at("\"name\""), at("\"routing\""));
    EXPECT_LT(at("\"routing\""), at("\"edid\""));
    EXPECT_LT(at("\"edid\""), at("\"network\""));
}

TEST(StatusReport, TextShowsEachPartOnItsLines)
{
    const std::string text = StatusReport::Text(Example(), PowerState::On);
    const char* expected[] = {
        "Name: Rack \"7\"\\会?\nPower: on\n",
        "  1 <- 1  2 <- 2  3 <- 3  4 <- 4  5 <- 3  6 <- 6  7 <- 7  8 <- 8\n",
        "  input 1: 1080P HDR 2.0CH\n",
        "  input 2: 4K2K@60[YC420] 2.0CH\n",
        "  input 8: (not reported)\n",
        "  DHCP on\n",
        "  IP 192.168.1.200  mask 255.255.255.0  gateway 192.168.1.1  DNS 8.8.4.4\n",
        "  MAC 02:48:44:4D:58:AB\n",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

}  // namespace
