#include "engine/foundation/tag_reader.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include "engine/foundation/id3_reader.hpp"
#include "engine/foundation/syscalls.hpp"

namespace usbmelodrift {
namespace {

// The engine keeps no log, so TagLib's complaints about odd files go nowhere.
class SilentDebugListener final : public TagLib::DebugListener {
public:
    void printMessage(const TagLib::String&) override {}
};

void silenceTagLib() {
    static SilentDebugListener listener;
    static const bool installed = [] {
        TagLib::setDebugListener(&listener);
        return true;
    }();
    (void)installed;
}

// A read-only TagLib stream over a descriptor that the caller keeps open. It reads
// with pread at its own offset, so the descriptor's offset is never used, and
// it never opens anything by path.
class DescriptorStream final : public TagLib::IOStream {
public:
    DescriptorStream(int fd, std::string_view extension) : fd(fd) { reset(extension); }

    // TagLib picks the container from the name's extension first, then by content.
    void reset(std::string_view extension) {
        name_ = extension.empty() ? std::string("stream") : "stream." + std::string(extension);
        offset = 0;
    }

    TagLib::FileName name() const override { return name_.c_str(); }

    TagLib::ByteVector readBlock(unsigned long length) override {
        const long size = this->length();
        if (offset >= size || length == 0) return TagLib::ByteVector();
        // Never allocate past the end of the file, whatever a damaged header claims.
        const unsigned long available = static_cast<unsigned long>(size - offset);
        if (length > available) length = available;
        if (length > UINT_MAX) length = UINT_MAX; // ByteVector sizes are unsigned int

        // TagLib reads headers a few bytes at a time; those come from one window.
        if (length < windowSize) {
            if (!windowHolds(offset, length)) fillWindow(offset);
            if (windowHolds(offset, 1)) {
                const unsigned long start = static_cast<unsigned long>(offset - windowStart);
                const unsigned long count = std::min(length, window.size() - start);
                TagLib::ByteVector data(window.data() + start, static_cast<unsigned int>(count));
                offset += static_cast<long>(count);
                return data;
            }
            return TagLib::ByteVector();
        }
        TagLib::ByteVector data(static_cast<unsigned int>(length), '\0');
        const ssize_t got = sys::pread(fd, data.data(), length, static_cast<off_t>(offset));
        if (got <= 0) return TagLib::ByteVector();
        data.resize(static_cast<unsigned int>(got));
        offset += got;
        return data;
    }

    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }

    void seek(long to, Position from) override {
        long base = 0;
        if (from == Current) base = offset;
        else if (from == End) base = length();
        long target = 0;
        // Offsets come from the file's own headers; a damaged one must not overflow.
        if (__builtin_add_overflow(base, to, &target)) target = to < 0 ? 0 : LONG_MAX;
        offset = target < 0 ? 0 : target;
    }

    void clear() override {}
    long tell() const override { return offset; }

    long length() override {
        if (!size_) {
            struct stat info {};
            size_ = sys::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<long>(info.st_size)
                                                                    : 0;
        }
        return *size_;
    }

    void truncate(long) override {}

private:
    static constexpr unsigned long windowSize = 16 * 1024;

    bool windowHolds(long at, unsigned long count) const {
        return at >= windowStart &&
               static_cast<unsigned long>(at - windowStart) + count <= window.size();
    }

    // One pread of up to a window at `at`; on a read error the window is empty.
    void fillWindow(long at) {
        window.resize(windowSize);
        const ssize_t got = sys::pread(fd, window.data(), windowSize, static_cast<off_t>(at));
        window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        windowStart = at;
    }

    const int fd;
    std::string name_;
    long offset = 0;
    std::optional<long> size_;
    std::vector<char> window;
    long windowStart = 0;
};

std::optional<std::string> firstValue(const TagLib::PropertyMap& properties, const char* key) {
    const auto found = properties.find(key);
    if (found == properties.end() || found->second.isEmpty()) return std::nullopt;
    return found->second.front().to8Bit(true);
}

// True when TagLib opened the stream as audio. A file TagLib accepts but in which
// it found no audio stream (an MP3 that is only an ID3 tag, say) reports no sample
// rate; that is not readable audio.
bool isAudio(const TagLib::FileRef& file) {
    if (file.isNull() || !file.file()->isValid()) return false;
    const TagLib::AudioProperties* audio = file.audioProperties();
    return audio != nullptr && audio->sampleRate() > 0;
}

void readWithTagLib(int fd, std::string_view extension, AudioMetadata& metadata) {
    silenceTagLib();
    DescriptorStream stream(fd, extension);
    TagLib::FileRef file(&stream, true, TagLib::AudioProperties::Average);
    if (!isAudio(file) && !extension.empty()) {
        // Misnamed files (FLAC data in a ".mp3") are found by their content alone.
        file = TagLib::FileRef();
        stream.reset("");
        file = TagLib::FileRef(&stream, true, TagLib::AudioProperties::Average);
    }
    if (!isAudio(file)) return;
    const TagLib::AudioProperties* audio = file.audioProperties();

    metadata.readable = true;
    const double seconds = audio->lengthInMilliseconds() / 1000.0;
    if (std::isfinite(seconds) && seconds >= 0) metadata.duration = seconds;

    const TagLib::PropertyMap properties = file.file()->properties();
    metadata.title = firstValue(properties, "TITLE");
    metadata.artist = firstValue(properties, "ARTIST");
    metadata.album = firstValue(properties, "ALBUM");
    if (const auto track = firstValue(properties, "TRACKNUMBER"))
        metadata.track = positiveLeadingNumber(*track);
}

} // namespace

AudioMetadata readAudioMetadata(int fd, std::string_view extensionHint) {
    AudioMetadata metadata;
    try {
        readWithTagLib(fd, extensionHint, metadata);
    } catch (...) {
        // A damaged file must not end the scan; whatever TagLib gave up to here stays.
    }
    try {
        applyID3v2Tag(fd, metadata);
    } catch (const std::bad_alloc&) {
        // The tag body can claim up to 16 MiB; without that memory the tag stays unread.
    }
    return metadata;
}

} // namespace usbmelodrift
