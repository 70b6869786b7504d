#include "watch/Watch.h"

#include <utility>

namespace bms::watch {

Watch::Watch(const WatchSettings& settings, const Clock& clock, history::RecorderSettings recording,
             MessageSink say)
    : say_(std::move(say)),
      ports_(settings.ports),
      recorder_(
          std::move(recording), clock,
          [this](std::vector<history::Reading>&& readings) {
              for (history::Reading& reading : readings) {
                  WatchEvent event;
                  event.kind = WatchEvent::Kind::Handed;
                  event.reading = std::move(reading);
                  queue_.Push(std::move(event));
              }
          },
          say_) {
    for (std::size_t i = 0; i < settings.ports.size(); ++i) {
        watchers_.push_back(std::make_unique<PortWatcher>(i, settings.ports[i], settings.port,
                                                          clock, settings.lister, queue_, stop_));
    }
}

Watch::~Watch() {
    Stop();
    for (auto& watcher : watchers_) {
        watcher->Join();
    }
}

void Watch::AddSink(ReadingSink sink) {
    sinks_.push_back(std::move(sink));
}

void Watch::AddArrivalSink(ArrivalSink sink) {
    arrivalSinks_.push_back(std::move(sink));
}

void Watch::AddPortLostSink(PortLostSink sink) {
    lostSinks_.push_back(std::move(sink));
}

void Watch::Stop() {
    // The flag first: a port that opens after this sees it before its cycle starts.
    stop_.Set();
    for (auto& watcher : watchers_) {
        watcher->Abandon();
    }
    queue_.Wake();
}

bool Watch::Handle(WatchEvent& event, std::size_t& finished) {
    switch (event.kind) {
        case WatchEvent::Kind::Finished:
            ++finished;
            return true;
        case WatchEvent::Kind::Message:
            // Without a text it only hands the port's loss on: a port says each trouble once.
            if (!event.text.empty()) {
                say_(event.text);
            }
            if (event.lost && event.port < ports_.size()) {
                for (const PortLostSink& sink : lostSinks_) {
                    sink(ports_[event.port]);
                }
            }
            return true;
        case WatchEvent::Kind::Reading:
            for (const ArrivalSink& sink : arrivalSinks_) {
                sink(event.reading);
            }
            // Handed on when it comes back from the recorder, committed.
            recorder_.Submit(std::move(event.reading));
            return true;
        case WatchEvent::Kind::Handed:
            break;
    }
    for (const ReadingSink& sink : sinks_) {
        if (!sink(event.reading)) {
            return false;
        }
    }
    return true;
}

bool Watch::Run() {
    for (auto& watcher : watchers_) {
        watcher->Start();
    }
    bool ok = true;
    std::size_t finished = 0;
    while (ok && finished < watchers_.size()) {
        std::optional<WatchEvent> event = queue_.Pop();
        if (!event) {
            break;  // stopped
        }
        ok = Handle(*event, finished);
    }
    Stop();
    for (auto& watcher : watchers_) {
        watcher->Join();
    }
    // What was read before the stop is still recorded and handed on.
    const auto drain = [&] {
        while (ok) {
            std::optional<WatchEvent> event = queue_.TryPop();
            if (!event) {
                break;
            }
            ok = Handle(*event, finished);
        }
    };
    drain();
    recorder_.Stop();
    drain();
    return ok;
}

}  // namespace bms::watch
