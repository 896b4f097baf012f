/*
 * Checks the exact bytes of headers, pair lengths and records, and how the writer accounts for its
 * room. The writer tests append through an Output and compare its bytes with records built by
 * Written, or decode the headers in place. Written takes its padding from FcgiPaddingFor itself,
 * so the long stream test pins that rule with plain numbers.
 */
#include "fastcgi/fastcgi_record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fastcgi_reference.h"

namespace {

// Owns the buffer that `out` points into, so a copy's `out` would still write to the original's
// buffer.
struct Output {
  explicit Output(uint32_t capacity) : buffer(capacity) {
    StartFcgiOutput(out, buffer.data(), capacity);
  }
  std::string Bytes() const { return std::string(buffer.begin(), buffer.begin() + out.length); }
  std::vector<uint8_t> buffer;
  FcgiOutput out;
};

const uint8_t* Data(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}

// A record as a writer should send it: padded with zeros to a multiple of 8.
std::string Written(uint8_t type, uint16_t id, const std::string& content) {
  const uint8_t padding = FcgiPaddingFor(static_cast<uint32_t>(content.size()));
  std::string r = FcgiRecord(type, id, content, padding);
  return r.replace(8 + content.size(), padding, std::string(padding, '\0'));
}

}  // namespace

TEST(FcgiRecord, HeaderRoundTripsInNetworkOrder) {
  const FcgiHeader header = {1, kFcgiStdout, 0x1234, 0xFEDC, 7};
  uint8_t bytes[kFcgiHeaderSize];
  EncodeFcgiHeader(header, bytes);
  EXPECT_EQ(std::string(bytes, bytes + 8), std::string("\x01\x06\x12\x34\xFE\xDC\x07\x00", 8));
  const FcgiHeader back = DecodeFcgiHeader(bytes);
  EXPECT_EQ(back.version, 1);
  EXPECT_EQ(back.type, kFcgiStdout);
  EXPECT_EQ(back.request_id, 0x1234);
  EXPECT_EQ(back.content_length, 0xFEDC);
  EXPECT_EQ(back.padding_length, 7);
}

TEST(FcgiRecord, PairLengthsTakeOneByteBelow128AndFourFrom128) {
  const struct {
    uint32_t length;
    // Expected values with a zero byte are built with an explicit length, as a plain literal would
    // end at the first zero.
    std::string bytes;
  } cases[] = {
      {0, std::string(1, '\0')},
      {127, "\x7F"},
      {128, std::string("\x80\x00\x00\x80", 4)},
      {0x7FFFFFFF, "\xFF\xFF\xFF\xFF"},
  };
  for (const auto& c : cases) {
    uint8_t bytes[kFcgiMostLengthBytes];
    const uint32_t n = EncodeFcgiLength(c.length, bytes);
    EXPECT_EQ(std::string(bytes, bytes + n), c.bytes) << c.length;
  }
}

TEST(FcgiRecord, StreamBytesJoinTheOpenRecordAndEveryRecordIsPadded) {
  Output o(256);
  ASSERT_TRUE(AppendFcgiStream(o.out, kFcgiStdout, 1, Data("Content"), 7));
  ASSERT_TRUE(AppendFcgiStream(o.out, kFcgiStdout, 1, Data("-type"), 5));
  // Another stream's type closes the open record, whose 12 bytes from two calls then get 4 of
  // padding.
  ASSERT_TRUE(AppendFcgiStream(o.out, kFcgiStderr, 1, Data("report"), 6));
  ASSERT_TRUE(AppendFcgiRecord(o.out, kFcgiStdout, 1, nullptr, 0));
  ASSERT_TRUE(AppendFcgiEndRequest(o.out, 1, 0x01020304, kFcgiRequestComplete));
  EXPECT_EQ(o.Bytes(), Written(6, 1, "Content-type") + Written(7, 1, "report") + Written(6, 1, "") +
                           Written(3, 1, std::string("\x01\x02\x03\x04\0\0\0\0", 8)));
}

TEST(FcgiRecord, AStreamLongerThanARecordTakesMore) {
  Output o(140000);
  const std::string big(70000, 'x');
  ASSERT_TRUE(AppendFcgiStream(o.out, kFcgiStdout, 3, Data(big), 70000));
  CloseFcgiRecord(o.out);
  const std::string bytes = o.Bytes();
  const FcgiHeader first = DecodeFcgiHeader(Data(bytes));
  EXPECT_EQ(first.content_length, 65535);
  EXPECT_EQ(first.padding_length, 1);
  // The first record takes 8 + 65535 + 1 bytes, so the second header follows at 65544. Its 4465
  // bytes are padded by 7 to 4472.
  const FcgiHeader second = DecodeFcgiHeader(Data(bytes) + 8 + 65536);
  EXPECT_EQ(second.content_length, 70000 - 65535);
  EXPECT_EQ(bytes.size(), 8 + 65536 + 8 + 4472u);
}

TEST(FcgiRecord, WhatDoesNotFitIsNotAppended) {
  Output o(32);
  ASSERT_TRUE(AppendFcgiStream(o.out, kFcgiStdout, 1, Data("abc"), 3));
  // 11 bytes and 7 set aside for the open record's padding leave 14.
  EXPECT_EQ(FcgiRoom(o.out), 14u);
  EXPECT_FALSE(AppendFcgiEndRequest(o.out, 1, 0, kFcgiRequestComplete));
  // One byte more than the room. Neither refusal may change the length or close the open record,
  // or the next append could not join it.
  EXPECT_FALSE(AppendFcgiStream(o.out, kFcgiStdout, 1, Data("0123456789abcdef"), 15));
  EXPECT_EQ(o.out.length, 11u);
  // Fills the room exactly: 8 + 17 bytes make 25, and the 7 of padding bring the output to its
  // capacity of 32.
  ASSERT_TRUE(AppendFcgiStream(o.out, kFcgiStdout, 1, Data("0123456789abcdef"), 14));
  CloseFcgiRecord(o.out);
  EXPECT_EQ(o.Bytes(), Written(6, 1, "abc0123456789abcd"));
}

TEST(FcgiRecord, DroppingHandedOverBytesKeepsTheRest) {
  Output o(64);
  ASSERT_TRUE(AppendFcgiUnknownType(o.out, 42));
  ASSERT_TRUE(AppendFcgiEndRequest(o.out, 9, 3, kFcgiUnknownRole));
  // The first record is a header and an 8-byte body without padding, so 16 bytes remove exactly
  // that one.
  DropFcgiOutput(o.out, 16);
  EXPECT_EQ(o.Bytes(), Written(3, 9, std::string("\0\0\0\x03\x03\0\0\0", 8)));
}
