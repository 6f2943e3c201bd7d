#include "cli/multi_write.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "cli/exit_codes.h"
#include "cli/child_process.h"
#include "cli/utf8_path.h"
#include "framework/file.h"
#include "image/image.h"

namespace zorvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct PortRun {
    std::string port;
    std::unique_ptr<ChildProcess> child;
    std::string partial;   // output not yet ended by a newline
    std::string progress;  // the latest progress line
    std::string status;    // the latest status text
    uint32_t acknowledged = 0;
    int exitCode = -1;
    double seconds = 0;
    bool done = false;
};

bool IsStatusText(const std::string& line) {
    static const char* texts[] = {"Invalid flash file", "Cannot open COM port",
                                  "Writing...",         "Updating firmware",
                                  "Writing...Error",    "Updating firmware...Error",
                                  "Writing...Done",     "Updating firmware...Done"};
    return std::find(std::begin(texts), std::end(texts), line) != std::end(texts);
}

// The image read once and given to each port as a private copy: every port gets the same bytes
// even when the file changes meanwhile, and the writers, each of which opens its image unshared,
// never turn one another away.
class ImageCopies {
  public:
    ~ImageCopies() {
        if (!folder_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(folder_, ec);
        }
    }

    // Fills paths with one copy per port; otherwise says why on stderr and gives the exit code.
    int Make(const std::string& image, size_t count, std::vector<std::string>& paths) {
        try {
            // Loaded as a single write loads it, with the same file errors. Each writer then
            // loads its copy of the whole buffer into the very same bytes.
            LoadImageFile(image);
        } catch (const CFileException& e) {
            std::fprintf(stderr, "%s\n", e.GetErrorMessage().c_str());
            return EXIT_FILE_ERROR;
        }
        if (!MakeFolder()) {
            std::fprintf(stderr, "Cannot make a temporary folder for the image's copies.\n");
            return EXIT_FILE_ERROR;
        }
        const std::filesystem::path name = Utf8Path(image).filename();
        for (size_t i = 0; i < count; ++i) {
            const std::filesystem::path copy = folder_ / std::to_string(i + 1) / name;
            std::error_code ec;
            std::filesystem::create_directory(copy.parent_path(), ec);
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(ImageBuffer),
                      static_cast<std::streamsize>(IMAGE_BUFFER_SIZE));
            out.close();
            if (ec || !out.good()) {
                std::fprintf(stderr, "Cannot write a copy of the image to %s.\n",
                             PathUtf8(copy).c_str());
                return EXIT_FILE_ERROR;
            }
            paths.push_back(PathUtf8(copy));
        }
        return EXIT_OK;
    }

  private:
    // A new folder under the system's temporary folder, readable by this user only.
    bool MakeFolder() {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        if (ec) {
            return false;
        }
        std::random_device random;
        for (int attempt = 0; attempt < 16; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, "zorvane-%08x%08x", random(), random());
            const std::filesystem::path folder = temp / name;
            if (std::filesystem::create_directory(folder, ec)) {
                folder_ = folder;
                std::filesystem::permissions(folder_, std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::replace, ec);
                return !ec;
            }
        }
        return false;
    }

    std::filesystem::path folder_;
};

class Runner {
  public:
    explicit Runner(const MultiWriteOptions& options) : options_(options) {}

    int Run() {
        ImageCopies copies;
        std::vector<std::string> images;
        if (const int code = copies.Make(options_.image, options_.ports.size(), images)) {
            return code;
        }
        start_ = Clock::now();
        runs_.resize(options_.ports.size());
        for (size_t i = 0; i < runs_.size(); ++i) {
            PortRun& run = runs_[i];
            run.port = options_.ports[i];
            std::vector<std::string> args = {"write", "--port", run.port};
            if (!options_.trace.empty()) {
                args.insert(args.end(), {"--trace", PortTracePath(options_.trace, run.port)});
            }
            args.push_back(images[i]);
            run.child = ChildProcess::Start(args);
            if (!run.child) {
                run.status = "cannot start a writer process";
                run.exitCode = EXIT_USAGE;
                run.done = true;
            }
        }
        std::vector<std::thread> readers;
        for (PortRun& run : runs_) {
            if (run.child) {
                readers.emplace_back([this, &run] { Follow(run); });
            }
        }
        if (options_.terminal && !options_.quiet) {
            Redraw(false);
            while (!AllDone()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                Redraw(true);
            }
        }
        for (std::thread& t : readers) {
            t.join();
        }
        if (options_.terminal && !options_.quiet) {
            Redraw(true);
        }
        PrintSummary();
        int worst = EXIT_OK;
        for (const PortRun& run : runs_) {
            worst = std::max(worst, run.exitCode);
        }
        return worst;
    }

