#include "engine/native/native_engine.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <typeinfo>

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

nlohmann::json EngineRecord::json() const {
    if (!encode_) throw JSONCodingError("The record is empty");
    return encode_(value_);
}

namespace {

// What one row of the operation table is given besides its arguments: the door's
// one policy and file engine and the request's context.
struct CaseRun {
    VolumePolicy& policy;
    FileEngine& files;
    OperationContext& context;
};

// The record an operation reads, and its decoder from JSON. An operation without a
// type reads nothing from its arguments.
struct ArgumentsCoding {
    const std::type_info* type = nullptr;
    std::any (*decode)(const nlohmann::json&) = nullptr;
};

template <class Arguments>
ArgumentsCoding codingOf() {
    return {&typeid(Arguments), [](const nlohmann::json& json) { return std::any(decodeRecord<Arguments>(json)); }};
}

struct OperationCase {
    std::string_view name;
    ArgumentsCoding arguments;
    // Given the arguments as the operation's own record (moved out of `given`).
    EngineRecord (*run)(const CaseRun& door, std::any& given);
};

template <class Arguments>
Arguments argumentsOf(std::any& given) {
    return std::move(*std::any_cast<Arguments>(&given));
}

// Compared in this order, letter case counting; the first name that matches is taken.
const std::array<OperationCase, 13> operationTable{{
    {"scan", codingOf<PathArguments>(),
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<PathArguments>(given);
         return EngineRecord::of(scanLibrary(arguments.path, door.context));
     }},
    {"drives", {}, // reads nothing from its arguments
     [](const CaseRun& door, std::any&) { return EngineRecord::of(door.policy.listDrives()); }},
    {"validateTarget", codingOf<PathArguments>(),
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<PathArguments>(given);
         return EngineRecord::of(door.policy.validate(arguments.path, false));
     }},
    {"identify", codingOf<PathArguments>(), // the same as "validateTarget"
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<PathArguments>(given);
         return EngineRecord::of(door.policy.validate(arguments.path, false));
     }},
    {"sort", codingOf<SortArguments>(),
     [](const CaseRun&, std::any& given) {
         auto arguments = argumentsOf<SortArguments>(given);
         return EngineRecord::of(sortTracks(std::move(arguments.tracks), arguments.rule));
     }},
    {"move", codingOf<MoveArguments>(),
     [](const CaseRun&, std::any& given) {
         auto arguments = argumentsOf<MoveArguments>(given);
         return EngineRecord::of(moveTrack(std::move(arguments.tracks), arguments.id, arguments.position));
     }},
    {"outputNames", codingOf<OutputArguments>(),
     [](const CaseRun&, std::any& given) {
         const auto arguments = argumentsOf<OutputArguments>(given);
         return EngineRecord::of(outputNames(arguments.tracks, arguments.numberedNames));
     }},
    {"prepare", codingOf<CopyArguments>(),
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<CopyArguments>(given);
         return EngineRecord::of(door.files.prepare(arguments, door.context));
     }},
    {"diagnostic", codingOf<DiagnosticArguments>(),
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<DiagnosticArguments>(given);
         return EngineRecord::of(door.files.diagnostic(arguments, door.context));
     }},
    {"maintenanceStatus", codingOf<SourceArguments>(), // reads no state of the file engine but its policy
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<SourceArguments>(given);
         return EngineRecord::of(maintenanceStatus(door.files, arguments, door.context));
     }},
    {"previewMaintenance", codingOf<MaintenanceArguments>(),
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<MaintenanceArguments>(given);
         return EngineRecord::of(previewMaintenance(door.files, arguments, door.context));
     }},
    {"applyMaintenance", codingOf<ApplyArguments>(),
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<ApplyArguments>(given);
         return EngineRecord::of(applyMaintenance(door.files, arguments, door.context));
     }},
    {"restoreMaintenance", codingOf<SourceArguments>(), // reads no state of the file engine but its policy
     [](const CaseRun& door, std::any& given) {
         const auto arguments = argumentsOf<SourceArguments>(given);
         return EngineRecord::of(restoreMaintenance(door.files, arguments, door.context));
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

// The operation's own argument record: a given record of that very type as it is,
// anything else decoded from its JSON value.
std::any argumentsFor(const OperationCase& selected, std::variant<nlohmann::json, EngineRecord>& given) {
    if (!selected.arguments.decode) return {};
    if (auto* record = std::get_if<EngineRecord>(&given)) {
        if (record->value().type() == *selected.arguments.type) return std::move(record->value());
        return selected.arguments.decode(record->json());
    }
    return selected.arguments.decode(std::get<nlohmann::json>(given));
}

} // namespace

std::string NativeEngine::executeJSON(const std::string& operation, const std::string& requestID,
                                      const std::string& argumentsJSON) {
    std::string reply;
    run(
        operation, requestID, [&argumentsJSON] { return GivenArguments(parseJSONText(argumentsJSON)); },
        [&reply](EngineRecord& result) { reply = dumpJSON(result.json()); });
    return reply;
}

void NativeEngine::executeRecord(const std::string& operation, const std::string& requestID,
                                 const std::function<EngineRecord()>& makeArguments,
                                 const std::function<void(EngineRecord&)>& takeResult) {
    run(
        operation, requestID, [&makeArguments] { return GivenArguments(makeArguments()); }, takeResult);
}

// Every exit, whatever is thrown, goes through the destructors in reverse order:
// the registration clears `active` under stateLock, then the door's reference to
// the context goes, then the claim is released. Only then is the failure passed on.
void NativeEngine::run(const std::string& operation, const std::string& requestID,
                       const std::function<GivenArguments()>& giveArguments, const ResultTaker& takeResult) try {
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
    GivenArguments given = giveArguments();
    const OperationCase& selected = selectOperation(operation);
    std::any arguments = argumentsFor(selected, given);
    given = nlohmann::json(); // a record that was decoded from JSON is no longer needed
    if (current.beforeEngineOperation) current.beforeEngineOperation(operation, *context);
    EngineRecord result = selected.run(CaseRun{*policy, *files, *context}, arguments);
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
