#pragma once

// bms-cli mqtt: what a watch left at the broker and in its outbox, put right by hand.
//   mqtt forget SERIAL   empties the retained topics of a pack that is gone
//   mqtt retry-refused   puts the readings the broker refused for good back in the outbox

#include "cli/CliOptions.h"

namespace bms::cli {

int RunMqtt(const CliOptions& options);

}  // namespace bms::cli
