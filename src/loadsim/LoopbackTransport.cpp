/*
 * Runs each command inside Send and queues its answer, so Receive returns answers in order and
 * fails without waiting when none is queued.
 */
#include "loadsim/LoopbackTransport.h"

namespace bms::loadsim {

scpi::Status LoopbackTransport::Send(const std::string& line, int /*timeoutMs*/) {
    if (std::optional<std::string> answer = load_.Handle(line)) {
        answers_.push_back(*answer);
    }
    return scpi::Status::Ok();
}

scpi::Result<std::string> LoopbackTransport::Receive(int /*timeoutMs*/) {
    if (answers_.empty()) {
        return scpi::Result<std::string>::Fail(Name() + ": no answer");
    }
    std::string answer = answers_.front();
    answers_.pop_front();
    return answer;
}

}  // namespace bms::loadsim
