// The engine's own worker threads, each started once on a small load: a scan read by
// several tag readers and a sort that builds its keys on several threads, each checked
// against its one-thread result and proven to have run on more than one thread, even
// on a machine with one core. Small enough for scripts/tsan.sh to run whole under
// ThreadSanitizer; the scan and ordering tests cover these paths case by case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/parallel_parts.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/syscalls.hpp"
#include "support/reading_threads.hpp"
#include "support/scratch_folder.hpp"

namespace usbmelodrift {
namespace {

using testing::ScratchFolder;

TEST(WorkerThreads, AScanOnSeveralReadersGivesTheSerialResult) {
    const std::string tone = testing::readFile(USBMELODRIFT_TEST_DATA "/audio/tone.mp3");
    ScratchFolder folder;
    // More files than a scan finds before it starts its readers.
    const std::size_t files = ScanLimits{}.filesBeforeReaders + 8;
    for (std::size_t k = 0; k < files; ++k) {
        const std::string album = "Album " + std::to_string(k % 4);
        if (k < 4) folder.mkdir(album);
        folder.write(album + "/" + std::to_string(k) + (k % 5 == 2 ? ".txt" : " Song.mp3"), tone);
    }
    ScanLimits serial;
    serial.tagReaders = 1;
    OperationContext serialContext("serial");
    const ScanResult expected = scanLibrary(folder.path(), serialContext, serial);

    // Four readers whatever the machine's cores.
    const testing::ReadingThreads readingThreads;
    ScanLimits readers;
    readers.tagReaders = 4;
    OperationContext context("readers");
    const ScanResult result = scanLibrary(folder.path(), context, readers);
    EXPECT_EQ(result.tracks, expected.tracks);
    EXPECT_EQ(result.warnings, expected.warnings);
    EXPECT_GT(readingThreads.seen().size(), 1u) << "the files were read on one thread";
}

TEST(WorkerThreads, ALongSortOrdersEveryTrack) {
    // Long enough that the keys are built on two threads, on two cores whatever the
    // machine has; the numbers in the names are 0 to 9999 shuffled, so the n-th name
    // of the natural order is "Song n.mp3".
    std::vector<Track> tracks(10'000);
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        tracks[k].id = std::to_string(k);
        tracks[k].fileName = "Song " + std::to_string((k * 7919) % tracks.size()) + ".mp3";
        tracks[k].relativePath = tracks[k].fileName;
    }
    std::vector<Track> sorted;
    std::vector<PartThreads::Run> runs;
    {
        const PartThreads twoCores(2);
        sorted = sortTracks(tracks, "filename");
        runs = twoCores.runs();
    }
    // The keys are built in the one parted run over every track; the sort's own runs
    // are over its parts and their merges.
    // Fault pinned: on one core the sort started no thread and this case still passed.
    // Fault pinned: keys built on one thread passed too, the sort's parts giving a second.
    const auto keys = std::find_if(runs.begin(), runs.end(),
                                   [&](const PartThreads::Run& run) { return run.count == tracks.size(); });
    ASSERT_NE(keys, runs.end()) << "the keys were not built in parts";
    EXPECT_GT(keys->threads.size(), 1u) << "the keys were built on one thread";
    ASSERT_EQ(sorted.size(), tracks.size());
    std::size_t misplaced = 0;
    for (std::size_t n = 0; n < sorted.size(); ++n) {
        if (sorted[n].fileName != "Song " + std::to_string(n) + ".mp3") ++misplaced;
    }
    EXPECT_EQ(misplaced, 0u);
}

TEST(WorkerThreads, APartedSortMergesToStdSortsOrderForEveryPartCount) {
    // Uneven parts (three, five) leave a part out of a round of merges; every merge
    // goes through the one shared buffer, each on its own range of it.
    struct Case {
        std::size_t cores;
        std::size_t count;
    };
    const Case cases[] = {{1, 4001}, {2, 4001}, {3, 4001}, {4, 4000}, {5, 4003}, {4, 999}, {4, 1}, {4, 0}};
    for (const Case& c : cases) {
        std::vector<std::size_t> items(c.count);
        for (std::size_t k = 0; k < c.count; ++k) items[k] = (k * 7919) % c.count;
        std::vector<std::size_t> expected = items;
        std::sort(expected.begin(), expected.end());
        {
            const PartThreads threads(c.cores);
            sortInParts(items, 500, 8, std::less<>());
        }
        EXPECT_EQ(items, expected) << c.cores << " cores, " << c.count << " items";
    }
}

} // namespace
} // namespace usbmelodrift
