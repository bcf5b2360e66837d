#pragma once

// The one door between the application model and the engine: it runs one named
// operation at a time, with JSON-coded records (the door of other programs and of
// tests) or with the records themselves (the typed road of the application, which
// makes no JSON at all when the types match), registers the running operation
// under its request ID so that it can be cancelled (also before it has started),
// and lets a poller read the running operation's latest progress.
//
// Locks, always taken in this order and never the other way round: the busy claim,
// then `stateLock`, then the running context's `lock`. The busy claim is an atomic
// flag that is only ever tried, so nobody waits for it. `stateLock` and context
// locks are held for a few field reads and writes only, never across engine work or
// JSON coding, so neither a cancellation nor a progress poll waits for the engine.

#include <any>
#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/volume_policy.hpp"

namespace usbmelodrift {

class FileEngine;

// One record on the typed road: the value itself, and how to code it as JSON when a
// caller or an operation reads another record type than the one it is given.
class EngineRecord {
public:
    EngineRecord() = default;

    // Takes the record as it is (moved when given an rvalue).
    template <class Record>
    static EngineRecord of(Record record) {
        return EngineRecord(std::any(std::move(record)), [](const std::any& value) {
            if constexpr (std::is_same_v<Record, nlohmann::json>) {
                return std::any_cast<const nlohmann::json&>(value); // a JSON value is its own coding
            } else {
                return nlohmann::json(toJSON(std::any_cast<const Record&>(value)));
            }
        });
    }

    const std::any& value() const noexcept { return value_; }
    std::any& value() noexcept { return value_; }
    // The record's JSON value, as the JSON door would code it. May throw JSONCodingError.
    nlohmann::json json() const;

private:
    using Encoder = nlohmann::json (*)(const std::any&);
    EngineRecord(std::any value, Encoder encode) : value_(std::move(value)), encode_(encode) {}

    std::any value_;
    Encoder encode_ = nullptr;
};

// How the door turns the engine result's JSON into the reply type the caller asked
// for. Callers with reply records of their own specialise it; a specialisation
// that names an engine record type as `Record` has its reply made from that record
// (Reply(Record&&)) where the result already is one, without the JSON.
template <class Reply>
struct ReplyCoding {
    static Reply decode(const nlohmann::json& json) { return decodeRecord<Reply>(json); }
};
// An optional reply receives a present value.
template <class Reply>
struct ReplyCoding<std::optional<Reply>> {
    static std::optional<Reply> decode(const nlohmann::json& json) {
        return ReplyCoding<Reply>::decode(json);
    }
};

namespace engine_detail {
template <class T>
struct OptionalOf {
    using type = void;
};
template <class T>
struct OptionalOf<std::optional<T>> {
    using type = T;
};
} // namespace engine_detail

// The result record as the reply type the caller asked for: moved as it is when it
// already is that type (or the value of that optional type); otherwise re-coded
// through its JSON value by ReplyCoding, so the reply is what the JSON door would
// give and a mismatch fails with the decoder's text.
template <class Reply>
Reply takeReply(EngineRecord& result) {
    if constexpr (requires { typename ReplyCoding<Reply>::Record; }) {
        using Record = typename ReplyCoding<Reply>::Record;
        if (auto* record = std::any_cast<Record>(&result.value())) return Reply(std::move(*record));
    } else {
        if (auto* exact = std::any_cast<Reply>(&result.value())) return std::move(*exact);
        using Inner = typename engine_detail::OptionalOf<Reply>::type;
        if constexpr (!std::is_void_v<Inner>) {
            if (auto* inner = std::any_cast<Inner>(&result.value())) return Reply(std::move(*inner));
        }
    }
    return ReplyCoding<Reply>::decode(result.json());
}

class NativeEngine {
public:
    // Early cancellations remembered at most; the next one pushes out the oldest.
    static constexpr std::size_t earlyCancellationLimit = 64;

