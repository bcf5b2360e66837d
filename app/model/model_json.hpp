#pragma once

// JSON coding of the model's own records (the history file), with the engine's
// strict reader: every key required, keys in any order, unknown keys ignored,
// dates as JSON numbers of seconds since 2001-01-01 00:00:00 UTC.

#include <cstdint>

#include <QByteArray>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include "app/model/app_types.hpp"
#include "engine/engine.hpp"

namespace usbmelodrift {

// The content of the history file.
struct HistoryDocument {
    std::int64_t version = 1;
    QList<SavedDevice> devices;
};

nlohmann::json toJSON(const PlayerProfile& value);
nlohmann::json toJSON(const SavedDevice& value);
nlohmann::json toJSON(const HistoryDocument& value);

// Found through the tag by the engine's decodeRecord<T>().
PlayerProfile decode(const nlohmann::json& json, json_detail::Tag<PlayerProfile>);
SavedDevice decode(const nlohmann::json& json, json_detail::Tag<SavedDevice>);
HistoryDocument decode(const nlohmann::json& json, json_detail::Tag<HistoryDocument>);

// Compact UTF-8 JSON text of the document. Throws JSONCodingError.
QByteArray encodeHistoryDocument(const HistoryDocument& document);
// Parses and decodes; throws JSONCodingError for any fault (text, form or type).
HistoryDocument decodeHistoryDocument(const QByteArray& bytes);

} // namespace usbmelodrift
