#include "engine/native/native_engine.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/files/file_engine.hpp"
#include "engine/files/maintenance_plan.hpp"
#include "engine/files/maintenance_status.hpp"
#include "engine/foundation/library_scan.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/usb_volume_policy.hpp"

namespace usbmelodrift {

// ---- the busy claim and the registration -------------------------------------

// Held from the start of a request to its very end. Only ever tried: a second
// request is refused at once and never queues. An atomic exchange cannot fail
// spuriously the way a try_lock may.
class NativeEngine::BusyClaim {
public:
    explicit BusyClaim(std::atomic<bool>& flag) : flag(flag) {
        bool expected = false;
        if (!flag.compare_exchange_strong(expected, true, std::memory_order_acquire,
                                          std::memory_order_relaxed)) {
            throw CoreFailure("An operation is already running.");
        }
    }
    ~BusyClaim() { flag.store(false, std::memory_order_release); }
    BusyClaim(const BusyClaim&) = delete;
    BusyClaim& operator=(const BusyClaim&) = delete;

private:
    std::atomic<bool>& flag;
};

// Makes the context the door's active one, consuming any early cancellation of
// its ID, and clears it again on every exit. Registration and clean-up run under
// stateLock, as cancel() does, so no cancellation falls between them.
class NativeEngine::Registration {
public:
    Registration(NativeEngine& engine, std::shared_ptr<OperationContext> context)
        : engine(engine) {
        std::lock_guard guard(engine.stateLock);
        auto& early = engine.earlyCancellation;
        auto firstRemoved = std::remove(early.begin(), early.end(), context->requestID);
        if (firstRemoved != early.end()) {
            context->markCancelled();
            early.erase(firstRemoved, early.end());
        }
        engine.active = std::move(context);
    }
    ~Registration() {
        std::lock_guard guard(engine.stateLock);
        engine.active.reset();
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    NativeEngine& engine;
};

// ---- construction --------------------------------------------------------------

NativeEngine::NativeEngine(std::shared_ptr<VolumePolicy> volumePolicy,
                           std::optional<std::string> diagnosticRoot)
    : policy(std::move(volumePolicy)),
      files(std::make_unique<FileEngine>(policy, std::move(diagnosticRoot))) {
    if (!policy) throw CoreFailure("The engine needs a volume policy.");
}

NativeEngine::~NativeEngine() = default;

NativeEngine& NativeEngine::shared() {
    // Leaked on purpose: a worker still running when the process exits must never
    // meet a destroyed engine.
    static NativeEngine* const instance =
        new NativeEngine(std::make_shared<USBVolumePolicy>(), defaultDiagnosticRoot());
    return *instance;
}

// ---- the dispatcher ------------------------------------------------------------

namespace {

// Every failure of a request leaves the door as a CoreFailure; JSON coding
// failures keep the coder's own text.
[[noreturn]] void rethrowAsCoreFailure() {
    try {
        throw;
    } catch (const CoreFailure&) {
        throw;
    } catch (const JSONCodingError& error) {
        throw CoreFailure(error.what());
    } catch (const nlohmann::json::exception& error) {
        throw CoreFailure(error.what());
    } catch (const std::exception& error) {
        throw CoreFailure(error.what());
    }
}

} // namespace

namespace {

// What one row of the operation table is given: the door's one policy and file
// engine, the request's context, and the call to make once the arguments are
// decoded, right before the engine operation starts.
struct CaseRun {
    VolumePolicy& policy;
    FileEngine& files;
    OperationContext& context;
    const std::function<void()>& started;
};

struct OperationCase {
    std::string_view name;
    nlohmann::json (*run)(const CaseRun& door, const nlohmann::json& arguments);
};

template <class Arguments>
Arguments argumentsOf(const CaseRun& door, const nlohmann::json& json) {
    Arguments arguments = decodeRecord<Arguments>(json);
    door.started();
    return arguments;
}

// Compared in this order, letter case counting; the first name that matches is taken.
const std::array<OperationCase, 13> operationTable{{
    {"scan",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<PathArguments>(door, json);
         return toJSON(scanLibrary(arguments.path, door.context));
     }},
    {"drives", // reads nothing from its arguments
     [](const CaseRun& door, const nlohmann::json&) {
         door.started();
         return toJSON(door.policy.listDrives());
     }},
    {"validateTarget",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<PathArguments>(door, json);
         return toJSON(door.policy.validate(arguments.path, false));
     }},
    {"identify", // the same as "validateTarget"
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<PathArguments>(door, json);
         return toJSON(door.policy.validate(arguments.path, false));
     }},
    {"sort",
     [](const CaseRun& door, const nlohmann::json& json) {
         auto arguments = argumentsOf<SortArguments>(door, json);
         return toJSON(sortTracks(std::move(arguments.tracks), arguments.rule));
     }},
    {"move",
     [](const CaseRun& door, const nlohmann::json& json) {
         auto arguments = argumentsOf<MoveArguments>(door, json);
         return toJSON(moveTrack(std::move(arguments.tracks), arguments.id, arguments.position));
     }},
    {"outputNames",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<OutputArguments>(door, json);
         return toJSON(outputNames(arguments.tracks, arguments.numberedNames));
     }},
    {"prepare",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<CopyArguments>(door, json);
         return toJSON(door.files.prepare(arguments, door.context));
     }},
    {"diagnostic",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<DiagnosticArguments>(door, json);
         return toJSON(door.files.diagnostic(arguments, door.context));
     }},
    {"maintenanceStatus", // reads no state of the file engine but its policy
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<SourceArguments>(door, json);
         return toJSON(maintenanceStatus(door.files, arguments, door.context));
     }},
    {"previewMaintenance",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<MaintenanceArguments>(door, json);
         return toJSON(previewMaintenance(door.files, arguments, door.context));
     }},
    {"applyMaintenance",
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<ApplyArguments>(door, json);
         return toJSON(applyMaintenance(door.files, arguments, door.context));
     }},
    {"restoreMaintenance", // reads no state of the file engine but its policy
     [](const CaseRun& door, const nlohmann::json& json) {
         const auto arguments = argumentsOf<SourceArguments>(door, json);
         return toJSON(restoreMaintenance(door.files, arguments, door.context));
     }},
}};

