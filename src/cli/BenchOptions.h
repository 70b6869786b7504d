#pragma once

// The options of bench-test, and simulate's simulated load.

#include "cli/ArgumentReader.h"
#include "cli/CliOptions.h"

namespace bms::cli {

Parsed BenchTestOption(ArgumentReader& in, const std::string& arg, CliOptions& options);
bool CheckBenchTest(const CliOptions& options, std::string& error);
// simulate's --load URL and --load-dialect NAME.
Parsed SimulatedLoadOption(ArgumentReader& in, const std::string& arg, CliOptions& options);

}  // namespace bms::cli
