#include "engine/foundation/tag_reader.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/asffile.h>
#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/trueaudiofile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfile.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include "engine/foundation/audio_container.hpp"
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
    explicit DescriptorStream(int fd) : fd(fd) {}

    TagLib::FileName name() const override { return "stream"; }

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

// True when TagLib opened the stream as audio: it found audio properties with a
// length or a sample rate. (Some containers hold codecs whose sample rate TagLib
// does not read, FLAC or Opus in MP4 say, but their length it does.) A file that is
// only an ID3 tag has neither.
bool isAudio(const TagLib::FileRef& file) {
    if (file.isNull() || !file.file()->isValid()) return false;
    const TagLib::AudioProperties* audio = file.audioProperties();
    return audio != nullptr && (audio->sampleRate() > 0 || audio->lengthInMilliseconds() > 0);
}

// The TagLib reader of one container, on the stream; null where TagLib has none.
TagLib::File* openContainer(AudioContainer container, DescriptorStream& stream) {
    using Style = TagLib::AudioProperties::ReadStyle;
    constexpr Style style = TagLib::AudioProperties::Average;
    TagLib::ID3v2::FrameFactory* frames = TagLib::ID3v2::FrameFactory::instance();
    switch (container) {
    case AudioContainer::mpeg: return new TagLib::MPEG::File(&stream, frames, true, style);
    case AudioContainer::flac: return new TagLib::FLAC::File(&stream, frames, true, style);
    case AudioContainer::oggVorbis: return new TagLib::Ogg::Vorbis::File(&stream, true, style);
    case AudioContainer::oggOpus: return new TagLib::Ogg::Opus::File(&stream, true, style);
    case AudioContainer::oggFLAC: return new TagLib::Ogg::FLAC::File(&stream, true, style);
    case AudioContainer::oggSpeex: return new TagLib::Ogg::Speex::File(&stream, true, style);
    case AudioContainer::mp4: return new TagLib::MP4::File(&stream, true, style);
    case AudioContainer::asf: return new TagLib::ASF::File(&stream, true, style);
    case AudioContainer::wav: return new TagLib::RIFF::WAV::File(&stream, true, style);
    case AudioContainer::aiff: return new TagLib::RIFF::AIFF::File(&stream, true, style);
    case AudioContainer::ape: return new TagLib::APE::File(&stream, true, style);
    case AudioContainer::wavPack: return new TagLib::WavPack::File(&stream, true, style);
    case AudioContainer::mpc: return new TagLib::MPC::File(&stream, true, style);
    case AudioContainer::trueAudio: return new TagLib::TrueAudio::File(&stream, frames, true, style);
    case AudioContainer::aacADTS:
    case AudioContainer::aacADIF:
    case AudioContainer::unknown: return nullptr;
    }
    return nullptr;
}

void setDuration(AudioMetadata& metadata, double seconds) {
    if (std::isfinite(seconds) && seconds >= 0) metadata.duration = seconds;
}

// AAC streams outside a container: the duration from their own headers. Their tags
// are ID3, read by the second stage.
void readAAC(const PositionedRead& read, AudioContainer container, std::uint64_t size, AudioMetadata& metadata) {
    const std::uint64_t start = skipLeadingID3v2(read, size);
    const std::optional<AACStream> stream = container == AudioContainer::aacADTS
                                                ? readADTSStream(read, start, size)
                                                : readADIFStream(read, start, size);
    if (!stream) return;
    metadata.readable = true;
    setDuration(metadata, stream->duration);
}

void readWithTagLib(int fd, std::string_view extension, AudioMetadata& metadata) {
    silenceTagLib();
    DescriptorStream stream(fd);
    const PositionedRead read = [fd](std::uint64_t offset, std::uint8_t* buffer,
                                     std::size_t count) -> std::int64_t {
        return sys::pread(fd, buffer, count, static_cast<off_t>(offset));
    };
    const auto size = static_cast<std::uint64_t>(stream.length());
    // The content decides the container; the name only where the content does not tell.
    const AudioContainer container = detectAudioContainer(read, size, extension);
    if (container == AudioContainer::aacADTS || container == AudioContainer::aacADIF) {
        readAAC(read, container, size, metadata);
        return;
    }
    TagLib::FileRef file;
    if (TagLib::File* opened = openContainer(container, stream)) {
        file = TagLib::FileRef(opened);
    } else {
        // Nothing known at the start: TagLib's own look at the content.
        file = TagLib::FileRef(&stream, true, TagLib::AudioProperties::Average);
    }
    if (!isAudio(file)) return;
    const TagLib::AudioProperties* audio = file.audioProperties();

    metadata.readable = true;
    setDuration(metadata, audio->lengthInMilliseconds() / 1000.0);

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
