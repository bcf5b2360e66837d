#pragma once

// The maintenance scope guard: before any in-place renaming work on a folder (the
// root), prove that the root is a self-contained renaming scope on its volume. No
// folder between the root and the mount point may be a scope or hold a scope's
// marker, and nothing below the root may belong to another scope. So two renaming
// scopes never nest. The guard writes nothing and keeps no state.

#include <cstdint>
#include <string>

#include "engine/foundation/safe_directory.hpp"

namespace usbmelodrift {

class OperationContext;

// The file that marks a foreign renaming scope. This engine never writes it.
inline constexpr const char* scopeFileName = ".usb-melodrift-scope.json";

// Deepest folder level below the root that the walk reads (the root is level 0).
inline constexpr std::int64_t maximumScopeDepth = 64;

// Proves that `root` lies on the volume mounted at `volumePath`, that no folder from
// the root's parent up to and including the mount point holds a marker name or the
// scope file, that the root holds no scope file, and that no folder below it holds a
// marker name or the scope file. The root's own journal folder is allowed.
// `context` may be null (the status): the walk then cannot be cancelled.
// Failures: "maintenance:unsafePath", "maintenance:scopeConflict",
// "Cannot inspect <name>.", "operation:cancelled", and those of the folder layer.
void verifyMaintenanceScope(const SafeDirectory& root, const std::string& volumePath,
                            OperationContext* context);

// The walk below one folder at `depth` (0 for the root); depth-first in listing order,
// never following links. Called by verifyMaintenanceScope and by itself.
void scanForNestedScope(const SafeDirectory& folder, std::int64_t depth,
                        OperationContext* context);

} // namespace usbmelodrift
