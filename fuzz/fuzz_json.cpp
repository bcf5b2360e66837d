// Every JSON decoder on arbitrary text: a decoder fails only with its coding error
// (with a UTF-8 text); what decodes encodes to a text that decodes and encodes to
// the same text again. Decoded sort arguments also check the ordering: sorting
// gives a permutation and is idempotent, and the track order is a strict total order.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/unicode_text.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace usbmelodrift;

namespace {

// Decodes `text` as T; on success checks encode(decode(encode(x))) == encode(x).
template <class T>
bool roundTrips(std::string_view text, T* out = nullptr) {
    T value;
    try {
        value = decodeRecordText<T>(text);
    } catch (const JSONCodingError& error) {
        FUZZ_CHECK(isValidUTF8(error.what()));
        return false;
    }
    const std::string once = encodeRecordText(value);
    // This decode stands outside the try, so a coding error on the encoder's own text is not
    // mistaken for refused input: it leaves the function and fails the run.
    const std::string twice = encodeRecordText(decodeRecordText<T>(once));
    // Only the two encoded texts are compared, so the input may differ from them in form.
    FUZZ_CHECK(once == twice);
    if (out) *out = std::move(value);
    return true;
}

// The journal formats have their own decode and encode functions, so these are passed in.
// Comparing encoded texts means the decoded type needs no equality operator.
template <class Decode, class Encode>
void journalRoundTrip(std::string_view text, Decode decode, Encode encode) {
    try {
        const auto value = decode(text);
        const std::string once = encode(value);
        FUZZ_CHECK(encode(decode(once)) == once);
    } catch (const JSONCodingError& error) {
        FUZZ_CHECK(isValidUTF8(error.what()));
    }
}

// Encoded tracks keep the list's order and can be compared and sorted as plain strings.
std::vector<std::string> texts(const std::vector<Track>& tracks) {
    std::vector<std::string> result;
    for (const Track& track : tracks) result.push_back(encodeRecordText(track));
    return result;
}

void checkOrdering(const std::vector<Track>& input) {
    std::vector<std::string> before = texts(input);
    // Sorted texts compare as a multiset: a track that is lost, added or duplicated by sorting
    // shows up, while a mere change of order does not.
    std::sort(before.begin(), before.end());
    for (const char* rule : {"filename", "title", "track", "manual"}) {
        const std::vector<Track> sorted = sortTracks(input, rule);
        std::vector<std::string> after = texts(sorted);
        // Must run before the next line sorts `after`, because idempotence is about the order that
        // sortTracks gave.
        FUZZ_CHECK(texts(sortTracks(sorted, rule)) == after);
        std::sort(after.begin(), after.end());
        FUZZ_CHECK(after == before);
    }
    // The loops below grow with the cube of n; at 8 tracks they visit at most 8 * 7 * 6 = 336
    // triples per rule.
    const std::size_t n = std::min<std::size_t>(input.size(), 8);
    for (const char* rule : {"filename", "title", "track"}) {
        for (std::size_t i = 0; i < n; ++i) {
            // No track precedes itself at its own position.
            FUZZ_CHECK(!trackPrecedes(input[i], i, input[i], i, rule));
            for (std::size_t j = 0; j < n; ++j) {
                if (i == j) continue;
                const bool ij = trackPrecedes(input[i], i, input[j], j, rule);
                // Exactly one direction must hold. Positions are passed too, so even two identical
                // tracks at 0 and 1 must come out ordered.
                FUZZ_CHECK(ij != trackPrecedes(input[j], j, input[i], i, rule));
                for (std::size_t k = 0; k < n; ++k) {
                    if (k == i || k == j) continue;
                    // Transitivity: if i precedes j and j precedes k, i must precede k.
                    if (ij && trackPrecedes(input[j], j, input[k], k, rule))
                        FUZZ_CHECK(trackPrecedes(input[i], i, input[k], k, rule));
                }
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Each type gets the same text, and a refusal only returns false, so the next type is still
    // tried. A CoreFailure from anything in this block, sorting included, ends the run in the
    // handler.
    try {
        roundTrips<Track>(text);
        roundTrips<ScanResult>(text);
        roundTrips<Drive>(text);
        roundTrips<FileProgress>(text);
        roundTrips<PrepareResult>(text);
        roundTrips<OutputName>(text);
        roundTrips<MaintenanceStatus>(text);
        roundTrips<MaintenancePlan>(text);
        roundTrips<MaintenanceResult>(text);
        roundTrips<CopyArguments>(text);
        roundTrips<DiagnosticArguments>(text);
        roundTrips<MoveArguments>(text);
        roundTrips<OutputArguments>(text);
        roundTrips<MaintenanceArguments>(text);
        roundTrips<ApplyArguments>(text);
        roundTrips<SourceArguments>(text);
        roundTrips<PathArguments>(text);
        roundTrips<std::vector<Track>>(text);
        SortArguments sort;
        // The ordering is checked only on tracks that decoded, handed out through `sort`.
        if (roundTrips<SortArguments>(text, &sort)) checkOrdering(sort.tracks);
        journalRoundTrip(text, decodeMaintenanceRecord, encodeMaintenanceRecord);
        journalRoundTrip(text, decodeJournalLine, encodeJournalLine);
    } catch (const CoreFailure&) {
        // The literal is a non-null pointer, so the condition is still false; it is there to
        // appear in the printed message.
        FUZZ_CHECK(false && "a decoder failed with CoreFailure");
    }
    return 0;
}
