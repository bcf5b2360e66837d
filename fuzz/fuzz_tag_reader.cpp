// The whole tag reader on an arbitrary file: it never fails, never moves the
// descriptor's offset, and gives finite durations of zero or more and UTF-8 texts.
// The first byte picks the name's extension, so every container is reached both by
// its content and by its name.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "engine/foundation/tag_reader.hpp"
#include "engine/foundation/unicode_text.hpp"
#include "fuzz/fuzz_check.hpp"

using namespace usbmelodrift;

namespace {

constexpr std::array<std::string_view, 13> extensions = {
    "mp3", "flac", "m4a", "aac", "wav", "ogg", "opus", "wma", "aiff", "aif", "ape", "alac", ""};

int scratchFile() {
    static const int fd = [] {
        const int made = ::memfd_create("fuzz-audio", MFD_CLOEXEC);
        if (made < 0) std::abort();
        return made;
    }();
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view extension = extensions[data[0] % extensions.size()];
    const int fd = scratchFile();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
        std::abort();
    const off_t before = static_cast<off_t>(size % 7);
    ::lseek(fd, before, SEEK_SET);

    const AudioMetadata metadata = readAudioMetadata(fd, extension);

    FUZZ_CHECK(::lseek(fd, 0, SEEK_CUR) == before);
    if (metadata.duration) FUZZ_CHECK(std::isfinite(*metadata.duration) && *metadata.duration >= 0);
    for (const auto* text : {&metadata.title, &metadata.artist, &metadata.album})
        if (*text) FUZZ_CHECK(isValidUTF8(**text));
    if (metadata.track) FUZZ_CHECK(*metadata.track >= 1);
    if (metadata.disc) FUZZ_CHECK(*metadata.disc >= 1);
    return 0;
}
