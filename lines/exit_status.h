// The exit statuses of kestavon-lines, and the way a subcommand says that
// it could not do its work.
#pragma once

#include <string>

/// The exit statuses of every subcommand.
constexpr int kStatusClean = 0;     ///< clean, sound, or done
constexpr int kStatusFindings = 1;  ///< problems found, or problems remain
constexpr int kStatusFailed = 2;    ///< it could not be done

/// Writes "kestavon-lines: COMMAND: MESSAGE" (without "COMMAND: " when
/// `command` is empty) on standard error, after what standard output holds,
/// and returns kStatusFailed.
int Fail(const std::string& command, const std::string& message);
