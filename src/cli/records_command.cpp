// zorvane-cli records: what the production records say of a unit, an image, a bay or a shift.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "archive/records_database.h"
#include "records/record_query.h"
#include "records/records_source.h"
#include "text/console.h"
#include "text/shown_text.h"
#include "text/system_error.h"
#include "writer/exit_codes.h"

namespace zorvane::cli {

namespace {

// The most that is asked for in one read, 1 MiB. Reads end where they end, so a record's line may
// be split between two of them and the scanner gets it in pieces.
constexpr size_t READ_BYTES = 1 << 20;

// What the command line filled in. The parser writes into these fields through references taken
// when the options are added, so the object has to stay at one address until the command has run.
// The Option pointers tell an option given with an empty value from one not given at all, which
// the strings alone cannot.
struct Options {
    std::vector<std::string> files;
    std::string db, station, by;
    std::string unit, sha256, bay, since, until, release, value;
    CLI::Option* stationOption = nullptr;
    CLI::Option* unitOption = nullptr;
    CLI::Option* releaseOption = nullptr;
    CLI::Option* valueOption = nullptr;
    CLI::Option* sha256Option = nullptr;
    CLI::Option* bayOption = nullptr;
    CLI::Option* sinceOption = nullptr;
    CLI::Option* untilOption = nullptr;
    bool failed = false;
    bool json = false;
    bool summary = false;
};

std::string DisplayName(const std::string& file) {
    return file == "-" ? "(standard input)" : file;
}

// Characters as a terminal shows them: UTF-8 continuation bytes take no column.
size_t Columns(const std::string& text) {
    // For example, "Zé" is the bytes 5A C3 A9; A9 masked with C0 gives 80 and is not counted, so
    // the text takes 2 columns. A double-width character still counts as one.
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A label or name as a table shows it: a line end or a terminal's escape that a JSON string can
// hold would break the table or drive the terminal.
std::string Cell(const std::string& text) {
    return ShownText(text);
}

// Rows of cells printed with each column as wide as its widest cell, two spaces apart; the
// columns flagged as numbers are aligned to the right.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
    // The flags set the number of columns: a row with more cells than there are flags would write
    // past the end of widths. A heading, its rows and the flags therefore have to change together.
    std::vector<size_t> widths(right.size(), 0);
    for (const auto& row : rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], Columns(row[i]));
        }
    }
    std::string line;
    for (const auto& row : rows) {
        line.clear();
        for (size_t i = 0; i < row.size(); ++i) {
            // In a column 7 wide the cell "12" gets 5 blanks, in front of it if the column is
            // flagged as numbers and behind it otherwise.
            const std::string pad(widths[i] - Columns(row[i]), ' ');
            const bool last = i + 1 == row.size();
            // A last cell aligned to the left gets no padding, so the line does not end in blanks.
            line += right[i] ? pad + row[i] : last ? row[i] : row[i] + pad;
            if (!last) {
                line += "  ";
            }
        }
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

// snprintf keeps to the buffer: a result longer than 63 characters would come out cut.
std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// First-pass units as a percentage of all units: 47 of 50 give 94.0%. The factor 100.0 makes the
// division one of floating-point numbers, and a row without units shows a dash, since there is
// nothing to divide by.
std::string Yield(const YieldRow& row) {
    return row.units == 0 ? "-" : Fixed(100.0 * row.firstPass / row.units, 1) + "%";
}

// Builds one row of a yield table: the first cell, the second if it is not empty, five counts and
// the yield. That makes 8 cells with a second one and 7 without, to match the headings in
// PrintSummary. An empty second cell would shift the counts one column to the left, which is why
// an image without a name is passed as a dash.
std::vector<std::string> SummaryCells(std::string first, std::string second, const YieldRow& row) {
    std::vector<std::string> cells = {std::move(first)};
    if (!second.empty()) {
        cells.push_back(std::move(second));
    }
    for (size_t n : {row.written, row.passed, row.failed, row.units, row.firstPass}) {
        cells.push_back(std::to_string(n));
    }
    cells.push_back(Yield(row));
    return cells;
}

// Receives the matching records and shows them in one of three ways. With --json a line goes out
// at once; with --summary a record is only counted; otherwise it becomes a row that is held back,
// because the column widths are not known before the last record. StartFile comes before a file's
// records, since Skipped names the file, and Finish comes once after the last of them. In table
// mode memory grows with the number of matches.
class Output final : public RecordVisitor {
  public:
    explicit Output(const Options& options) : options_(options) {
        if (options_.json) {
            SetBinaryOutput(stdout);  // each line exactly as in the file, on Windows too
        } else if (!options_.summary) {
            // The headings are an ordinary first row, so their widths count like those of the
            // cells.
            rows_.push_back({"TIME", "BAY", "UNIT", "IMAGE", "RESULT", "SECONDS"});
        }
    }

    void StartFile(const std::string& file) { file_ = DisplayName(file); }

    void Matched(const RecordView& record) override {
        if (options_.json) {
            // Written by its length, not as a C string, so a zero byte inside the line would not
            // cut it short; the line end is added separately.
            std::fwrite(record.line.data(), 1, record.line.size(), stdout);
            std::fputc('\n', stdout);
        } else if (options_.summary) {
            summary_.Add(record);
        } else {
            // A record without a unit shows a dash, which a unit with an empty label does not get.
            // The six cells stand in the order of the headings set in the constructor.
            rows_.push_back({Cell(record.timeText), Cell(record.Bay()),
                             record.hasUnit ? Cell(record.unit) : "-", Cell(record.image),
                             record.Passed()
                                 ? "passed"
                                 : "failed (exit " + std::to_string(record.exitCode) + ")",
                             Fixed(record.seconds, 3)});
        }
    }

    // Goes to stderr, so that stdout carries nothing but the records, also when it is piped into
    // another program.
    void Skipped(size_t lineNumber, const char* why) override {
        std::fprintf(stderr, "%s:%zu: skipped, %s\n", file_.c_str(), lineNumber, why);
    }

    // The end of the records; summary: the archive's, counted by the database, else the one
    // counted here from the records read.
    void Finish(const ArchiveSummary* summary = nullptr) {
        if (options_.summary) {
            if (summary != nullptr) {
                PrintSummary(*summary);
            } else {
                // The counts made here have no stations, hence the empty list. Nothing is lost by
                // it: --by needs --db, and with --db the summary comes from the database.
                PrintSummary({summary_.Images(), summary_.Bays(), {}, summary_.All()});
            }
        } else if (!options_.json) {
            PrintTable(rows_, {false, false, false, false, false, true});
        }
        std::fflush(stdout);
    }

  private:
    // Prints the tables for images and bays, and the one for stations when --by was given, with an
    // empty line between them. It serves both sources of a summary, so files and archive give the
    // same layout.
    void PrintSummary(const ArchiveSummary& summary) {
        std::vector<std::vector<std::string>> images = {{"IMAGE (SHA-256)", "NAME", "WRITTEN",
                                                         "PASSED", "FAILED", "UNITS", "FIRST-PASS",
                                                         "YIELD"}};
        for (const YieldRow& row : summary.images) {
            // Records can lack the image's hash; their row has an empty key and is labelled in
            // words, not left blank.
            images.push_back(SummaryCells(row.key.empty() ? "(not read)" : Cell(row.key),
                                          row.name.empty() ? "-" : Cell(row.name), row));
        }
        PrintTable(images, {false, false, true, true, true, true, true, true});
        std::fputc('\n', stdout);
        std::vector<std::vector<std::string>> bays = {
            {"BAY", "WRITTEN", "PASSED", "FAILED", "UNITS", "FIRST-PASS", "YIELD"}};
        for (const YieldRow& row : summary.bays) {
            bays.push_back(SummaryCells(Cell(row.key), "", row));
        }
        // The closing row has its own counts in summary.all; it is not added up from the rows
        // above.
        bays.push_back(SummaryCells("all", "", summary.all));
        PrintTable(bays, {false, true, true, true, true, true, true});
        // The parser accepts no other value than "station", so it is enough to know that something
        // was given.
        if (!options_.by.empty()) {
            std::fputc('\n', stdout);
            std::vector<std::vector<std::string>> stations = {
                {"STATION", "WRITTEN", "PASSED", "FAILED", "UNITS", "FIRST-PASS", "YIELD"}};
            for (const YieldRow& row : summary.stations) {
                stations.push_back(SummaryCells(Cell(row.key), "", row));
            }
            PrintTable(stations, {false, true, true, true, true, true, true});
        }
    }

    // A reference, so the options have to outlive this object.
    const Options& options_;
    std::string file_;
    std::vector<std::vector<std::string>> rows_;
    RecordSummary summary_;
};

// The archive's records, printed as a file's are.
int RunRecordsFromDatabase(const Options& options, RecordFilter filter) {
    // A connection string that does not pass is a mistake in the command line and ends with
    // EXIT_USAGE; a query that fails later ends with EXIT_FILE_ERROR.
    if (std::string error; !CheckRecordsDatabase(options.db, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return EXIT_USAGE;
    }
    RecordsDatabaseQuery query;
    query.conninfo = options.db;
    query.filter.records = std::move(filter);
    // The station is set here and not in RunRecords because it belongs to the archive's filter,
    // around the record filter that files use too.
    if (options.stationOption->count() > 0) {
        query.filter.station = options.station;
    }
    query.summary = options.summary;
    query.byStation = !options.by.empty();
    Output output(options);
    output.StartFile("(archive)");
    ArchiveSummary summary;
    std::string error;
    if (!QueryRecordsDatabase(query, output, summary, error)) {
        // Lines printed so far with --json are pushed out before the message, so the two keep
        // their order on a shared terminal. A table or summary does not appear at all, since
        // Finish is not reached.
        std::fflush(stdout);
        std::fprintf(stderr, "Cannot read the archive: %s.\n", error.c_str());
        return EXIT_FILE_ERROR;
    }
    output.Finish(&summary);
    return EXIT_OK;
}

// Turns the options into a filter and runs it over the archive or over the files. An option sets
// its part of the filter if it was given, even with an empty value, so --bay "" is not the same as
// leaving --bay out. The result is the exit code: EXIT_USAGE for a wrong command line,
// EXIT_FILE_ERROR for a source that cannot be opened or read. Finding no match is not an error.
int RunRecords(const Options& options) {
    if (options.files.empty() && options.db.empty()) {
        std::fprintf(stderr,
                     "records: give the records files, or --db and the archive's "
                     "connection string.\n");
        return EXIT_USAGE;
    }
    RecordFilter filter;
    if (options.unitOption->count() > 0) {
        filter.unit = options.unit;
    }
    if (options.sha256Option->count() > 0) {
        filter.sha256 = options.sha256;
    }
    if (options.bayOption->count() > 0) {
        filter.bay = options.bay;
    }
    if (options.releaseOption->count() > 0) {
        filter.release = options.release;
    }
    if (options.valueOption->count() > 0) {
        // Split at the first equals sign, so the value may hold more of them: "note=a=b" is the
        // name "note" with the value "a=b". An empty value as in "note=" is accepted, an empty
        // name as in "=b" is not.
        const size_t equals = options.value.find('=');
        if (equals == std::string::npos || equals == 0) {
            std::fprintf(stderr, "--value: \"%s\" is not NAME=VALUE\n", options.value.c_str());
            return EXIT_USAGE;
        }
        filter.value =
            std::make_pair(options.value.substr(0, equals), options.value.substr(equals + 1));
    }
    // The option's validator has already refused text that ParseUtcTime cannot read, so no error
    // is reported here; the same goes for --until.
    if (options.sinceOption->count() > 0) {
        filter.since = ParseUtcTime(options.since);
    }
    if (options.untilOption->count() > 0) {
        filter.until = ParseUtcTime(options.until);
    }
    filter.failed = options.failed;
    // The parser lets --db and files exclude each other, so no file name is passed over by
    // returning here.
    if (!options.db.empty()) {
        return RunRecordsFromDatabase(options, std::move(filter));
    }

    // Every file is opened before anything is read, so a wrong name stops the command before it
    // prints half an answer.
    std::vector<std::unique_ptr<RecordsSource>> sources;
    for (const std::string& file : options.files) {
        uint32_t error = 0;
        sources.push_back(file == "-" ? RecordsSource::StandardInput()
                                      : RecordsSource::Open(file, error));
        if (!sources.back()) {
            std::fprintf(stderr, "Cannot open the records file %s: %s.\n", file.c_str(),
                         SystemErrorMessage(error).c_str());
            return EXIT_FILE_ERROR;
        }
    }

    // The scanner is given both the matcher and the output, so they are declared before it and
    // destroyed after it.
    const RecordMatcher matcher(std::move(filter));
    Output output(options);
    RecordScanner scanner(matcher, output);
    std::vector<char> buffer(READ_BYTES);
    for (size_t i = 0; i < sources.size(); ++i) {
        output.StartFile(options.files[i]);
        for (;;) {
            uint32_t error = 0;
            // A negative result is a failure, zero the end of the file, and anything else the
            // number of bytes now in the buffer, which may be fewer than asked for.
            const int64_t got = sources[i]->Read(buffer.data(), buffer.size(), error);
            if (got < 0) {
                // As with the archive, lines already printed come out ahead of the message, and a
                // table or summary is dropped, not shown with a part of the records.
                std::fflush(stdout);
                std::fprintf(stderr, "Cannot read the records file %s: %s.\n",
                             DisplayName(options.files[i]).c_str(),
                             SystemErrorMessage(error).c_str());
                return EXIT_FILE_ERROR;
            }
            if (got == 0) {
                break;
            }
            scanner.Feed({buffer.data(), static_cast<size_t>(got)});
        }
        // One scanner serves all the files, so it is told where each one ends; without this a last
        // line that lacks its line end could run into the next file.
        scanner.Finish();
        // Lets go of a file once it is read; the later ones are still open from the loop above.
        sources[i].reset();
    }
    output.Finish();
    return EXIT_OK;
}

}  // namespace

// Adds the records subcommand with its options. The parser fills in the options after this
// function has returned, so they live in a shared_ptr, and the returned lambda holds a share of it
// until the command has run.
Command AddRecordsCommand(CLI::App& app) {
    auto options = std::make_shared<Options>();
    auto* records = app.add_subcommand(
        "records", "Show the production records that match, or their yield per image and bay");
    auto* files = records->add_option("FILE", options->files,
                                      "Records files (JSON Lines), in order; - reads stdin");
    auto* db =
        records
            ->add_option("--db", options->db,
                         "The plant's archive in PostgreSQL instead of files: a libpq connection "
                         "string or URI (the password from PGPASSWORD, ~/.pgpass or a service "
                         "file, never here)")
            ->type_name("CONNINFO")
            ->excludes(files);
    options->stationOption =
        records
            ->add_option(
                "--station", options->station,
                "Only the records of this station (its topic prefix, as zorvane/line3/station/st2)")
            ->type_name("NAME")
            ->needs(db);
    // CLI11 takes an empty string from a validator as success and any other text as the error to
    // show. Checking here stops a bad time during parsing, before a file or the archive is opened.
    const CLI::Validator utcTime(
        [](const std::string& text) {
            return ParseUtcTime(text)
                       ? std::string()
                       : "not a UTC time: give 2025-06-02T08:14:03.512Z, 2025-06-02T08:14:03Z "
                         "or 2025-06-02";
        },
        "");
    options->unitOption =
        records->add_option("--unit", options->unit, "Only the records of this unit label")
            ->type_name("LABEL");
    options->sha256Option = AddSha256Option(*records, options->sha256,
                                            "Only the records of the image with this SHA-256")
                                ->type_name("HEX");
    options->bayOption =
        records
            ->add_option("--bay", options->bay,
                         "Only the records of this bay (or port, in records without a bay)")
            ->type_name("NAME");
    options->releaseOption = records
                                 ->add_option("--release", options->release,
                                              "Only the records of the signed release of this name")
                                 ->type_name("NAME");
    options->valueOption =
        records
            ->add_option("--value", options->value,
                         "Only the records of the unit that got VALUE in its unit field NAME "
                         "(as the record states it: a MAC address in upper case)")
            ->type_name("NAME=VALUE");
    options->sinceOption =
        records->add_option("--since", options->since, "Only records from this UTC time on")
            ->check(utcTime)
            ->type_name("TIME");
    options->untilOption =
        records->add_option("--until", options->until, "Only records before this UTC time")
            ->check(utcTime)
            ->type_name("TIME");
    records->add_flag("--failed", options->failed, "Only the records of failed writes");
    auto* json = records->add_flag("--json", options->json,
                                   "Print each matching line as it stands in the file");
    auto* summary =
        records
            ->add_flag("--summary", options->summary,
                       "Per image and per bay: written, passed, failed, units and first-pass yield")
            ->excludes(json);
    records->add_option("--by", options->by, "With --summary --db: a row per station as well")
        ->check(CLI::IsMember({"station"}))
        ->type_name("station")
        ->needs(summary)
        ->needs(db);
    return {records, [options] { return RunRecords(*options); }};
}

}  // namespace zorvane::cli