  private:
    // Reads one child's output to its end; each port has its own thread, so none waits on another.
    void Follow(PortRun& run) {
        std::string chunk;
        while (run.child->Read(chunk)) {
            std::lock_guard<std::mutex> lock(mutex_);
            run.partial += chunk;
            size_t newline;
            while ((newline = run.partial.find('\n')) != std::string::npos) {
                std::string line = run.partial.substr(0, newline);
                run.partial.erase(0, newline + 1);
                if (!line.empty() && line.back() == '\r') {
                    line.pop_back();
                }
                OnLine(run, line);
            }
        }
        const int code = run.child->Wait();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!run.partial.empty()) {
            OnLine(run, run.partial);
        }
        run.exitCode = code;
        run.seconds = std::chrono::duration<double>(Clock::now() - start_).count();
        run.done = true;
    }

    void OnLine(PortRun& run, const std::string& line) {
        unsigned done = 0, total = 0;
        const bool progress = std::sscanf(line.c_str(), "block %u/%u", &done, &total) == 2;
        const bool status = IsStatusText(line);
        if (progress) {
            run.acknowledged = done;
            run.progress = line;
        } else if (status) {
            run.status = line;
        }
        if (options_.terminal) {
            // The drawing shows progress and status; anything else is kept for the end.
            if (!progress && !status) {
                messages_.push_back("[" + run.port + "] " + line);
            }
            return;
        }
        if (progress && options_.quiet) {
            return;
        }
        std::printf("[%s] %s\n", run.port.c_str(), line.c_str());
        std::fflush(stdout);
    }

    bool AllDone() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::all_of(runs_.begin(), runs_.end(), [](const PortRun& r) { return r.done; });
    }

    // One line per port, drawn over the previous drawing.
    void Redraw(bool over) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (over) {
            std::fprintf(stderr, "\x1b[%zuA", runs_.size());
        }
        for (const PortRun& run : runs_) {
            std::fprintf(stderr, "\r%-14s %-26s %s\x1b[K\n", run.port.c_str(), run.status.c_str(),
                         run.progress.c_str());
        }
        std::fflush(stderr);
    }

    void PrintSummary() {
        for (const std::string& m : messages_) {
            std::fprintf(stderr, "%s\n", m.c_str());
        }
        size_t width = 4;
        for (const PortRun& run : runs_) {
            width = std::max(width, run.port.size());
        }
        const int w = static_cast<int>(width);
        std::printf("%-*s  %-26s %8s  %s\n", w, "PORT", "STATUS", "SECONDS", "BLOCKS");
        for (const PortRun& run : runs_) {
            std::printf("%-*s  %-26s %8.2f  %u\n", w, run.port.c_str(),
                        run.status.empty() ? "-" : run.status.c_str(), run.seconds,
                        run.acknowledged);
        }
        std::fflush(stdout);
    }

    const MultiWriteOptions& options_;
    std::vector<PortRun> runs_;
    std::vector<std::string> messages_;
    std::mutex mutex_;
    Clock::time_point start_;
};

}  // namespace

std::string PortTracePath(const std::string& trace, const std::string& port) {
    std::string suffix = port;
    for (char& c : suffix) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return trace + "." + suffix;
}

int RunMultiWrite(const MultiWriteOptions& options) {
    return Runner(options).Run();
}

}  // namespace zorvane::cli
