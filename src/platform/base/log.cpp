/*
 * Keeps the installed sink in an atomic function pointer, so set_log_sink can swap it while other
 * threads log. Each log call loads the pointer with acquire order and drops the message when no
 * sink is set.
 */
#include "platform/base/log.hpp"

#include <atomic>

namespace tarnel {
namespace {
std::atomic<LogSink> g_sink{nullptr};

void emit(LogLevel level, std::string_view target, std::string_view message) {
  if (LogSink sink = g_sink.load(std::memory_order_acquire)) sink(level, target, message);
}
}  // namespace

LogSink set_log_sink(LogSink sink) { return g_sink.exchange(sink, std::memory_order_acq_rel); }

void log_info(std::string_view target, std::string_view message) { emit(LogLevel::Info, target, message); }
void log_warn(std::string_view target, std::string_view message) { emit(LogLevel::Warn, target, message); }
void log_error(std::string_view target, std::string_view message) { emit(LogLevel::Error, target, message); }

}  // namespace tarnel
