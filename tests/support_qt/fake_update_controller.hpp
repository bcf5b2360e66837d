#pragma once

// An update controller for tests: the test plays the update mechanism, asking the
// delegate its questions and changing the can-check flag by hand; the controller
// records starts and user-initiated checks.

#include <functional>
#include <memory>
#include <optional>

#include "app/model/brisko_updater.hpp"

namespace usbmelodrift::testing {

class FakeUpdateController : public UpdateController {
public:
    explicit FakeUpdateController(UpdateDelegate& delegate) : delegate(delegate) {}

    void start() override { ++starts; }
    bool canCheck() const override { return canCheckValue; }
    void observeCanCheck(std::function<void(bool)> observer) override {
        ++observations;
        canCheckObserver = std::move(observer);
        if (canCheckObserver) canCheckObserver(canCheckValue);
    }
    void checkForUpdates() override { ++userChecks; }

    void setCanCheck(bool value) {
        canCheckValue = value;
        if (canCheckObserver) canCheckObserver(value);
    }
    // The mechanism's own schedule asks whether it may check; true when allowed.
    std::optional<UpdateError> scheduledCheck() { return delegate.mayPerformUpdateCheck(); }

    UpdateDelegate& delegate;
    std::function<void(bool)> canCheckObserver;
    bool canCheckValue = false;
    int starts = 0;
    int observations = 0;
    int userChecks = 0;
};

// Makes FakeUpdateController instances and remembers the last one made.
struct FakeUpdateControllerFactory {
    FakeUpdateController* made = nullptr;
    int count = 0;

    UpdateControllerFactory factory() {
        return [this](UpdateDelegate& delegate) {
            auto controller = std::make_unique<FakeUpdateController>(delegate);
            made = controller.get();
            ++count;
            return controller;
        };
    }
};

} // namespace usbmelodrift::testing
