// bms-cli's command line from any words (the input split at zero bytes): the reader never
// crashes and either takes the words or says why not; the same words always read the same.

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "cli/CliOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace bms;
    std::vector<std::string> args;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0) {
            args.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(bytes[i]);
        }
    }
    if (!word.empty()) {
        args.push_back(word);
    }
    cli::CliOptions options;
    std::string error;
    const bool taken = cli::ParseArguments(args, options, error);
    if (!taken) {
        FUZZ_CHECK(!error.empty());
    }
    cli::CliOptions again;
    std::string errorAgain;
    FUZZ_CHECK(cli::ParseArguments(args, again, errorAgain) == taken);
    FUZZ_CHECK(errorAgain == error);
    return 0;
}
