#pragma once

// The public header of the USB Melodrift engine: what a caller outside engine/
// includes. It brings in the door (NativeEngine and its asynchronous bridge), the
// records and their JSON coding, CoreFailure, VolumePolicy, OperationContext and the
// track ordering rules.
//
// A caller reaches the engine through NativeEngine::shared().executeJSON(operation,
// requestID, argumentsJSON), or asynchronously through executeJSONAsync; a caller in
// the same process takes the typed road (executeRecord, executeRecordAsync), which
// hands the records over as they are. Every
// failure is a CoreFailure whose `message` is either an English sentence or an
// "area:reason" key.

#include "engine/foundation/core_failure.hpp"
#include "engine/foundation/operation_context.hpp"
#include "engine/foundation/ordering.hpp"
#include "engine/foundation/parallel_parts.hpp"
#include "engine/foundation/records.hpp"
#include "engine/foundation/records_json.hpp"
#include "engine/foundation/volume_policy.hpp"
#include "engine/native/native_engine.hpp"
#include "engine/native/operation_bridge.hpp"
#include "engine/native/track_list_copy.hpp"
