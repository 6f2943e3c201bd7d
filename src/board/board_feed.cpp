#include "board/board_feed.h"

#include <tuple>

#include "text/json_line.h"

namespace zorvane {

namespace {

// How often the feed looks whether it was stopped while its source is quiet.
constexpr std::chrono::milliseconds STOP_CHECK{100};

// The head's text up to its closing brace, to which the parts' list is added.
std::string OpenHead(const std::string& head) {
    return head.size() > 2 ? head.substr(0, head.size() - 1) + "," : "{";
}

std::string WholeState(const BoardParts& parts) {
    std::string text = OpenHead(parts.head) + JsonLine(parts.listName) + ":[";
    for (size_t i = 0; i < parts.parts.size(); ++i) {
        text += (i > 0 ? "," : "") + *parts.parts[i].json;
    }
    return text + "]}";
}

}  // namespace

std::string ChangesEvent(const BoardParts& parts, const std::string& lastHead, SentParts& sent) {
    std::string changed, gone;
    // Both in key order: one walk finds the new, the changed and the gone.
    auto old = sent.begin();
    for (const BoardPart& part : parts.parts) {
        while (old != sent.end() && old->first < part.key) {
            gone += (gone.empty() ? "" : ",") + JsonLine(old->first);
            old = sent.erase(old);
        }
        if (old != sent.end() && old->first == part.key) {
            if (old->second != part.version) {
                changed += (changed.empty() ? "" : ",") + *part.json;
                old->second = part.version;
            }
            ++old;
        } else {
            changed += (changed.empty() ? "" : ",") + *part.json;
            old = std::next(sent.emplace_hint(old, part.key, part.version));
        }
    }
    while (old != sent.end()) {
        gone += (gone.empty() ? "" : ",") + JsonLine(old->first);
        old = sent.erase(old);
    }
    if (changed.empty() && gone.empty() && parts.head == lastHead) {
        return {};
    }
    return "event: changes\ndata: " + OpenHead(parts.head) + JsonLine(parts.listName) + ":[" +
           changed + "],\"gone\":[" + gone + "]}\n\n";
}

void AllSent(const BoardParts& parts, SentParts& sent) {
    sent.clear();
    for (const BoardPart& part : parts.parts) {
        sent.emplace_hint(sent.end(), part.key, part.version);
    }
}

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
    std::optional<BoardParts> parts = source_.PartsWithVersion();
    OrderedJson state;
    uint64_t version = 0;
    if (parts) {
        version = parts->version;
    } else {
        std::tie(state, version) = source_.StateWithVersion();
    }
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
    edition->stateEvent =
        "event: state\ndata: " + (parts ? WholeState(*parts) : JsonLine(state)) + "\n\n";
    if (parts) {
        edition->parts = std::make_shared<const BoardParts>(std::move(*parts));
    }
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
