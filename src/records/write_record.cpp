#include "records/write_record.h"

#include <cstdio>

#include "records/json.h"

namespace zorvane {

namespace {

class Object {
  public:
    Object& String(const char* key, std::string_view value) {
        Key(key);
        AppendJsonString(text_, value);
        return *this;
    }
    Object& StringOrNull(const char* key, const std::optional<std::string>& value) {
        return value ? String(key, *value) : Null(key);
    }
    Object& Number(const char* key, int64_t value) {
        Key(key);
        text_ += std::to_string(value);
        return *this;
    }
    // Milliseconds are all a wall time needs; '.' whatever the locale, since none is set.
    Object& Seconds(const char* key, double value) {
        Key(key);
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
        text_ += text;
        return *this;
    }
    Object& Null(const char* key) {
        Key(key);
        text_ += "null";
        return *this;
    }
    std::string Close() { return text_ + "}"; }

  private:
    void Key(const char* key) {
        text_ += text_.empty() ? '{' : ',';
        AppendJsonString(text_, key);
        text_ += ':';
    }
    std::string text_;
};

}  // namespace

std::string UtcTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> clock{ms - day};
    char text[32];
    std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
        static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return text;
}

std::string FormatRecord(const WriteRecord& record) {
    const std::optional<ImagePlan>& plan = record.plan;
    Object object;
    object.String("time", UtcTimestamp(record.time))
        .String("host", record.host)
        .String("port", record.port)
        .String("image", record.image)
        .StringOrNull("sha256", record.sha256);
    if (plan) {
        object.String("kind", ImageKindName(plan->kind))
            .Number("bytes", plan->byteCount)
            .Number("blocks", plan->blockCount);
    } else {
        object.Null("kind").Null("bytes").Null("blocks");
    }
    return object.Number("acknowledged", record.acknowledged)
        .String("status", record.status)
        .Number("exit", record.exitCode)
        .Seconds("seconds", record.seconds)
        .Close();
}

}  // namespace zorvane
