/*
 * Checks the address code at three levels: the parsing of one address, the decision on a peer
 * against a parsed list, and a whole responder run in which connections are closed or answered.
 * The helpers build expected addresses byte by byte, so that the parser's results are compared
 * with values it did not make. Once the first test has covered the parser, the later ones also use
 * it to write their peers as text. The last test sets the list as an environment variable of the
 * fake system and judges by what the fake recorded for each connection.
 */
#include "fastcgi/server_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/page_driver.h"
#include "fastcgi/fastcgi_responder.h"
#include "system/fake/fake_system.h"
#include "tests/support/fastcgi_reference.h"
#include "tests/support/program_run.h"

namespace {

PeerAddress Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  PeerAddress address = {};
  address.family = PeerFamily::kIpv4;
  address.bytes[0] = a;
  address.bytes[1] = b;
  address.bytes[2] = c;
  address.bytes[3] = d;
  return address;
}

// Bytes past the sixteenth are dropped, and missing ones stay zero.
PeerAddress Ipv6(std::vector<uint8_t> bytes) {
  PeerAddress address = {};
  address.family = PeerFamily::kIpv6;
  for (size_t i = 0; i < bytes.size() && i < 16; ++i) address.bytes[i] = bytes[i];
  return address;
}

// An IPv6 address from its eight groups.
PeerAddress Groups(std::vector<uint16_t> groups) {
  std::vector<uint8_t> bytes;
  for (uint16_t g : groups) {
    // High byte first, the order in which the parser stores a group: 0x2001 gives 0x20, then 0x01.
    bytes.push_back(static_cast<uint8_t>(g >> 8));
    bytes.push_back(static_cast<uint8_t>(g));
  }
  return Ipv6(bytes);
}

// An IPv4 address is compared by its first four bytes alone, since the parser writes no more than
// these for one. The families are compared first, so the size taken from `a` also fits `b` once
// the bytes are read.
bool SameAddress(const PeerAddress& a, const PeerAddress& b) {
  const size_t size = a.family == PeerFamily::kIpv4 ? 4 : 16;
  return a.family == b.family &&
         std::string(a.bytes, a.bytes + size) == std::string(b.bytes, b.bytes + size);
}

// A text that does not parse fails the test but does not stop it; the zeroed address is returned
// then.
PeerAddress Parsed(const std::string& text) {
  PeerAddress address = {};
  EXPECT_TRUE(ParseIpAddress(text.data(), text.size(), &address)) << text;
  return address;
}

}  // namespace

TEST(ServerAddresses, ReadsTheNumericFormsOfIpv4AndIpv6) {
  // In "2001:DB8::8:800:200c:417A" the gap stands at byte 4 and 12 bytes are filled, so the last 8
  // move to bytes 8 to 15 and bytes 4 to 7 become zero.
  const struct {
    const char* text;
    PeerAddress address;
  } cases[] = {
      {"127.0.0.2", Ipv4(127, 0, 0, 2)},
      {"0.0.0.0", Ipv4(0, 0, 0, 0)},
      {"255.255.255.255", Ipv4(255, 255, 255, 255)},
      {"10.1.1.1", Ipv4(10, 1, 1, 1)},
      {"::", Groups({0, 0, 0, 0, 0, 0, 0, 0})},
      {"::1", Groups({0, 0, 0, 0, 0, 0, 0, 1})},
      {"1::", Groups({1, 0, 0, 0, 0, 0, 0, 0})},
      {"2001:DB8::8:800:200c:417A", Groups({0x2001, 0xdb8, 0, 0, 0x8, 0x800, 0x200c, 0x417a})},
      {"fe80:0:0:0:0:0:0:1", Groups({0xfe80, 0, 0, 0, 0, 0, 0, 1})},
      {"1:2:3:4:5:6:7::", Groups({1, 2, 3, 4, 5, 6, 7, 0})},
      {"::2:3:4:5:6:7:8", Groups({0, 2, 3, 4, 5, 6, 7, 8})},
      {"0001:0002:0003:0004:0005:0006:0007:0008", Groups({1, 2, 3, 4, 5, 6, 7, 8})},
      {"::ffff:127.0.0.2", Groups({0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0002})},
      {"::10.1.1.1", Groups({0, 0, 0, 0, 0, 0, 0x0a01, 0x0101})},
      {"1:2:3:4:5:6:10.1.1.1", Groups({1, 2, 3, 4, 5, 6, 0x0a01, 0x0101})},
  };
  for (const auto& c : cases) EXPECT_TRUE(SameAddress(Parsed(c.text), c.address)) << c.text;
  for (const char* text : {"",
                           "1.2.3",
                           "1.2.3.4.5",
                           "256.1.1.1",
                           "01.2.3.4",
                           "1.2.3.04",
                           "1.2..3",
                           "1.2.3.4 ",
                           "a.b.c.d",
                           "-1.2.3.4",
                           ":",
                           ":::",
                           "1:",
                           ":1",
                           "1::2::3",
                           "12345::",
                           "1:2:3:4:5:6:7:8:9",
                           "1:2:3:4:5:6:7",
                           "1:2:3:4:5:6:7::8",
                           "1:2:3:4:5:6:7:8::",
                           "::ffff:1.2.3",
                           "1.2.3.4::",
                           "1:2:3:4:5:6:7:1.2.3.4",
                           "::g",
                           "[::1]",
                           "fe80::1%eth0",
                           "localhost"}) {
    // A valid address beforehand shows a partial write: the parser must fill its own buffer and
    // copy family and bytes only on success.
    PeerAddress untouched = Ipv4(9, 9, 9, 9);
    EXPECT_FALSE(ParseIpAddress(text, std::string(text).size(), &untouched)) << text;
    EXPECT_TRUE(SameAddress(untouched, Ipv4(9, 9, 9, 9))) << text;
  }
}

