/*
 * Numbers the window's controls and maps each decoded pack field to the control that displays it.
 * The same numbers stand as literals in the template table of DialogLayout.cpp, so the two have to
 * be changed together.
 */
#pragma once

// The main window's control numbers that its code and its decoding refer to.

#include "data/BatteryDisplay.h"

namespace bms::ctl {

inline constexpr int kPackVoltage = 1023;
inline constexpr int kCurrent = 1024;
inline constexpr int kCycleCount = 1025;
inline constexpr int kFullChargeCapacity = 1026;
inline constexpr int kCapacityLeft = 1027;
inline constexpr int kStateOfCharge = 1028;
inline constexpr int kStateOfHealth = 1029;
inline constexpr int kMaxChargeInterval = 1030;
inline constexpr int kTemperature = 1031;
inline constexpr int kSerialNumberText = 1032;
inline constexpr int kDeviceName = 1035;
inline constexpr int kDateRecordButton = 1050;

// Where the window shows a value that decoding gives it.
constexpr int ControlOf(PackField field) {
    // Without a default case, a compiler that checks enum switches can warn when PackField gains a
    // field that has no control here.
    switch (field) {
        case PackField::PackVoltage:
            return kPackVoltage;
        case PackField::Current:
            return kCurrent;
        case PackField::CycleCount:
            return kCycleCount;
        case PackField::FullChargeCapacity:
            return kFullChargeCapacity;
        case PackField::CapacityLeft:
            return kCapacityLeft;
        case PackField::StateOfCharge:
            return kStateOfCharge;
        case PackField::StateOfHealth:
            return kStateOfHealth;
        case PackField::MaxChargeInterval:
            return kMaxChargeInterval;
        case PackField::Temperature:
            return kTemperature;
        case PackField::SerialNumber:
            return kSerialNumberText;
        case PackField::DeviceName:
            return kDeviceName;
    }
    // Reached only by a value outside the cases above. The template uses 0 for rows without a
    // number.
    return 0;
}

}  // namespace bms::ctl
