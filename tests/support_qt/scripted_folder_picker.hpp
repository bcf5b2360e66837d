#pragma once

// A folder picker for tests: answers each request with the next scripted reply
// (a path, or nothing for a cancelled picker) and records every request it saw.
// A request beyond the script is answered with nothing and counted as unexpected.

#include <deque>
#include <optional>
#include <vector>

#include <QString>

#include "app/model/folder_access.hpp"

namespace usbmelodrift::testing {

class ScriptedFolderPicker : public FolderPicker {
public:
    ScriptedFolderPicker() = default;
    explicit ScriptedFolderPicker(std::vector<std::optional<QString>> replies)
        : replies_(replies.begin(), replies.end()) {}

    void reply(std::optional<QString> path) { replies_.push_back(std::move(path)); }

    std::optional<QString> pickFolder(const FolderPickerRequest& request) override {
        requests.push_back(request);
        if (replies_.empty()) {
            ++unexpectedRequests;
            return std::nullopt;
        }
        const bool cancelled = !replies_.front().has_value();
        const QString path = replies_.front().value_or(QString());
        replies_.pop_front();
        if (cancelled) return std::nullopt;
        return path;
    }

    std::size_t pendingReplies() const { return replies_.size(); }

    std::vector<FolderPickerRequest> requests;
    int unexpectedRequests = 0;

private:
    std::deque<std::optional<QString>> replies_;
};

} // namespace usbmelodrift::testing
