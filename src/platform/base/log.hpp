// The logging facade: levels info, warn and error, each message tagged with
// the module path it comes from (for example "pipeline::regex").
//
// The application installs no sink, so nothing is written anywhere; tests and
// the development host may install one to watch what the core reports.
#pragma once

#include <string_view>

namespace tarnel {

enum class LogLevel { Info, Warn, Error };

using LogSink = void (*)(LogLevel level, std::string_view target, std::string_view message);

// Installs `sink` (or none, with nullptr) and returns the previous one.
LogSink set_log_sink(LogSink sink);

void log_info(std::string_view target, std::string_view message);
void log_warn(std::string_view target, std::string_view message);
void log_error(std::string_view target, std::string_view message);

}  // namespace tarnel
