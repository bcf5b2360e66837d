// The door with 100,000 tracks: a sort by each rule and a move from near the end
// to near the start, through the typed road (records in and out, the list copied
// into the arguments as the model does) and, beside it in the same run, through
// executeJSON as a caller outside the process uses it (arguments coded to JSON
// text, the reply's text decoded). Both replies are compared; the peak resident
// memory is printed after the typed runs and again after the JSON runs.
//
//   door_bench [track count]

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_library.hpp"
#include "engine/engine.hpp"

using namespace usbmelodrift;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Run {
    double seconds = 0;
    std::vector<Track> reply;
};

// `make` makes the arguments on the door's thread, the list copied as the model
// copies it.
template <class MakeArguments>
Run typedRoad(const std::string& operation, const MakeArguments& make) {
    const auto start = std::chrono::steady_clock::now();
    Run run;
    NativeEngine::shared().executeRecord(
        operation, "typed-" + operation, [&] { return EngineRecord::of(make()); },
        [&](EngineRecord& result) { run.reply = takeReply<std::vector<Track>>(result); });
    run.seconds = secondsSince(start);
    return run;
}

template <class Arguments>
Run jsonDoor(const std::string& operation, const Arguments& arguments, double* doorAlone) {
    const auto start = std::chrono::steady_clock::now();
    const std::string text = encodeRecordText(arguments);
    const auto door = std::chrono::steady_clock::now();
    const std::string reply = NativeEngine::shared().executeJSON(operation, "json-" + operation, text);
    *doorAlone = secondsSince(door);
    Run run;
    run.reply = decodeRecordText<std::vector<Track>>(reply);
    run.seconds = secondsSince(start);
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;
    if (count < 10) {
        std::fprintf(stderr, "at least 10 tracks, please\n");
        return 1;
    }
    const std::vector<Track> tracks = bench::madeUpLibrary(count);
    const std::string moved = tracks[count - 5].id;
    std::printf("door with %zu tracks (wall clock; the machine's load counts)\n", count);

    const char* const rules[] = {"filename", "title", "track"};
    std::vector<Run> typedRuns;
    for (const char* rule : rules) {
        typedRuns.push_back(typedRoad("sort", [&] { return SortArguments{copyTrackList(tracks), rule}; }));
    }
    typedRuns.push_back(typedRoad("move", [&] { return MoveArguments{copyTrackList(tracks), moved, 5}; }));
    const double typedPeak = bench::peakResidentMB();

    bool same = true;
    for (std::size_t k = 0; k < 4; ++k) {
        double doorAlone = 0;
        const Run json = k < 3 ? jsonDoor("sort", SortArguments{tracks, rules[k]}, &doorAlone)
                               : jsonDoor("move", MoveArguments{tracks, moved, 5}, &doorAlone);
        const bool equal = json.reply == typedRuns[k].reply;
        same = same && equal;
        const std::string name = k < 3 ? std::string("sort ") + rules[k] : std::string("move");
        std::printf("door %-13s: typed road %6.3f s   executeJSON round trip %6.3f s (executeJSON alone %6.3f s)"
                    "   ratio %5.1f   same reply: %s\n",
                    name.c_str(), typedRuns[k].seconds, json.seconds, doorAlone, json.seconds / typedRuns[k].seconds,
                    equal ? "yes" : "NO");
    }
    std::printf("door peak RSS: %.0f MB after the typed road, %.0f MB after executeJSON\n", typedPeak,
                bench::peakResidentMB());
    return same ? 0 : 1;
}
