// Reaches the engine only through its public header and its JSON door.

#include <cstdio>
#include <string>

#include "engine/engine.hpp"

int main() {
    using namespace usbmelodrift;
    NativeEngine& engine = NativeEngine::shared();
    // An empty track list leaves nothing to order, so the reply must be exactly an empty array,
    // compared as text.
    const std::string reply =
        engine.executeJSON("sort", "consumer-1", R"({"tracks":[],"rule":"filename"})");
    if (reply != "[]") {
        std::fprintf(stderr, "unexpected reply: %s\n", reply.c_str());
        return 1;
    }
    // The id is cancelled before any request carries it; the later executeJSON must still end as
    // cancelled, not complain about its empty body.
    engine.cancel("consumer-2");
    try {
        engine.executeJSON("sort", "consumer-2", "{}");
        std::fprintf(stderr, "a cancelled request ran\n");
        return 1;
    } catch (const CoreFailure& failure) {
        if (failure.message != "operation:cancelled") {
            std::fprintf(stderr, "unexpected failure: %s\n", failure.what());
            return 1;
        }
    }
    std::puts("engine reached through add_subdirectory");
    return 0;
}