    // Every operation that needs a volume policy (the drive list and validation, the
    // copy, the tones and the whole renaming, status and restore included) uses this
    // one policy. `diagnosticRoot` is the absolute, link-free folder of the tones.
    NativeEngine(std::shared_ptr<VolumePolicy> policy, std::optional<std::string> diagnosticRoot);
    ~NativeEngine();

    NativeEngine(const NativeEngine&) = delete;
    NativeEngine& operator=(const NativeEngine&) = delete;

    // The process-wide engine, built at first use (thread-safe) on the system's USB
    // policy and the installed "Diagnostic" folder. It is never destroyed, so a worker
    // still running at exit never touches a destroyed engine.
    static NativeEngine& shared();

    // Runs one operation synchronously on the calling thread: the argument JSON text
    // in, the engine result's JSON text out. Every failure is a CoreFailure: the
    // door's own ("An operation is already running.", "operation:cancelled",
    // "Unknown native operation: " + name), the engine operation's unchanged, and a
    // JSON coding failure with the decoder's or encoder's text.
    std::string executeJSON(const std::string& operation, const std::string& requestID,
                            const std::string& argumentsJSON);

    // The typed road: `makeArguments` makes the argument record inside the door, once
    // the request is registered and not cancelled; the named operation takes it as it
    // is when it is the operation's own record type, and otherwise decodes its own
    // record from the given record's JSON value. `takeResult` receives the result
    // record while the door is still held. Failures are those of executeJSON.
    void executeRecord(const std::string& operation, const std::string& requestID,
                       const std::function<EngineRecord()>& makeArguments,
                       const std::function<void(EngineRecord&)>& takeResult);

    // The typed road for a caller that knows its reply type (see takeReply). A reply
    // type that does not match the result fails with the decoder's text after the
    // work stands.
    template <class Reply, class Arguments>
    Reply execute(const std::string& operation, const std::string& requestID,
                  const Arguments& arguments) {
        std::optional<Reply> reply;
        executeRecord(
            operation, requestID, [&arguments] { return EngineRecord::of(arguments); },
            [&reply](EngineRecord& result) { reply.emplace(takeReply<Reply>(result)); });
        return std::move(*reply);
    }

    // Marks the running operation cancelled when it has this ID; otherwise remembers
    // the ID for a request that has not started yet. Never fails, never waits for
    // the running operation.
    void cancel(const std::string& requestID);

    // The poller's read: the running operation's request ID and latest progress,
    // or absent when the door is idle.
    std::optional<OperationContext::Snapshot> progressSnapshot();

    // ---- test seams (empty in production) ----
    struct TestHooks {
        // Called on the operation's thread right before the engine operation runs,
        // with its arguments decoded and the door held.
        std::function<void(const std::string& operation, OperationContext& context)>
            beforeEngineOperation;
        // Installed as each new context's progress observer.
        std::function<void(const std::string& requestID, const FileProgress& progress)>
            progressObserver;
    };
    // Takes effect from the next request on.
    void setTestHooks(TestHooks hooks);
    // The remembered early cancellations, oldest first.
    std::vector<std::string> earlyCancellations();
    // The door's one file engine (its copy hooks and tuning are test seams).
    FileEngine& fileEngine();

private:
    // What a request brings: the parsed JSON value of its arguments, or their record.
    using GivenArguments = std::variant<nlohmann::json, EngineRecord>;
    using ResultTaker = std::function<void(EngineRecord&)>;

    // The dispatcher: claim, register, cancellation test, arguments, operation,
    // result; clean-up on every exit. Failures come out as CoreFailure.
    void run(const std::string& operation, const std::string& requestID,
             const std::function<GivenArguments()>& giveArguments, const ResultTaker& takeResult);

    class BusyClaim;
    class Registration;

    const std::shared_ptr<VolumePolicy> policy;
    const std::unique_ptr<FileEngine> files;

    std::atomic<bool> busy{false};
    std::mutex stateLock;
    std::shared_ptr<OperationContext> active;     // under stateLock
    std::deque<std::string> earlyCancellation;    // under stateLock, oldest first
    TestHooks hooks;                              // under stateLock
};

} // namespace usbmelodrift
