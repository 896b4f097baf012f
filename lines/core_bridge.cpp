/*
 * Runs a body on a copy of the base layer with four services replaced, and gives back what it
 * wrote and how it ended. The services find the current run through variables shared by the file,
 * so runs must not overlap or nest.
 */
#include "lines/core_bridge.h"

#include <cstring>

#include "runtime/contained_run.h"

namespace {

// The layer's services are plain functions without a context: the run
// under way keeps its setting and its outcome here.
const CoreSetting* run_setting;
CoreOutcome outcome;
SystemLayer layer;

uint32_t Tick() {
  return run_setting->tick;
}

uint32_t Executable(char* buffer, uint32_t capacity) {
  const std::string& path = run_setting->executable;
  if (path.empty()) return run_setting->base->ExecutablePath(buffer, capacity);
  // The closing null must fit too: a path of 10 bytes needs a capacity of 11.
  if (path.size() + 1 > capacity) return 0;
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<uint32_t>(path.size());
}

int32_t Collect(int32_t handle, const void* bytes, uint32_t count) {
  if (handle != kStdOutput && handle != kStdError)
    return run_setting->base->Write(handle, bytes, count);
  std::string& to = handle == kStdOutput ? outcome.output : outcome.report;
  to.append(static_cast<const char*>(bytes), count);
  return 0;
}

}  // namespace

CoreOutcome RunInCore(const CoreSetting& setting, const std::function<void()>& body) {
  run_setting = &setting;
  // Starts empty, since Collect appends and would otherwise add to the text of the run before.
  outcome = CoreOutcome();
  layer = *setting.base;
  layer.MillisecondCount = Tick;
  layer.ExecutablePath = Executable;
  layer.Write = Collect;
  layer.Exit = EndContainedRun;
  const ContainedEnd end = RunContained(&layer, body);
  outcome.ended = end.ended;
  outcome.status = end.status;
  run_setting = nullptr;
  return outcome;
}
