/*
 * Gives the pack tests a parser that fails the running test on bad text, and a fixed start time.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "packsim/PackModel.h"

namespace bms::packsim {

inline PackDescription Describe(const std::string& text) {
    PackDescription d;
    std::string error;
    EXPECT_TRUE(ParsePackDescription(text, d, error)) << error;
    return d;
}

inline constexpr std::int64_t kStart = 1'800'000'000;

}  // namespace bms::packsim
