#include <array>
#include <cstdio>

#include "engine/files/file_engine.hpp"
#include "engine/foundation/core_failure.hpp"

namespace usbmelodrift {

PrepareResult FileEngine::diagnostic(const DiagnosticArguments& arguments, OperationContext& context) {
    if (!diagnosticRoot) {
        throw CoreFailure("The bundled diagnostic audio is missing.");
    }
    // Written 3, 1, 4, 2: a player in write order plays 3-1-4-2, one sorting by
    // name plays 1-2-3-4; the tones' tags make title order 2-4-1-3 and track
    // order 4-3-2-1.
    static constexpr std::array<int, 4> writeOrder{3, 1, 4, 2};
    CopyArguments copy;
    copy.sourceRoot = *diagnosticRoot;
    copy.targetPath = arguments.targetPath;
    copy.folderName = arguments.folderName;
    copy.numberedNames = false;
    for (const int n : writeOrder) {
        char name[32];
        std::snprintf(name, sizeof name, "/%02d-tone.mp3", n);
        copy.trackPaths.push_back(*diagnosticRoot + name);
    }
    return prepare(copy, context);
}

} // namespace usbmelodrift