TEST(ServerAddresses, AllowOnlyTheListedPeersOfAnIpAddress) {
  // Zeroed, its family is the one without an IP address, which is let in before the list is looked
  // at.
  const PeerAddress unix_peer = {};
  const struct {
    const char* list;  // null: FCGI_WEB_SERVER_ADDRS unset
    PeerAddress peer;
    bool allowed;
  } cases[] = {
      {nullptr, Ipv4(192, 0, 2, 1), true},
      {nullptr, Parsed("2001:db8::1"), true},
      {"10.1.1.1, 127.0.0.2", Ipv4(127, 0, 0, 2), true},
      {"10.1.1.1, 127.0.0.2", Ipv4(10, 1, 1, 1), true},
      {"10.1.1.1, 127.0.0.2", Ipv4(127, 0, 0, 1), false},
      {"10.1.1.1, 127.0.0.2", Parsed("::ffff:127.0.0.2"), true},  // IPv4 as IPv6 maps it
      {"10.1.1.1, 127.0.0.2", Parsed("::ffff:127.0.0.3"), false},
      {"10.1.1.1, 127.0.0.2", Parsed("::127.0.0.2"), false},  // not the mapped form
      {"10.1.1.1, 127.0.0.2", unix_peer, true},
      {"2001:db8::1,,  ::1", Parsed("::1"), true},
      {"2001:db8::1,,  ::1", Parsed("2001:DB8:0:0:0:0:0:1"), true},
      {"2001:db8::1,,  ::1", Parsed("2001:db8::2"), false},
      {"2001:db8::1", Ipv4(0, 0, 0, 0), false},
      {"", Ipv4(127, 0, 0, 1), false},  // set, and empty: no IP peer at all
      {"", unix_peer, true},
      {"localhost,127.0.0.1/8,127.0.0.01", Ipv4(127, 0, 0, 1), false},  // no address among them
      {"localhost,127.0.0.1", Ipv4(127, 0, 0, 1), true},
  };
  for (const auto& c : cases) {
    ServerAddresses list;
    ParseServerAddresses(c.list, &list);
    EXPECT_EQ(PeerListed(list, c.peer), c.allowed) << (c.list == nullptr ? "(unset)" : c.list);
  }
  // Addresses past the 32nd are left out.
  std::string many;
  // One address more than the list keeps; the comma after the last adds no entry.
  for (int i = 1; i <= 33; ++i) many += "10.0.0." + std::to_string(i) + ",";
  ServerAddresses list;
  ParseServerAddresses(many.c_str(), &list);
  EXPECT_TRUE(PeerListed(list, Ipv4(10, 0, 0, 32)));
  EXPECT_FALSE(PeerListed(list, Ipv4(10, 0, 0, 33)));
}

TEST(ServerAddresses, TheResponderClosesAConnectionFromAPeerNotListedUnanswered) {
  FakeSystem fake;
  fake.AddFile("/srv/www/cgi-bin/pelko.cfg", "/data/lines.txt\r\nToday:\r\n");
  fake.AddFile("/data/lines.txt", "first\r\nsecond\r\n");
  fake.environment["FCGI_WEB_SERVER_ADDRS"] = "10.1.1.1, 127.0.0.2";
  // In the order of `answered` below, which is matched by index.
  const PeerAddress peers[] = {Ipv4(127, 0, 0, 1), Ipv4(127, 0, 0, 2), Parsed("::ffff:10.1.1.1"),
                               Parsed("::1"), PeerAddress{}};
  for (const PeerAddress& peer : peers) {
    FakeSystem::Connection c;
    c.input = FcgiRequest(1, 0);
    c.peer = peer;
    fake.connections.push_back(c);
  }
  fake.listening = true;
  ASSERT_EQ(RunUntilEnd(fake, [] { ServeFastCgi(RunPage); }), 0);
  const bool answered[] = {false, true, true, false, true};
  for (size_t i = 0; i < fake.connections.size(); ++i) {
    const FakeSystem::Connection& c = fake.connections[i];
    EXPECT_TRUE(c.closed) << i;
    // A refused peer is closed before anything is read from it. The space after the handle keeps
    // its number from matching a longer one that begins with the same digits.
    EXPECT_EQ(fake.Count("receive " + std::to_string(c.handle) + " ") > 0, answered[i]) << i;
    EXPECT_EQ(DecodeAnswers(c.sent).answers.size(), answered[i] ? 1u : 0u) << i;
  }
  EXPECT_EQ(fake.OpenHandles(), 0u);
}
