// The journal loader on an arbitrary plan folder. The input is the bytes of
// "record.json", a NUL, the bytes of the first event segment, a NUL, and further
// event lines. "ready" always matches the record, so the loader goes as deep as the
// record allows. Loading fails only with the engine's own failures; on a loaded
// journal every further event the state machine refuses changes nothing.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/files/maintenance_journal.hpp"
#include "engine/files/maintenance_record.hpp"
#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/fingerprint.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/unicode_text.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace usbmelodrift;

namespace {

const char* const planName = "00000000-3F2504E0-4F89-41D3-9A0C-0305E82C3301";

const std::string& rootPath() {
    static const std::string path = [] {
        // Under TMPDIR when set, so that whoever runs the target can remove what it leaves.
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp != nullptr && *temp != '\0' ? temp : "/tmp") +
                              "/usbmelodrift-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        const std::string root = pattern;
        ::mkdir((root + "/.usb-melodrift-maintenance").c_str(), 0700);
        ::mkdir((root + "/.usb-melodrift-maintenance/" + planName).c_str(), 0700);
        return root;
    }();
    return path;
}

void put(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    ::close(fd);
}

std::string_view nextPart(std::string_view& rest) {
    const std::size_t nul = rest.find('\0');
    const std::string_view part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    return part;
}

// What apply() may change, as comparable text.
std::string snapshot(const MaintenanceJournal& journal) {
    std::string text = journal.state + (journal.restoring ? "+r|" : "|") + journal.digest + "|";
    for (const auto& path : journal.current) text += path + "|";
    for (const auto& fingerprint : journal.fingerprints)
        text += fingerprint.sha256 + std::to_string(fingerprint.size) + ":" +
                std::to_string(fingerprint.identity.inode) + "|";
    if (journal.pending) text += encodeJournalLine(JournalLine{"", *journal.pending});
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view record = nextPart(rest);
    const std::string_view segment = nextPart(rest);
    const std::string plan = rootPath() + "/.usb-melodrift-maintenance/" + planName;
    put(rootPath() + "/.usb-melodrift-maintenance/format", maintenanceHeader);
    put(plan + "/record.json", record);
    put(plan + "/ready", sha256Hex(record));
    put(plan + "/events-00000000.jsonl", segment);

    std::optional<MaintenanceJournal> journal;
    try {
        journal = MaintenanceJournal::load(SafeDirectory(rootPath()));
    } catch (const CoreFailure& failure) {
        FUZZ_CHECK(isValidUTF8(failure.message));
        return 0;
    } catch (const JSONCodingError& error) {
        FUZZ_CHECK(isValidUTF8(error.what()));
        return 0;
    }
    FUZZ_CHECK(journal.has_value());

    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        JournalEvent event;
        try {
            event = decodeJournalLine(line).value;
        } catch (const JSONCodingError&) {
            continue;
        }
        const std::string before = snapshot(*journal);
        try {
            journal->apply(event);
        } catch (const CoreFailure& failure) {
            FUZZ_CHECK(failure.message == "maintenance:invalidRecord");
            FUZZ_CHECK(snapshot(*journal) == before);
        }
    }
    return 0;
}
