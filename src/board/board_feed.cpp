#include "board/board_feed.h"

#include "text/json_line.h"

namespace zorvane {

namespace {

// How often the feed looks whether it was stopped while its source is quiet.
constexpr std::chrono::milliseconds STOP_CHECK{100};

}  // namespace

BoardFeed::BoardFeed(const BoardSource& source, std::chrono::milliseconds interval)
    : source_(source), interval_(interval) {
    seen_ = Publish();
    thread_ = std::thread([this] { Run(); });
}

BoardFeed::~BoardFeed() {
    Stop();
}

void BoardFeed::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) {
            return;
        }
        quit_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
    // The source's last state, so that the pages show how it ended (the last board's result,
    // that it stopped) and not the state of up to an interval before.
    if (source_.WaitForChange(seen_, std::chrono::milliseconds(0)) != seen_) {
        seen_ = Publish();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool BoardFeed::Stopped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
}

std::shared_ptr<const BoardEdition> BoardFeed::WaitNewer(uint64_t seen,
                                                         std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return stopped_ || latest_->number != seen; });
    return latest_->number == seen ? nullptr : latest_;
}

uint64_t BoardFeed::Publish() {
    const auto [state, version] = source_.StateWithVersion();
    nlohmann::ordered_json records = nlohmann::ordered_json::array();
    for (auto& record : source_.LastRecords(RECORDS_SHOWN)) {
        records.push_back(std::move(record));
    }
    std::string recordsText = JsonLine(records);
    if (recordsNumber_ == 0 || recordsText != lastRecords_) {
        ++recordsNumber_;
        lastRecords_ = std::move(recordsText);
    }

    auto edition = std::make_shared<BoardEdition>();
    // nlohmann's compact text holds no line break (those inside strings are escaped), so each
    // document is one data line.
    edition->stateEvent = "event: state\ndata: " + JsonLine(state) + "\n\n";
    edition->recordsNumber = recordsNumber_;
    edition->recordsEvent = "event: records\ndata: " + lastRecords_ + "\n\n";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        edition->number = latest_ ? latest_->number + 1 : 1;
        latest_ = std::move(edition);
    }
    changed_.notify_all();
    return version;
}

void BoardFeed::Run() {
    for (;;) {
        {
            // Changes within the interval after an edition wait for the next one.
            std::unique_lock<std::mutex> lock(mutex_);
            if (changed_.wait_for(lock, interval_, [&] { return quit_; })) {
                return;
            }
        }
        const uint64_t version = source_.WaitForChange(seen_, STOP_CHECK);
        if (version != seen_) {
            seen_ = Publish();
        } else if (source_.Closed()) {
            // The source has stopped: its last state stands until the board goes.
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return quit_; });
            return;
        }
    }
}

}  // namespace zorvane
