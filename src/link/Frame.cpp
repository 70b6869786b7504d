/*
 * Builds frames and checks them by their sum. BuildRequest looks up the data bytes of a request
 * and hands them to BuildFrame, which appends what FrameSum gives; CheckFrame computes the same
 * sum again and compares it with the stored bytes. No state is kept, and input that does not fit
 * shows as an empty vector, 0 or false.
 */
#include "link/Frame.h"

#include <algorithm>

namespace bms {

namespace {

// The length byte is a signed 8-bit number on the wire; 0x80 and above read as negative.
int SignedLength(std::uint8_t lengthByte) {
    // 0x7F stays 127, 0x80 becomes -128 and 0xFF becomes -1.
    return lengthByte < 0x80 ? lengthByte : static_cast<int>(lengthByte) - 256;
}

// The data byte(s) of a request, or nothing when code and index are not in the request set.
std::vector<std::uint8_t> RequestData(std::uint8_t code, int index) {
    switch (code) {
        case cmd::kChargeInterval:
            if (index >= 0 && index <= 5) {
                return {static_cast<std::uint8_t>(index)};
            }
            return {};
        case cmd::kUseDate:
            // Index 1..5 asks for the first five uses (page 01), 6..10 for the last five (03).
            if (index >= 1 && index <= 5) {
                return {0x01, static_cast<std::uint8_t>(index - 1)};
            }
            if (index >= 6 && index <= 10) {
                // The second byte counts from 0 within the page: index 7 gives 03 01.
                return {0x03, static_cast<std::uint8_t>(index - 6)};
            }
            return {};
        default:
            break;
    }
    // The remaining codes exist with index 0 only.
    if (index != 0) {
        return {};
    }
    switch (code) {
        case cmd::kTemperature:
        case cmd::kVoltage:
        case cmd::kCurrent:
        case cmd::kStateOfHealth:
            return {0x0B};
        case cmd::kStateOfCharge:
        case cmd::kRemainingCapacity:
        case cmd::kFullChargeCapacity:
        case cmd::kCycleCount:
        case cmd::kDeviceName:
        case cmd::kBatteryCode:
        case cmd::kProtectionStatus:
        case cmd::kCellVoltages1To7:
        case cmd::kCellVoltages8To10:
            return {0x01};
        case cmd::kBoardDate:
            return {0x03};
        case cmd::kStatusFlags:
            return {0x75};
        case cmd::kSerialNumber:
            return {0x00};
        default:
            return {};
    }
}

}  // namespace

std::vector<std::uint8_t> BuildRequest(std::uint8_t code, int index) {
    const std::vector<std::uint8_t> data = RequestData(code, index);
    // Empty data is the sign for an unsupported request, so each supported one needs at least one
    // data byte.
    if (data.empty()) {
        return {};
    }
    return BuildFrame(code, data);
}

std::uint16_t FrameSum(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) {
        return 0;
    }
    const int length = SignedLength(frame[3]);
    // The sum ends at offset 3 + L, so 4 + L bytes are enough. A negative length ends it at offset
    // 2 or earlier, which the four bytes required above cover.
    if (length >= 0 && frame.size() < 4 + static_cast<std::size_t>(length)) {
        return 0;
    }
    // A negative length shortens the summed range below the header, as the plain loop does.
    const int last = 3 + length;
    unsigned sum = 0;
    for (int i = 1; i <= last; ++i) {
        sum += frame[static_cast<std::size_t>(i)];
    }
    return static_cast<std::uint16_t>(sum & 0xFFFFu);
}

bool CheckFrame(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4 || frame[0] != kFrameStart || frame[1] != kFrameMarker) {
        return false;
    }
    const int length = SignedLength(frame[3]);
    if (length < 0) {
        return false;
    }
    // The checksum follows the data: for L = 1 it is at offsets 5 and 6, low byte first, so the
    // frame needs 7 bytes.
    const std::size_t at = 4 + static_cast<std::size_t>(length);
    if (frame.size() < at + 2) {
        return false;
    }
    const auto stored = static_cast<std::uint16_t>(frame[at] | (frame[at + 1] << 8));
    return stored == FrameSum(frame);
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t code, std::span<const std::uint8_t> data) {
    // A longer length would not fit the signed length byte: 128 would read as -128 and CheckFrame
    // would refuse the frame.
    const std::size_t length = std::min<std::size_t>(data.size(), kMaxDataLength);
    std::vector<std::uint8_t> frame;
    frame.reserve(length + kFrameOverhead);
    frame.push_back(kFrameStart);
    frame.push_back(kFrameMarker);
    frame.push_back(code);
    frame.push_back(static_cast<std::uint8_t>(length));
    frame.insert(frame.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(length));
    // Needs the length byte and data in place. A temperature request sums to 0x16 + 0x08 + 0x01 +
    // 0x0B = 0x2A, sent as 2A 00.
    const std::uint16_t sum = FrameSum(frame);
    frame.push_back(static_cast<std::uint8_t>(sum & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(sum >> 8));
    frame.push_back(kFrameCr);
    frame.push_back(kFrameLf);
    return frame;
}

}  // namespace bms
