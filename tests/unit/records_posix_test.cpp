// The report file's POSIX half: an append the system cuts short, and the lock that orders
// appenders.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>

#include "records/append_only_file.h"
#include "support/report_file_test.h"
#include "support/test_files.h"

using namespace zorvane;
using testing_support::ReadText;

namespace {

// Files of this process may grow to limit bytes, no further, while it lives: a write past it is
// cut short (or fails with EFBIG), as on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t limit) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        signal_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lower = saved_;
        lower.rlim_cur = limit;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, signal_);
    }

  private:
    rlimit saved_{};
    void (*signal_)(int) = SIG_DFL;
};

}  // namespace

class ReportFilePosixTest : public ReportFileTest {};

// An append that does not go in whole is taken out again, and the next one starts clean.
TEST_F(ReportFilePosixTest, AShortAppendIsCutBack) {
    const std::string record = std::string(100, 'r') + "\n";
    const struct {
        const char* name;
        std::string before;
        size_t room;     // bytes the file may still grow by
        uint32_t error;  // 0: the system took part of the record
        std::string next;
    } cases[] = {
        {"part of the record", "old\n", 10, 0, "old\none\n"},
        {"nothing", "old\n", 0, EFBIG, "old\none\n"},
        {"the newline before it only", "old", 1, 0, "old\none\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Report report = OpenHolding(c.name, c.before);
        ASSERT_TRUE(report.file) << report.error;
        uint32_t error = 0;
        {
            const FileSizeLimit limit(c.before.size() + c.room);
            EXPECT_FALSE(report.file->Append(record, error));
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadText(report.path), c.before);
        EXPECT_TRUE(report.file->Append("one\n", error)) << error;
        EXPECT_EQ(ReadText(report.path), c.next);
    }
}

// While another process holds the file's lock, an append waits for it.
TEST_F(ReportFilePosixTest, AnAppendWaitsForTheLock) {
    const std::string path = Write("report.jsonl", {'o', 'l', 'd', '\n'});
    uint32_t error = 0;
    const std::unique_ptr<AppendOnlyFile> file = AppendOnlyFile::Open(path, error);
    ASSERT_TRUE(file) << error;
    const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);  // a lock of its own
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    std::future<bool> append =
        std::async(std::launch::async, [&] { return file->Append("one\n", error); });
    EXPECT_EQ(append.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    EXPECT_EQ(ReadText(path), "old\n");
    close(other);
    EXPECT_TRUE(append.get()) << error;
    EXPECT_EQ(ReadText(path), "old\none\n");
}
