#include "app/model/search_keys.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <QStringDecoder>

namespace usbmelodrift {

namespace {

// Below this many rows per thread a thread costs more than it saves.
constexpr std::size_t rowsPerThread = 20'000;
constexpr std::size_t mostThreads = 4;

void appendUTF8(std::string& out, char32_t c) {
    char bytes[4];
    std::size_t length = 0;
    if (c < 0x80) {
        bytes[length++] = static_cast<char>(c);
    } else if (c < 0x800) {
        bytes[length++] = static_cast<char>(0xC0 | (c >> 6));
        bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        bytes[length++] = static_cast<char>(0xE0 | (c >> 12));
        bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        bytes[length++] = static_cast<char>(0xF0 | (c >> 18));
        bytes[length++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        bytes[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[length++] = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.append(bytes, length);
}

// Appends `text` folded code point by code point, every one of them kept (U+FEFF
// too); false at a lone surrogate.
bool appendFolded(std::string& out, QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return false;
        }
        appendUTF8(out, QChar::toCaseFolded(c));
    }
    return true;
}

// The scalar of the well-formed UTF-8 sequence at `at` and its length, or a length
// of 0 where the bytes there are not well-formed UTF-8.
std::pair<char32_t, std::size_t> decodeUTF8(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t scalar = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        scalar = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;  // no overlong form
        if (lead == 0xED) high = 0x9F; // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        scalar = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return {0, 0};
    }
    if (text.size() - at < length || byte(1) < low || byte(1) > high) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80) return {0, 0};
        scalar = (scalar << 6) | (byte(k) & 0x3F);
    }
    return {scalar, length};
}

// One field of a key, as the list shows it: well-formed UTF-8 (the common case) is
// folded as it is read; a field with ill-formed bytes is read as text first (each
// becomes U+FFFD, as the list shows it), then folded.
void appendField(std::string& out, std::string_view field) {
    const std::size_t start = out.size();
    for (std::size_t at = 0; at < field.size();) {
        // A run of ASCII at once.
        std::size_t run = at;
        while (run < field.size() && static_cast<unsigned char>(field[run]) < 0x80) ++run;
        if (run > at) {
            const std::size_t from = out.size();
            out.append(field.data() + at, run - at);
            for (auto c = out.begin() + static_cast<std::ptrdiff_t>(from); c != out.end(); ++c) {
                if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
            }
            at = run;
            continue;
        }
        const auto [scalar, length] = decodeUTF8(field, at);
        if (length == 0) {
            out.resize(start);
            // QString::fromUtf8 would take a leading U+FEFF for a byte order mark and drop it.
            QStringDecoder utf8(QStringDecoder::Utf8,
                                QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
            appendFolded(out, QString(utf8.decode(QByteArrayView(field.data(), static_cast<qsizetype>(field.size())))));
            return;
        }
        appendUTF8(out, QChar::toCaseFolded(scalar));
        at += length;
    }
}

// The keys of tracks [begin, end): their text, and where each key ends in it.
struct KeyPart {
    std::string text;
    std::vector<std::size_t> ends;
};

void appendKey(std::string& text, const Track& track) {
    appendField(text, track.fileName);
    text += ' ';
    appendField(text, track.relativePath);
    text += ' ';
    if (track.title) appendField(text, *track.title);
    text += ' ';
    if (track.artist) appendField(text, *track.artist);
    text += ' ';
    if (track.album) appendField(text, *track.album);
}

bool sameTexts(const Track& a, const Track& b) {
    return a.fileName == b.fileName && a.relativePath == b.relativePath && a.title == b.title &&
           a.artist == b.artist && a.album == b.album;
}

// How many parts the keys of `rows` rows are made in, counted once per list: steps
// that meet again in the same parts must share the count, as the cores that decide it
// may change between them.
std::size_t partsFor(std::size_t rows) {
    return std::max<std::size_t>(1, partCount(rows, rowsPerThread, mostThreads));
}

// Runs work(part, begin, end) over the rows [0, rows) in `parts` parts at once, each
// on its own thread (or on this one where no thread can be started).
template <class Work>
void inParts(std::size_t rows, std::size_t parts, const Work& work) {
    const auto bound = [&](std::size_t part) { return rows * part / parts; };
    runInParts(parts, 1, parts, [&](std::size_t first, std::size_t last) {
        for (std::size_t part = first; part < last; ++part) work(part, bound(part), bound(part + 1));
    });
}

KeyPart keysOf(const std::vector<Track>& tracks, std::size_t begin, std::size_t end) {
    // Sized once from the fields' own lengths (exact for ASCII, the common case), so
    // the text is not grown by doubling.
    const auto length = [](const std::optional<std::string>& field) { return field ? field->size() : 0; };
    std::size_t bytes = 0;
    for (std::size_t row = begin; row < end; ++row) {
        const Track& track = tracks[row];
        bytes += track.fileName.size() + track.relativePath.size() + length(track.title) + length(track.artist) +
                 length(track.album) + 4;
    }
    KeyPart part;
    part.text.reserve(bytes);
    part.ends.reserve(end - begin);
    for (std::size_t row = begin; row < end; ++row) {
        appendKey(part.text, tracks[row]);
        part.ends.push_back(part.text.size());
    }
    return part;
}

} // namespace

