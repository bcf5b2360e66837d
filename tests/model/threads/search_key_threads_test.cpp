// The model's search keys made on several threads, both ways (made anew, and taken from
// an earlier list's keys), each checked against keys made on one thread and proven to
// have run every parted step on more than one thread, even on a machine with one core.
// A program of its own, with only the model sources it needs, so that scripts/tsan.sh
// runs it whole under ThreadSanitizer; the library tests cover what the keys find.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/model/row_index.hpp"
#include "app/model/search_keys.hpp"
#include "engine/foundation/parallel_parts.hpp"
#include "model/mixed_tracks.hpp"

namespace usbmelodrift {
namespace {

using testsupport::mixedTracks;

TEST(SearchKeyThreads, KeysMadeOnSeveralThreadsFindWhatKeysMadeOnOneFind) {
    // Two parts' worth of rows, reversed and with a changed track, so that the keys
    // taken from the earlier list are copied from all over it and one is made anew.
    const std::vector<Track> earlier = mixedTracks(40'000);
    std::vector<Track> tracks(earlier.rbegin(), earlier.rend());
    tracks[10].title = "changed title";
    const RowIndex earlierIndex(earlier);
    const SearchKeys earlierKeys(earlier);
    struct Way {
        const char* name;
        std::function<SearchKeys()> make;
    };
    const Way ways[] = {
        {"made anew", [&] { return SearchKeys(tracks); }},
        {"taken from the earlier list", [&] { return SearchKeys(tracks, earlier, earlierIndex, earlierKeys); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        std::optional<SearchKeys> single;
        {
            const PartThreads oneCore(1);
            single.emplace(way.make());
        }
        std::optional<SearchKeys> parted;
        std::vector<PartThreads::Run> runs;
        {
            const PartThreads fourCores(4);
            parted.emplace(way.make());
            runs = fourCores.runs();
        }
        // Fault pinned: ThreadSanitizer never saw the search keys' threads; one thread gives it nothing to check.
        ASSERT_FALSE(runs.empty()) << "the keys were not made in parts";
        for (const PartThreads::Run& run : runs) EXPECT_GT(run.threads.size(), 1u) << "a step ran on one thread";
        ASSERT_EQ(parted->size(), tracks.size());
        // Each found in a row or two (a search is one pass over the text per hit under the
        // sanitizers), on both sides of the parts' seam, in the texts of several scripts.
        for (const QString& query : {QStringLiteral("changed title"), QStringLiteral("19999 "),
                                     QStringLiteral("20000 \uC0AC\uB791"), QStringLiteral("19998 CAF\u00C9"),
                                     QStringLiteral("20003 bad\uFFFD")}) {
            SCOPED_TRACE(query.toStdString());
            const std::string needle = *SearchKeys::needle(query);
            EXPECT_FALSE(single->matches(needle).empty());
            EXPECT_EQ(parted->matches(needle), single->matches(needle));
        }
    }
}

TEST(SearchKeyThreads, KeysTakenFromAnEarlierListHoldWhenTheCoresChangeBetweenTheirRuns) {
    // Fault pinned: the two runs of the copy each counted the cores, so a core going
    // offline between them made a row read another part's key at its own offset.
    // Two parts' worth of rows, reversed so that the first part's new keys are the
    // longer ones (a wrong row then reads within the text it is given), every other
    // one retitled so that its key is made anew.
    const std::vector<Track> earlier = mixedTracks(40'000);
    std::vector<Track> tracks(earlier.rbegin(), earlier.rend());
    for (std::size_t row = 1; row < tracks.size(); row += 2)
        tracks[row].title = "retitled " + std::to_string(100'000 + row);
    const RowIndex earlierIndex(earlier);
    const SearchKeys earlierKeys(earlier);
    const SearchKeys single(tracks);

    std::optional<SearchKeys> copied;
    std::vector<PartThreads::Run> runs;
    {
        const PartThreads twoCoresThenOne({2, 1});
        copied.emplace(tracks, earlier, earlierIndex, earlierKeys);
        runs = twoCoresThenOne.runs();
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_GT(runs[0].threads.size(), 1u) << "the first run was not parted";
    EXPECT_EQ(runs[1].threads.size(), 1u) << "the cores did not change";
    ASSERT_EQ(copied->size(), tracks.size());
    // Made anew and copied rows, in both parts and on both sides of their seam.
    for (const std::size_t row : {1u, 2u, 19'999u, 20'000u, 20'001u, 20'002u, 29'999u, 39'998u, 39'999u}) {
        SCOPED_TRACE(row);
        const Track& track = tracks[row];
        const QString query = QString::fromStdString(track.title ? *track.title : track.relativePath) + ' ';
        const std::string needle = *SearchKeys::needle(query);
        EXPECT_FALSE(single.matches(needle).empty());
        EXPECT_EQ(copied->matches(needle), single.matches(needle));
    }
}

} // namespace
} // namespace usbmelodrift
