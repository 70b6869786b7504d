/*
 * Checks the byte layout of link frames in two ways: frames that are built must pass the checker,
 * and both sides must agree with literal bytes. BuildRequest turns a code and an index into a
 * whole frame, BuildFrame wraps given data, FrameSum adds up the checksum and CheckFrame accepts
 * or refuses. The layout is 3A 16, code, length, data, sum low byte, sum high byte, CR LF. The
 * literals matter because a builder and a checker sharing one mistake would still agree.
 */
#include "link/Frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/ReadCycle.h"

namespace bms {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(BuildRequest, EveryRequestOfTheSetIsAWellFormedFrame) {
    for (auto [code, index] : RequestSet()) {
        SCOPED_TRACE(testing::Message() << "code " << int(code) << " index " << index);
        const Bytes frame = BuildRequest(code, index);
        // Code 0x49 carries two data bytes and the rest of the set one, so its frames are 10 bytes
        // long and the others 9.
        const std::size_t dataLength = code == 0x49 ? 2 : 1;
        ASSERT_EQ(frame.size(), dataLength + kFrameOverhead);
        EXPECT_EQ(frame[2], code);
        EXPECT_EQ(frame[3], dataLength);
        EXPECT_TRUE(CheckFrame(frame));
        EXPECT_EQ(frame[frame.size() - 2], kFrameCr);
        EXPECT_EQ(frame.back(), kFrameLf);
    }
}

TEST(BuildRequest, MatchesTheBytesOfTheRequestTable) {
    struct Case {
        std::uint8_t code;
        int index;
        Bytes bytes;
    };
    // For 0x49 the index sets both data bytes: 5 gives 01 04, while 6 gives 03 00. The sum is
    // stored low byte first: for 0x08 it is 0x16 + 0x08 + 0x01 + 0x0B = 0x2A, written 2A 00.
    const std::vector<Case> cases = {
        {0x08, 0, {0x3A, 0x16, 0x08, 0x01, 0x0B, 0x2A, 0x00, 0x0D, 0x0A}},
        {0x0D, 0, {0x3A, 0x16, 0x0D, 0x01, 0x01, 0x25, 0x00, 0x0D, 0x0A}},
        {0x23, 0, {0x3A, 0x16, 0x23, 0x01, 0x01, 0x3B, 0x00, 0x0D, 0x0A}},
        {0x48, 0, {0x3A, 0x16, 0x48, 0x01, 0x00, 0x5F, 0x00, 0x0D, 0x0A}},
        {0x48, 5, {0x3A, 0x16, 0x48, 0x01, 0x05, 0x64, 0x00, 0x0D, 0x0A}},
        {0x49, 1, {0x3A, 0x16, 0x49, 0x02, 0x01, 0x00, 0x62, 0x00, 0x0D, 0x0A}},
        {0x49, 5, {0x3A, 0x16, 0x49, 0x02, 0x01, 0x04, 0x66, 0x00, 0x0D, 0x0A}},
        {0x49, 6, {0x3A, 0x16, 0x49, 0x02, 0x03, 0x00, 0x64, 0x00, 0x0D, 0x0A}},
        {0x49, 10, {0x3A, 0x16, 0x49, 0x02, 0x03, 0x04, 0x68, 0x00, 0x0D, 0x0A}},
        {0x60, 0, {0x3A, 0x16, 0x60, 0x01, 0x03, 0x7A, 0x00, 0x0D, 0x0A}},
        // The only request whose sum needs the high byte.
        {0x77, 0, {0x3A, 0x16, 0x77, 0x01, 0x75, 0x03, 0x01, 0x0D, 0x0A}},
        {0x7E, 0, {0x3A, 0x16, 0x7E, 0x01, 0x00, 0x95, 0x00, 0x0D, 0x0A}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << int{c.code} << " index " << c.index);
        EXPECT_EQ(BuildRequest(c.code, c.index), c.bytes);
    }
}

TEST(BuildRequest, CombinationsOutsideTheSetGiveNothing) {
    // The pairs hold ints so that an index of -1 can be listed. 0x48 is tried just past both ends,
    // at -1 and 6; 0x49 at 0 and 11, since its indexes start at 1.
    const std::vector<std::pair<int, int>> invalid = {
        {0x08, 1}, {0x08, -1}, {0x48, 6}, {0x48, -1}, {0x49, 0}, {0x49, 11},
        {0x00, 0}, {0x01, 0},  {0x11, 0}, {0x7F, 0},  {0xFF, 0}, {0x21, 2},
    };
    for (auto [code, index] : invalid) {
        SCOPED_TRACE(testing::Message() << "code " << code << " index " << index);
        EXPECT_TRUE(BuildRequest(static_cast<std::uint8_t>(code), index).empty());
    }
}

TEST(BuildRequest, EveryRequestOfTheReadCycleExists) {
    const auto& requests = CycleRequests();
    ASSERT_EQ(requests.size(), 33u);
    for (const CycleRequest& request : requests) {
        EXPECT_FALSE(BuildRequest(request.code, request.index).empty())
            << int{request.code} << "/" << request.index;
    }
    // Fewer codes than requests, because a code such as 0x48 is requested with several indexes.
    EXPECT_EQ(DistinctCycleCodes().size(), 18u);
}

TEST(FrameSum, SumsMarkerCodeLengthAndDataOnly) {
    const Bytes frame = {0x3A, 0x16, 0x77, 0x01, 0x75, 0x00, 0x00};
    EXPECT_EQ(FrameSum(frame), 0x0103);
    // The start byte is outside the sum.
    Bytes otherStart = frame;
    otherStart[0] = 0xFF;
    EXPECT_EQ(FrameSum(otherStart), 0x0103);
    // Too short for its length byte.
    EXPECT_EQ(FrameSum(Bytes{0x3A, 0x16, 0x08, 0x05, 0x01}), 0);
    // Without a length byte there is nothing to sum, so the result is 0 here too.
    EXPECT_EQ(FrameSum(Bytes{0x3A, 0x16}), 0);
}

TEST(FrameSum, LargestFrameFitsSixteenBits) {
    const Bytes data(127, 0xFF);
    const Bytes frame = BuildFrame(0xFF, data);
    // This comes to 32789, or 0x8015: it fits an unsigned 16-bit value but would turn negative in
    // a signed one.
    EXPECT_EQ(FrameSum(frame), 0x16 + 0xFF + 127 + 127 * 0xFF);
    EXPECT_TRUE(CheckFrame(frame));
}

// A response with some data, checksum in place, without the CR LF.
Bytes Response(std::uint8_t code, Bytes data) {
    Bytes frame = BuildFrame(code, data);
    // With two data bytes this leaves 8 bytes and the sum at positions 6 and 7, which the cases
    // below alter.
    frame.resize(frame.size() - 2);
    return frame;
}

TEST(CheckFrame, TableOfFrames) {
    const Bytes good = Response(0x09, {0x10, 0x27});
    Bytes wrongStart = good;
    wrongStart[0] = 0x3B;
    Bytes wrongMarker = good;
    wrongMarker[1] = 0x17;
    Bytes swapped = good;
    // The sum is 0x58, stored 58 00; swapped, it reads as 0x5800.
    std::swap(swapped[6], swapped[7]);
    Bytes badSum = good;
    badSum[6] ^= 0x01;
    Bytes longLength = good;
    longLength[3] = 0x80;
    const Bytes emptyData = {0x3A, 0x16, 0x21, 0x00, 0x37, 0x00};  // sum 0x16 + 0x21
    const Bytes emptyDataWithEnd = {0x3A, 0x16, 0x21, 0x00, 0x37, 0x00, 0x0D, 0x0A};

    struct Case {
        const char* name;
        Bytes frame;
        bool ok;
    };
    std::vector<Case> cases = {
        {"good", good, true},
        {"good with CR LF", BuildFrame(0x09, Bytes{0x10, 0x27}), true},
        {"end bytes not looked at", Bytes{0x3A, 0x16, 0x21, 0x00, 0x37, 0x00, 0x00, 0x00}, true},
        {"wrong start", wrongStart, false},
        {"wrong marker", wrongMarker, false},
        {"checksum high byte first", swapped, false},
        {"checksum off by one", badSum, false},
        {"length 0x80", longLength, false},
        {"L=0", emptyData, true},
        {"L=0 whole 8 bytes", emptyDataWithEnd, true},
        {"empty", Bytes{}, false},
        {"header only", Bytes{0x3A, 0x16, 0x21, 0x00}, false},
        {"one checksum byte missing", Bytes{0x3A, 0x16, 0x21, 0x00, 0x37}, false},
        {"length beyond the bytes", Bytes{0x3A, 0x16, 0x21, 0x05, 0x37, 0x00}, false},
    };
    // A sum whose two bytes are equal reads the same either way round.
    Bytes equalBytes = Response(0x08, {0xFF, 0xE3});  // 0x16 + 0x08 + 2 + 0xFF + 0xE3
    // The case proves something only if both sum bytes really are equal, so that is checked first.
    ASSERT_EQ(FrameSum(equalBytes), 0x0202);
    std::swap(equalBytes[6], equalBytes[7]);
    cases.push_back({"swapped but both sum bytes equal", equalBytes, true});

    // The counter is an int because a std::uint8_t would wrap from 0xFF to 0 and the loop would
    // never end.
    for (int length = 0x80; length <= 0xFF; ++length) {
        // Whatever the checksum bytes hold, a negative length is refused.
        Bytes frame(16, 0x00);
        frame[0] = 0x3A;
        frame[1] = 0x16;
        frame[2] = 0x08;
        frame[3] = static_cast<std::uint8_t>(length);
        // The sum is tried at each position from 4 to 14, so the refusal cannot hang on where a
        // checker would look for it with such a length.
        for (std::size_t at = 4; at + 1 < frame.size(); ++at) {
            const std::uint16_t sum = FrameSum(frame);
            Bytes candidate = frame;
            candidate[at] = static_cast<std::uint8_t>(sum & 0xFF);
            candidate[at + 1] = static_cast<std::uint8_t>(sum >> 8);
            EXPECT_FALSE(CheckFrame(candidate)) << "length " << length << " sum at " << at;
        }
    }

    for (const Case& c : cases) {
        EXPECT_EQ(CheckFrame(c.frame), c.ok) << c.name;
    }
}

TEST(BuildFrame, CutsDataAtTheLargestLength) {
    const Bytes data(200, 0x01);
    const Bytes frame = BuildFrame(0x21, data);
    // 127 is the largest length that does not read as negative. The checksum must cover the cut
    // data, not all 200 bytes, or CheckFrame would fail below.
    ASSERT_EQ(frame.size(), 127 + kFrameOverhead);
    EXPECT_EQ(frame[3], 127);
    EXPECT_TRUE(CheckFrame(frame));

    const Bytes empty = BuildFrame(0x21, Bytes{});
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(empty, (Bytes{0x3A, 0x16, 0x21, 0x00, 0x37, 0x00, 0x0D, 0x0A}));
}

}  // namespace
}  // namespace bms
