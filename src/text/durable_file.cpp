/*
 * Keeps one process-wide watch in a function-local static and calls it directly, on the thread
 * that did the step, when one is set.
 */
#include "text/durable_file_steps.h"

namespace zorvane {

namespace {

DurableStepWatch& Watch() {
    static DurableStepWatch watch;
    return watch;
}

}  // namespace

void WatchDurableSteps(DurableStepWatch watch) {
    Watch() = std::move(watch);
}

void DurableStepDone(std::string_view step, const std::string& path) {
    if (Watch()) {
        Watch()(step, path);
    }
}

}  // namespace zorvane
