/*
 * Pins the parser's observable behaviour. A golden AmneziaWG 2 INI text is checked against its
 * exact settings text and payload. Further tests cover the failure messages and which fault wins
 * when several are present, the MTU and keep-alive bounds, how the protocol follows the AmneziaWG
 * keys, naming and lenient INI reading, and the JSON form with its defaults and failures. Every
 * parse uses the same fixed instant, so ids and creation times can be compared exactly, and the
 * failure tables compare the full user-facing message.
 */
#include "app/client_core/config_parser.h"

#include <gtest/gtest.h>

#include "app/support/json_values.h"

namespace ostrevane::app {
namespace {

// A fixed instant with a sub-second fraction, so the profile id shows the full microsecond count.
const Instant kNowToTheMicrosecond = *parseIso8601("2026-05-01T12:00:00.123456Z");

// Valid 32-byte Base64 keys, each followed by the lowercase hex that keyToHex must produce for it;
// the settings text carries the hex form.
constexpr const char* kPrivate = "BxQhLjtIVWJvfImWo7C9ytfk8f4LGCUyP0xZZnOAjZo=";
constexpr const char* kPrivateHex = "0714212e3b4855626f7c8996a3b0bdcad7e4f1fe0b1825323f4c596673808d9a";
constexpr const char* kPeer1 = "DhsoNUJPXGl2g5CdqrfE0d7r+AUSHyw5RlNgbXqHlKE=";
constexpr const char* kPeer1Hex = "0e1b2835424f5c697683909daab7c4d1deebf805121f2c394653606d7a8794a1";
constexpr const char* kPsk = "FSIvPElWY3B9ipeksb7L2OXy/wwZJjNATVpndIGOm6g=";
constexpr const char* kPskHex = "15222f3c495663707d8a97a4b1becbd8e5f2ff0c192633404d5a6774818e9ba8";
constexpr const char* kPeer2 = "HCk2Q1BdaneEkZ6ruMXS3+z5BhMgLTpHVGFue4iVoq8=";
constexpr const char* kPeer2Hex = "1c293643505d6a7784919eabb8c5d2dfecf90613202d3a4754616e7b8895a2af";

// Covers many cases at once: a byte order mark before the name comment; CRLF, CR-only and LF
// endings; a key before any section, which is ignored; DNS split over two lines with a host name
// among them; keys that are not carried (ListenPort, FwMark); a blank I2; a second name comment
// that does not win; a lower-case [peer] header; and repeated AllowedIPs lines.
std::string goldenIni() {
  return std::string("\xEF\xBB\xBF# Name: Офис Амстердам\r\n") +
         "PrivateKey = ignored-before-any-section\n"
         "[Interface]\n"
         "PrivateKey = " + kPrivate + "\n"
         "Address = 10.8.0.2/32, fd00:8::2/128\n"
         "DNS = 1.1.1.1, corp.example\n"
         "DNS = 2606:4700:4700::1111\n"
         "MTU = 1420\n"
         "ListenPort = 51820\n"
         "FwMark = 51820\n"
         "Jc = 4\nJmin = 40\nJmax = 70\nS1 = 15\nS2 = 30\nS3 = 18\nS4 = 0\n"
         "H1 = 1234567\nH2 = 2345678\nH3 = 3456789\nH4 = 4567890\n"
         "I1 = <b 0xc10000000108>\nI2 =\n"
         "# name: a later name comment\n"
         "\n"
         "[Peer]\n"
         "PublicKey = " + kPeer1 + "\n"
         "PresharedKey = " + kPsk + "\n"
         "AllowedIPs = 0.0.0.0/0, ::/0\n"
         "Endpoint = vpn1.example.net:51820\n"
         "PersistentKeepalive = 25\n"
         "[peer]\r"
         "publickey = " + kPeer2 + "\r"
         "AllowedIPs = 0.0.0.0/0\r"
         "AllowedIPs = 192.168.10.0/24\r"
         "Endpoint = 203.0.113.5:443\r\n";
}

// The exact settings text expected from goldenIni: AmneziaWG keys in kAwgKeys order with I2 left
// out, replace_peers before the peers, and the second peer with no preshared key or keep-alive
// line.
std::string goldenSettings() {
  return std::string("private_key=") + kPrivateHex + "\n" +
         "jc=4\njmin=40\njmax=70\ns1=15\ns2=30\ns3=18\ns4=0\n"
         "h1=1234567\nh2=2345678\nh3=3456789\nh4=4567890\n"
         "i1=<b 0xc10000000108>\n"
         "replace_peers=true\n"
         "public_key=" + kPeer1Hex + "\n"
         "preshared_key=" + kPskHex + "\n"
         "allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"
         "endpoint=vpn1.example.net:51820\n"
         "persistent_keepalive_interval=25\n"
         "public_key=" + kPeer2Hex + "\n"
         "allowed_ip=0.0.0.0/0\nallowed_ip=192.168.10.0/24\n"
         "endpoint=203.0.113.5:443\n";
}

TEST(AwgConfigParser, GoldenAmneziaWg2Ini) {
  // A blank preferred name lets the first name comment win.
  const auto profile = AwgConfigParser::parse(goldenIni(), "  ", kNowToTheMicrosecond);
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(profile->id, "profile-1777636800123456");
  EXPECT_EQ(profile->name, "Офис Амстердам");
  EXPECT_EQ(profile->protocol, "awg2");
  EXPECT_EQ(profile->endpoint, "vpn1.example.net:51820");
  EXPECT_EQ(profile->addresses, (std::vector<std::string>{"10.8.0.2/32", "fd00:8::2/128"}));
  // corp.example is dropped, and the two DNS lines are merged in order.
  EXPECT_EQ(profile->dnsServers, (std::vector<std::string>{"1.1.1.1", "2606:4700:4700::1111"}));
  EXPECT_EQ(profile->mtu, 1420);
  EXPECT_EQ(profile->createdAt, kNowToTheMicrosecond);
  EXPECT_EQ(profile->source, AwgProfileSource::manual);
  EXPECT_EQ(profile->revision, 0);
  EXPECT_EQ(profile->remoteProfileId, std::nullopt);

  const Json settings = goldenSettings();
  EXPECT_EQ(profile->settingsPayload,
            R"({"settings":)" + settings.dump() +
                R"(,"addresses":["10.8.0.2/32","fd00:8::2/128"],"routes":["0.0.0.0/0","::/0","192.168.10.0/24"],)"
                R"("dnsServers":["1.1.1.1","2606:4700:4700::1111"],"mtu":1420})");
  // Round trip: decoding the payload gives back the settings text unchanged.
  EXPECT_EQ(Json::parse(profile->settingsPayload)["settings"].get<std::string>(), goldenSettings());
}

// A smallest valid INI text; the extra lines go at the end of [Interface] and at the end of
// [Peer].
std::string minimalIni(const std::string& interfaceExtra = "", const std::string& peerExtra = "") {
  return std::string("[Interface]\nPrivateKey = ") + kPrivate + "\nAddress = 10.0.0.2/32\n" + interfaceExtra +
         "[Peer]\nPublicKey = " + kPeer1 + "\nAllowedIPs = 0.0.0.0/0\nEndpoint = 198.51.100.1:51820\n" + peerExtra;
}

TEST(AwgConfigParser, FailuresWithTheirMessagesAndPrecedence) {
  const std::string iface = std::string("[Interface]\nPrivateKey = ") + kPrivate + "\n";
  const std::string peer = std::string("[Peer]\nPublicKey = ") + kPeer1 + "\nAllowedIPs = 0.0.0.0/0\nEndpoint = h:1\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {" \xEF\xBB\xBF\n\t\xEF\xBB\xBF ", "Вставьте конфигурацию"},
      {"[Interface]\n[Interface]\n", "Раздел [Interface] указан дважды"},
      {minimalIni() + "[interface]\n", "Раздел [Interface] указан дважды"},
      {peer, "Не найден раздел [Interface]"},
      {"[Interface]\nAddress = 1.2.3.4/32\n", "Не найден раздел [Peer]"},
      {"[Interface]\nAddress = 1.2.3.4/32\n" + peer, "В [Interface] отсутствует PrivateKey"},
      {iface + peer, "В [Interface] отсутствует Address"},
      {iface + "Address = , \n" + peer, "В [Interface] отсутствует Address"},
      {"[Interface]\nPrivateKey = bad\nAddress = 10.0.0.300/32\n" + peer, "Address содержит некорректный адрес: 10.0.0.300/32"},
      {"[Interface]\nPrivateKey = bad\nAddress = 10.0.0.1/32\n" + peer, "PrivateKey должен быть ключом Base64 длиной 32 байта"},
      {"[Interface]\nPrivateKey =\nAddress = 10.0.0.1/32\n" + peer, "PrivateKey должен быть ключом Base64 длиной 32 байта"},
      {iface + "Address = 10.0.0.1\n" + peer, "Address содержит некорректный адрес: 10.0.0.1"},
      {iface + "Address = 10.0.0.1/33\n" + peer, "Address содержит некорректную маску: 10.0.0.1/33"},
      {iface + "Address = 10.0.0.1/24/1\n" + peer, "Address содержит некорректный адрес: 10.0.0.1/24/1"},
      {iface + "Address = fd00::1/129\n" + peer, "Address содержит некорректную маску: fd00::1/129"},
      {iface + "Address = 10.0.0.1/32\n[Peer]\nAllowedIPs = 0.0.0.0/0\nEndpoint = h:1\n", "В [Peer] отсутствует PublicKey"},
      {iface + "Address = 10.0.0.1/32\n[Peer]\nPublicKey = " + std::string(kPrivate).substr(1) + "\n", "PublicKey должен быть ключом Base64 длиной 32 байта"},
      {minimalIni("", "PresharedKey = AAAA\n"), "PresharedKey должен быть ключом Base64 длиной 32 байта"},
      {iface + "Address = 10.0.0.1/32\n[Peer]\nPublicKey = " + kPeer1 + "\nEndpoint = h:1\n", "В [Peer] отсутствует AllowedIPs"},
      {iface + "Address = 10.0.0.1/32\n[Peer]\nPublicKey = " + kPeer1 + "\nAllowedIPs = ::/129\nEndpoint = h:1\n",
       "AllowedIPs содержит некорректную маску: ::/129"},
      {iface + "Address = 10.0.0.1/32\n[Peer]\nPublicKey = " + kPeer1 + "\nAllowedIPs = 0.0.0.0/0\nEndpoint =\n",
       "В [Peer] отсутствует Endpoint"},
      {minimalIni("MTU = 1501\n", "PersistentKeepalive = 65536\n"), "Некорректный PersistentKeepalive"},
      {minimalIni("", "PersistentKeepalive = -1\n"), "Некорректный PersistentKeepalive"},
      {minimalIni("", "PersistentKeepalive = often\n"), "Некорректный PersistentKeepalive"},
      {minimalIni("MTU = 575\n"), "MTU должен быть от 576 до 1500"},
      {minimalIni("MTU = 1501\n"), "MTU должен быть от 576 до 1500"},
      {minimalIni() + "[Peer]\nPublicKey = " + kPeer2 + "\nAllowedIPs = 10.0.0.0/8\n", "В [Peer] отсутствует Endpoint"},
  };
  // Each case must fail, and its message is compared in full; the text is printed when it does not
  // match.
  for (const auto& c : cases) {
    const auto profile = AwgConfigParser::parse(c.text, "", kNowToTheMicrosecond);
    ASSERT_FALSE(profile) << c.text;
    EXPECT_EQ(profile.error().message, c.message) << c.text;
  }
}

std::string settingsOf(const AwgClientProfile& profile) {
  return Json::parse(profile.settingsPayload)["settings"].get<std::string>();
}

// 576 and 1500 are accepted edges, and auto or a missing MTU gives 1280. With two MTU lines the
// first, 1420, wins over 9000, which would otherwise be refused.
TEST(AwgConfigParser, MtuAndKeepaliveBounds) {
  struct Case {
    std::string extra;
    std::int64_t mtu;
  } cases[] = {{"MTU = 576\n", 576}, {"MTU = 1500\n", 1500}, {"MTU = auto\n", 1280}, {"", 1280}, {"MTU = 1420\nMTU = 9000\n", 1420}};
  for (const auto& c : cases) {
    const auto profile = AwgConfigParser::parse(minimalIni(c.extra), "", kNowToTheMicrosecond);
    ASSERT_TRUE(profile) << c.extra;
    EXPECT_EQ(profile->mtu, c.mtu) << c.extra;
    EXPECT_EQ(Json::parse(profile->settingsPayload)["mtu"], c.mtu);
  }
  // Keep-alive 0 and 65535 are accepted, and 025 is written as 25.
  for (const std::string keepalive : {"0", "65535", "025"}) {
    const auto profile = AwgConfigParser::parse(minimalIni("", "PersistentKeepalive = " + keepalive + "\n"), "", kNowToTheMicrosecond);
    ASSERT_TRUE(profile);
    EXPECT_NE(settingsOf(*profile).find("persistent_keepalive_interval=" + std::to_string(std::stoi(keepalive)) + "\n"),
              std::string::npos);
  }
  // A keep-alive of only spaces counts as absent, so no keep-alive line is written.
  const auto blank = AwgConfigParser::parse(minimalIni("", "PersistentKeepalive =  \n"), "", kNowToTheMicrosecond);
  ASSERT_TRUE(blank);
  EXPECT_EQ(settingsOf(*blank).find("persistent_keepalive"), std::string::npos);
}

TEST(AwgConfigParser, ProtocolFollowsTheAmneziaWgKeys) {
  struct Case {
    std::string extra;
    const char* protocol;
  } cases[] = {
      {"", "wg"}, {"Jc = 3\n", "awg"}, {"H4 = 5\n", "awg"}, {"I1 = <b 0x01>\n", "awg2"}, {"s3 = 10\n", "awg2"},
      {"Jc =   \nI1 =\n", "wg"},
  };
  for (const auto& c : cases) {
    const auto profile = AwgConfigParser::parse(minimalIni(c.extra), "", kNowToTheMicrosecond);
    ASSERT_TRUE(profile) << c.extra;
    EXPECT_EQ(profile->protocol, std::string(c.protocol)) << c.extra;
  }
}

TEST(AwgConfigParser, NamesAndLeniency) {
  // Name fallbacks: the endpoint; the trimmed preferred name; a ; comment whose key matches in any
  // letter case. A preferred name beats the comment, and "names:" is not taken as a name key.
  EXPECT_EQ(AwgConfigParser::parse(minimalIni(), "", kNowToTheMicrosecond)->name, "198.51.100.1:51820");
  EXPECT_EQ(AwgConfigParser::parse(minimalIni(), " Дом ", kNowToTheMicrosecond)->name, "Дом");
  EXPECT_EQ(AwgConfigParser::parse("; НАЗВАНИЕ = Дача\n" + minimalIni(), "", kNowToTheMicrosecond)->name, "Дача");
  EXPECT_EQ(AwgConfigParser::parse("#name=x\n" + minimalIni(), "Дом", kNowToTheMicrosecond)->name, "Дом");
  EXPECT_EQ(AwgConfigParser::parse("# names: x\n" + minimalIni(), "", kNowToTheMicrosecond)->name, "198.51.100.1:51820");

  // Tolerated input: upper-case keys and headers, a padded [ PEER ] header, an unknown section
  // with its own Address, a line starting with =, and a line without =. The unknown section's
  // Address is not taken.
  const std::string upper = std::string("[INTERFACE]\nPRIVATEKEY = ") + kPrivate + "\nADDRESS=10.0.0.2/32\n" +
                            "[unknown]\nAddress = 1.1.1.1/32\n=orphan\nno equals sign\n" +
                            "[ PEER ]\nPUBLICKEY=" + kPeer1 + "\nALLOWEDIPS=10.0.0.0/8\nENDPOINT=h:1 # not a comment\n" +
                            "Endpoint=second:2\n";
  const auto profile = AwgConfigParser::parse(upper, "", kNowToTheMicrosecond);
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(profile->addresses, (std::vector<std::string>{"10.0.0.2/32"}));
  // A # after a value is kept as part of the value, and the first of two Endpoint lines wins.
  EXPECT_EQ(profile->endpoint, "h:1 # not a comment");

  // A byte order mark pasted inside the Endpoint key is removed before the INI text is read.
  std::string withMark = minimalIni();
  withMark.insert(withMark.find("Endpoint") + 4, "\xEF\xBB\xBF");
  EXPECT_TRUE(AwgConfigParser::parse(withMark, "", kNowToTheMicrosecond));
}

TEST(AwgConfigParser, JsonFormWithDefaults) {
  const std::string text = R"({"settings":"  private_key=abc\nEndpoint=ignored:1\nendpoint=  vpn.example:443 \njc=3  ",
                               "addresses":[" 10.0.0.2/32 ", "", "anything"], "mtu": 100})";
  const auto profile = AwgConfigParser::parse(text, "", kNowToTheMicrosecond);
  ASSERT_TRUE(profile) << profile.error().message;
  EXPECT_EQ(profile->name, "vpn.example:443");
  EXPECT_EQ(profile->endpoint, "vpn.example:443");
  EXPECT_EQ(profile->protocol, "awg");
  EXPECT_EQ(profile->mtu, 100);
  EXPECT_EQ(profile->addresses, (std::vector<std::string>{"10.0.0.2/32", "anything"}));
  EXPECT_TRUE(profile->dnsServers.empty());
  EXPECT_EQ(profile->settingsPayload,
            R"({"settings":"private_key=abc\nEndpoint=ignored:1\nendpoint=  vpn.example:443 \njc=3\n",)"
            R"("addresses":["10.0.0.2/32","anything"],"routes":["0.0.0.0/0"],"dnsServers":[],"mtu":100})");

  // Routes and DNS servers are taken as given, an MTU given as the text "1400" is read, and an
  // upper-case S4 key still gives awg2.
  const auto full = AwgConfigParser::parse(
      R"({"settings":"endpoint=h:1\nS4=1","addresses":["a"],"routes":["10.0.0.0/8"],"dnsServers":["dns.example"],"mtu":"1400"})",
      "Офис", kNowToTheMicrosecond);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "Офис");
  EXPECT_EQ(full->protocol, "awg2");
  EXPECT_EQ(full->dnsServers, (std::vector<std::string>{"dns.example"}));
  EXPECT_EQ(full->mtu, 1400);
  EXPECT_EQ(Json::parse(full->settingsPayload)["routes"], Json::parse(R"(["10.0.0.0/8"])"));
  // An MTU of 1400.0 falls back to 1280, and settings with no AmneziaWG key give wg.
  EXPECT_EQ(AwgConfigParser::parse(R"({"settings":"endpoint=h:1","addresses":["a"],"mtu":1400.0})", "", kNowToTheMicrosecond)->mtu, 1280);
  EXPECT_EQ(AwgConfigParser::parse(R"({"settings":"endpoint=h:1","addresses":["a"]})", "", kNowToTheMicrosecond)->protocol, "wg");
}