SearchKeys::SearchKeys(const std::vector<Track>& tracks) {
    std::vector<KeyPart> parts(mostThreads);
    inParts(tracks.size(), partsFor(tracks.size()), [&](std::size_t part, std::size_t begin, std::size_t end) {
        parts[part] = keysOf(tracks, begin, end);
    });
    if (parts[1].ends.empty()) {
        text_ = std::move(parts[0].text);
        ends_ = std::move(parts[0].ends);
        text_.shrink_to_fit();
        return;
    }
    std::size_t bytes = 0;
    for (const KeyPart& part : parts) bytes += part.text.size();
    text_.reserve(bytes);
    adviseHugePages(text_.data(), bytes);
    ends_.reserve(tracks.size());
    for (KeyPart& part : parts) {
        const std::size_t offset = text_.size();
        text_ += part.text;
        for (const std::size_t end : part.ends) ends_.push_back(offset + end);
        part = {};
    }
}

SearchKeys::SearchKeys(const std::vector<Track>& tracks, const std::vector<Track>& earlier,
                       const RowIndex& earlierIndex, const SearchKeys& earlierKeys) {
    // First where each key comes from and its length (a key made anew goes to its
    // part's own text), then every key copied to its place in one text.
    constexpr std::size_t made = std::size_t(1) << (sizeof(std::size_t) * 8 - 1); // marks an offset in `fresh`
    std::vector<std::size_t> from(tracks.size());
    ends_.resize(tracks.size());
    // Both runs in the same parts: a row made anew reads its key from its own part's text.
    const std::size_t parts = partsFor(tracks.size());
    std::vector<std::string> fresh(mostThreads);
    inParts(tracks.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            const Track& track = tracks[row];
            const std::optional<std::size_t> before = earlierIndex.find(earlier, track.id);
            if (before && *before < earlierKeys.size() && sameTexts(earlier[*before], track)) {
                from[row] = earlierKeys.begin(*before);
                ends_[row] = earlierKeys.ends_[*before] - from[row]; // the length, for now
            } else {
                from[row] = made | fresh[part].size();
                appendKey(fresh[part], track);
                ends_[row] = (made | fresh[part].size()) - from[row];
            }
        }
    });
    std::size_t end = 0;
    for (std::size_t& length : ends_) length = end += length;
    // A library's text is megabytes that are all written at once: in huge pages, it
    // takes a few page faults instead of thousands.
    text_.reserve(end);
    adviseHugePages(text_.data(), end);
    text_.resize(end);
    inParts(tracks.size(), parts, [&](std::size_t part, std::size_t begin, std::size_t last) {
        for (std::size_t row = begin; row < last; ++row) {
            const char* source = (from[row] & made) ? fresh[part].data() + (from[row] & ~made)
                                                    : earlierKeys.text_.data() + from[row];
            std::memcpy(text_.data() + this->begin(row), source, ends_[row] - this->begin(row));
        }
    });
}

std::optional<std::string> SearchKeys::needle(QStringView query) {
    std::string folded;
    if (!appendFolded(folded, query)) return std::nullopt;
    return folded;
}

std::vector<std::size_t> SearchKeys::matches(std::string_view needle) const {
    std::vector<std::size_t> rows;
    if (needle.empty()) return rows;
    const char* const base = text_.data();
    std::size_t at = 0;
    std::size_t row = 0;
    // One pass over the whole text: a hit that runs over the end of its key is no
    // match, and the search goes on from the next byte.
    while (row < ends_.size() && at < text_.size()) {
        const void* hit = memmem(base + at, text_.size() - at, needle.data(), needle.size());
        if (hit == nullptr) break;
        const auto offset = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
        while (ends_[row] <= offset) ++row;
        if (offset + needle.size() <= ends_[row]) {
            rows.push_back(row);
            at = ends_[row];
            ++row;
        } else {
            at = offset + 1;
        }
    }
    return rows;
}

void SearchKeys::move(std::size_t from, std::size_t to) {
    if (from == to || from >= size() || to >= size()) return;
    const std::size_t low = std::min(from, to);
    const std::size_t high = std::max(from, to);
    std::vector<std::size_t> lengths;
    lengths.reserve(high - low + 1);
    for (std::size_t row = low; row <= high; ++row) lengths.push_back(ends_[row] - begin(row));
    const auto text = text_.begin();
    if (from < to) {
        std::rotate(text + static_cast<std::ptrdiff_t>(begin(from)), text + static_cast<std::ptrdiff_t>(ends_[from]),
                    text + static_cast<std::ptrdiff_t>(ends_[to]));
        std::rotate(lengths.begin(), lengths.begin() + 1, lengths.end());
    } else {
        std::rotate(text + static_cast<std::ptrdiff_t>(begin(to)), text + static_cast<std::ptrdiff_t>(begin(from)),
                    text + static_cast<std::ptrdiff_t>(ends_[from]));
        std::rotate(lengths.begin(), lengths.end() - 1, lengths.end());
    }
    std::size_t end = begin(low);
    for (std::size_t row = low; row <= high; ++row) {
        end += lengths[row - low];
        ends_[row] = end;
    }
}

} // namespace usbmelodrift
