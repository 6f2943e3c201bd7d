#pragma once
// The file production records are appended to. The file is opened for each record and closed
// after it, so a file that a site's job moved away or deleted (log rotation, an ingest job) is left
// as it is and the next record starts a new one at the path. A record goes in whole or not at all:
// an advisory lock held for the append makes looking at the file's end, appending and cutting a
// short append back one step among our processes, so records of several processes sharing the
// file never interleave and a cut never takes another's line. One file per platform.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace zorvane {

// Whether each appended line goes to stable storage before Append returns: a record must; a
// note whose loss costs only work done again (a record sent twice) need not pay a sync a line.
enum class AppendSync { EachLine, None };

class AppendOnlyFile {
  public:
    virtual ~AppendOnlyFile() = default;

    // Checks that the file (UTF-8 path) can be opened for appending, creating it when missing,
    // and closes it again. Null when it cannot, with the system's error code.
    static std::unique_ptr<AppendOnlyFile> Open(const std::string& path, uint32_t& systemError,
                                                AppendSync sync = AppendSync::EachLine);

    // Appends text, one line ending in '\n', to the file that is at the path now (created when
    // missing), on a line of its own: after a newline when the file ends in part of a line (a
    // line torn by a power cut never joins the next record). True when it all went in and, with
    // AppendSync::EachLine, is on stable storage (see durable_file.h). Otherwise false, with the
    // file cut back to its length before the append, and the system's error code: 0 when the system
    // took only part of the text, the code for a lock violation when another process held the lock
    // for more than 10 s, the cut-back's own when the cut-back failed (the part stays). Nothing is
    // ever retried.
    virtual bool Append(std::string_view text, uint32_t& systemError) = 0;
};

}  // namespace zorvane