// Nesting 63 arrays inside the object decodes and then fails only for the missing settings; 64
// arrays are refused before decoding. Decode errors report the byte position, including for
// trailing data after a complete value. A number too large for a double gives the message without
// a position. An endpoint= line that is blank after trimming ends the search, so a later endpoint
// line is never used.
TEST(AwgConfigParser, JsonFormFailures) {
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"settings\": ", "Не удалось прочитать JSON-профиль: ошибка в позиции 13"},
      {"{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}", "В JSON-профиле отсутствует settings"},
      {"{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}", "JSON-профиль вложен слишком глубоко"},
      {"{} []", "Не удалось прочитать JSON-профиль: ошибка в позиции 4"},
      {R"({"settings":41e78953121431214953})", "Не удалось прочитать JSON-профиль"},  // found by fuzzing
      {R"({"addresses":["a"]})", "В JSON-профиле отсутствует settings"},
      {R"({"settings":"  ","addresses":["a"]})", "В JSON-профиле отсутствует settings"},
      {R"({"settings":"endpoint=h:1","addresses":"a"})", "В JSON-профиле отсутствует addresses"},
      {R"({"settings":"endpoint=h:1","addresses":[" "]})", "В JSON-профиле отсутствует addresses"},
      {R"({"settings":"Endpoint=h:1","addresses":["a"]})", "В JSON-профиле отсутствует endpoint"},
      {R"({"settings":"jc=1\nendpoint=   \nendpoint=h:1","addresses":["a"]})", "В JSON-профиле отсутствует endpoint"},
  };
  for (const auto& c : cases) {
    const auto profile = AwgConfigParser::parse(c.text, "", kNowToTheMicrosecond);
    ASSERT_FALSE(profile) << c.text;
    EXPECT_EQ(profile.error().message, c.message) << c.text;
  }
  // A truncated object is refused with a decode message; only the start of the message is
  // compared, not the position.
  EXPECT_EQ(AwgConfigParser::parse("{", "", kNowToTheMicrosecond).error().message.rfind("Не удалось прочитать JSON-профиль", 0), 0u);
}

}  // namespace
}  // namespace ostrevane::app
