#include "app/model/search_keys.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include <QStringDecoder>

namespace usbmelodrift {

namespace {

// Appends `text` folded code point by code point; false at a lone surrogate.
bool appendFolded(std::string& out, QStringView text) {
    // Gathered as UTF-16: QString::fromUcs4 would take a leading U+FEFF for a byte
    // order mark and drop it.
    std::u16string folded;
    folded.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            return false;
        }
        const char32_t lower = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(lower)) {
            folded.push_back(QChar::highSurrogate(lower));
            folded.push_back(QChar::lowSurrogate(lower));
        } else {
            folded.push_back(static_cast<char16_t>(lower));
        }
    }
    const QByteArray utf8 = QStringView(folded).toUtf8();
    out.append(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    return true;
}

// One field of a key. Plain ASCII, the common case, is folded byte by byte; other
// text is read whole (ill-formed bytes become U+FFFD, and a leading U+FEFF stays a
// character, where QString::fromUtf8 would drop it), then folded.
void appendField(std::string& out, std::string_view field) {
    const bool ascii = std::all_of(field.begin(), field.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
        QStringDecoder utf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        appendFolded(out, QString(utf8.decode(QByteArrayView(field.data(), static_cast<qsizetype>(field.size())))));
        return;
    }
    for (const char c : field) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

SearchKeys::SearchKeys(const std::vector<Track>& tracks) {
    // Sized once from the fields' own lengths (exact for ASCII, the common case), so
    // the text is not grown by doubling and copied again at the end: a library's keys
    // are built while the list they replace is still held.
    const auto length = [](const std::optional<std::string>& field) { return field ? field->size() : 0; };
    std::size_t bytes = 0;
    for (const Track& track : tracks) {
        bytes += track.fileName.size() + track.relativePath.size() + length(track.title) + length(track.artist) +
                 length(track.album) + 4;
    }
    text_.reserve(bytes);
    ends_.reserve(tracks.size());
    for (const Track& track : tracks) {
        appendField(text_, track.fileName);
        text_ += ' ';
        appendField(text_, track.relativePath);
        text_ += ' ';
        appendField(text_, track.title.value_or(std::string()));
        text_ += ' ';
        appendField(text_, track.artist.value_or(std::string()));
        text_ += ' ';
        appendField(text_, track.album.value_or(std::string()));
        ends_.push_back(text_.size());
    }
    text_.shrink_to_fit();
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
