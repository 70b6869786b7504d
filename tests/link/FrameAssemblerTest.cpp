#include "link/FrameAssembler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "link/Frame.h"

namespace bms {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// What the handler receives for a frame: everything but the CR LF.
Bytes WithoutEnd(const Bytes& frame) {
    return Bytes(frame.begin(), frame.end() - 2);
}

class AssemblerTest : public testing::Test {
protected:
    void Feed(const Bytes& bytes) { assembler.Feed(bytes.data(), bytes.size()); }

    std::vector<Bytes> received;
    FrameAssembler assembler{[this](std::span<const std::uint8_t> frame) {
        received.emplace_back(frame.begin(), frame.end());
    }};
    const Bytes voltage = BuildFrame(0x09, Bytes{0x10, 0x27});
    const Bytes name = BuildFrame(0x21, Bytes{'B', 'M', 'S', 0x0D, 0x0A, '1'});
};

TEST_F(AssemblerTest, FrameSplitAtEveryPositionIsDecodedOnceWhenItsLastByteArrives) {
    // name carries CR LF inside its data, away from the frame's end.
    for (const Bytes* frame : {&voltage, &name}) {
        for (std::size_t cut = 1; cut < frame->size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut at " << cut);
            received.clear();
            Feed(Bytes(frame->begin(), frame->begin() + static_cast<std::ptrdiff_t>(cut)));
            EXPECT_TRUE(received.empty());
            Feed(Bytes(frame->begin() + static_cast<std::ptrdiff_t>(cut), frame->end()));
            ASSERT_EQ(received.size(), 1u);
            EXPECT_EQ(received[0], WithoutEnd(*frame));
        }
    }
}

TEST_F(AssemblerTest, FrameFedByteByByteCompletesOnlyOnTheLastByte) {
    for (std::size_t i = 0; i < voltage.size(); ++i) {
        EXPECT_TRUE(received.empty()) << "before byte " << i;
        assembler.Feed(&voltage[i], 1);
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(voltage));
    Feed(Bytes{0x00, 0x00});
    EXPECT_EQ(received.size(), 1u);
    EXPECT_EQ(assembler.counters().framesAccepted, 1u);
}

TEST_F(AssemblerTest, TwoFramesInOneCallComeInOrder) {
    Feed(Concat({voltage, name}));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], WithoutEnd(voltage));
    EXPECT_EQ(received[1], WithoutEnd(name));
}

TEST_F(AssemblerTest, NoiseAroundFramesIsIgnored) {
    const Bytes noise = {0x00, 0xFF, 0x3A, 0x0D, 0x0A, 0x16, 0x3A, 0x3A};
    Feed(Concat({noise, voltage, noise, name, noise}));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], WithoutEnd(voltage));
    EXPECT_EQ(received[1], WithoutEnd(name));
    EXPECT_EQ(assembler.counters().framesRejected, 0u);
}

TEST_F(AssemblerTest, StartPairInsideDataRestartsTheFrame) {
    // A frame cut off by a new start: only the new frame survives.
    const Bytes cut = {0x3A, 0x16, 0x24, 0x0E, 0x01, 0x02};
    Feed(Concat({cut, voltage}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(voltage));
    EXPECT_EQ(assembler.counters().framesRejected, 0u);
}

TEST_F(AssemblerTest, BadChecksumIsDroppedAndTheNextFrameDecoded) {
    Bytes bad = voltage;
    bad[bad.size() - 4] ^= 0x40;
    Feed(Concat({bad, name}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(name));
    const auto counters = assembler.counters();
    EXPECT_EQ(counters.framesRejected, 1u);
    EXPECT_EQ(counters.framesAccepted, 1u);
    EXPECT_EQ(counters.bytesFed, bad.size() + name.size());
}

TEST_F(AssemblerTest, StrayCrLfAfterAFrameDoesNothing) {
    Feed(Concat({voltage, Bytes{0x0D, 0x0A, 0x0D, 0x0A}, voltage}));
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(assembler.counters().framesRejected, 0u);
}

TEST_F(AssemblerTest, FrameThatNeverEndsDoesNotBlockTheNext) {
    // Its CR LF falls at the wrong count, so it is collected as data and the frame runs on.
    Bytes endless = {0x3A, 0x16, 0x09, 0x02, 0x10, 0x27, 0x58, 0x00, 0x00, 0x0D, 0x0A};
    endless.resize(endless.size() + 300, 0x55);
    Feed(endless);
    EXPECT_TRUE(received.empty());
    Feed(voltage);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(voltage));
}

TEST_F(AssemblerTest, CollectsAtMost2048Bytes) {
    // A frame open for more than the capacity stops growing; a CR LF later never matches its
    // expected count, and the next start still works.
    Bytes flood = {0x3A, 0x16, 0x21, 0x7F};
    flood.resize(5000, 0x41);
    flood.push_back(0x0D);
    flood.push_back(0x0A);
    Feed(flood);
    Feed(name);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(name));
    EXPECT_EQ(assembler.counters().framesRejected, 0u);
}

TEST_F(AssemblerTest, NegativeLengthIsRejectedEvenWithCrLfAtItsCount) {
    // Length 0xFF reads as -1: expected is 5, and the CR LF comes right there.
    Bytes frame = {0x3A, 0x16, 0x08, 0xFF, 0x1D, 0x0D, 0x0A};
    Feed(frame);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(assembler.counters().framesRejected, 1u);
    // Length 0xFA reads as -6, an expected count no frame can reach.
    Feed(Bytes{0x3A, 0x16, 0x08, 0xFA, 0x0D, 0x0A});
    Feed(voltage);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(voltage));
}

TEST_F(AssemblerTest, ResetDropsAPartialFrame) {
    const auto half = static_cast<std::ptrdiff_t>(voltage.size() / 2);
    Feed(Bytes(voltage.begin(), voltage.begin() + half));
    assembler.Reset();
    Feed(Bytes(voltage.begin() + half, voltage.end()));
    EXPECT_TRUE(received.empty());
    Feed(voltage);
    EXPECT_EQ(received.size(), 1u);
}

TEST_F(AssemblerTest, ResetDropsTheHeldStartByte) {
    // Held 3A, then a reset: the following 16 must not open a frame without it.
    Feed(Bytes{0x3A});
    assembler.Reset();
    const Bytes rest(voltage.begin() + 1, voltage.end());
    Feed(rest);
    EXPECT_TRUE(received.empty());
}

TEST_F(AssemblerTest, EmptyDataResponseIsAccepted) {
    const Bytes empty = BuildFrame(0x21, Bytes{});
    ASSERT_EQ(empty.size(), 8u);
    Feed(empty);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], WithoutEnd(empty));
}

TEST(FrameAssemblerHandler, MayFeedTheAssemblerAgain) {
    // The handler runs without the assembler's lock; feeding from it must not deadlock.
    int calls = 0;
    FrameAssembler* self = nullptr;
    FrameAssembler assembler([&](std::span<const std::uint8_t>) {
        ++calls;
        const std::uint8_t noise[] = {0x00, 0x01};
        self->Feed(noise, sizeof noise);
    });
    self = &assembler;
    const Bytes frame = BuildFrame(0x09, Bytes{0x01, 0x02});
    assembler.Feed(frame.data(), frame.size());
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace bms
