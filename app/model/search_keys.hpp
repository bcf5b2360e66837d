#pragma once

// The search's text of every track, case-folded once when the list is made, so a
// keystroke is one byte search over the folded text instead of building and folding
// 100,000 strings. A track matches when the folded query occurs in its key: its file
// name, relative path, title, artist and album joined by single spaces (a missing
// tag counts as empty), each code point folded by Qt's simple case folding, the
// same folding QString::contains uses with Qt::CaseInsensitive.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

#include "app/model/row_index.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift {

class SearchKeys {
public:
    SearchKeys() = default;
    // The keys of `tracks`, in list order.
    explicit SearchKeys(const std::vector<Track>& tracks);
    // The same, each key taken from `earlierKeys` (the keys of `earlier`, indexed by
    // `earlierIndex`) where the track's id is there with the same texts, and made
    // anew where not: a sorted list's keys are copied, not folded again.
    SearchKeys(const std::vector<Track>& tracks, const std::vector<Track>& earlier, const RowIndex& earlierIndex,
               const SearchKeys& earlierKeys);

    // The query as a folded needle; absent when no key can hold it (a lone
    // surrogate, which text read from UTF-8 never contains). `query` is not empty.
    static std::optional<std::string> needle(QStringView query);
    // The rows whose key holds `needle`, ascending.
    std::vector<std::size_t> matches(std::string_view needle) const;
    // The keys follow a move of one track from row `from` to row `to`, the rows
    // between shifting by one.
    void move(std::size_t from, std::size_t to);

    std::size_t size() const { return ends_.size(); }

private:
    std::size_t begin(std::size_t row) const { return row == 0 ? 0 : ends_[row - 1]; }

    std::string text_;                // every key, one after the other, as UTF-8
    std::vector<std::size_t> ends_;   // the end of each row's key in text_
};

} // namespace usbmelodrift