const OperationCase& selectOperation(const std::string& operation) {
    const auto found = std::find_if(operationTable.begin(), operationTable.end(),
                                    [&](const OperationCase& entry) { return entry.name == operation; });
    if (found == operationTable.end()) {
        throw CoreFailure("Unknown native operation: " + operation);
    }
    return *found;
}

} // namespace

std::string NativeEngine::executeJSON(const std::string& operation, const std::string& requestID,
                                      const std::string& argumentsJSON) {
    std::string reply;
    run(operation, requestID, [&argumentsJSON] { return parseJSONText(argumentsJSON); },
        [&reply](const nlohmann::json& result) { reply = dumpJSON(result); });
    return reply;
}

// Every exit, whatever is thrown, goes through the destructors in reverse order:
// the registration clears `active` under stateLock, then the door's reference to
// the context goes, then the claim is released. Only then is the failure passed on.
void NativeEngine::run(const std::string& operation, const std::string& requestID,
                       const ArgumentEncoder& encodeArguments, const ResultTaker& takeResult) try {
    BusyClaim claim(busy);

    TestHooks current;
    {
        std::lock_guard guard(stateLock);
        current = hooks;
    }
    std::function<void(const FileProgress&)> observer;
    if (current.progressObserver) {
        observer = [watch = current.progressObserver, requestID](const FileProgress& progress) {
            watch(requestID, progress);
        };
    }
    auto context = std::make_shared<OperationContext>(requestID, std::move(observer));
    Registration registration(*this, context);

    context->checkCancelled();
    const nlohmann::json arguments = encodeArguments();
    const OperationCase& selected = selectOperation(operation);
    const std::function<void()> started = [&] {
        if (current.beforeEngineOperation) current.beforeEngineOperation(operation, *context);
    };
    const nlohmann::json result = selected.run(CaseRun{*policy, *files, *context, started}, arguments);
    // The reply is made while the door is still held and `active` still names the request.
    takeResult(result);
} catch (...) {
    rethrowAsCoreFailure();
}

// ---- cancellation and polling ---------------------------------------------------

void NativeEngine::cancel(const std::string& requestID) {
    std::lock_guard guard(stateLock);
    if (active && active->requestID == requestID) {
        active->markCancelled();
        return;
    }
    if (earlyCancellation.size() >= earlyCancellationLimit) earlyCancellation.pop_front();
    earlyCancellation.push_back(requestID);
}

std::optional<OperationContext::Snapshot> NativeEngine::progressSnapshot() {
    std::lock_guard guard(stateLock);
    if (!active) return std::nullopt;
    return active->readProgress();
}

// ---- test seams -------------------------------------------------------------------

void NativeEngine::setTestHooks(TestHooks newHooks) {
    std::lock_guard guard(stateLock);
    hooks = std::move(newHooks);
}

std::vector<std::string> NativeEngine::earlyCancellations() {
    std::lock_guard guard(stateLock);
    return {earlyCancellation.begin(), earlyCancellation.end()};
}

FileEngine& NativeEngine::fileEngine() { return *files; }

} // namespace usbmelodrift
