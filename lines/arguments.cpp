/*
 * Sorts a subcommand's words into operands, flags and option values, then lets the caller look
 * them up. Parsing reads every word even after a mistake, because a later --help turns the mistake
 * into a request for usage. The caller hands the result, failed or not, to the usage writer when
 * it cannot go on.
 */
#include "lines/arguments.h"

#include <cstdint>
#include <cstdio>

#include "lines/exit_status.h"
#include "lines/subcommands.h"
#include "runtime/number_text.h"

namespace {

bool Named(std::initializer_list<std::string_view> names, std::string_view option) {
  for (const std::string_view name : names)
    if (name == option) return true;
  return false;
}

}  // namespace

// The pointer leads into this object's map, so it holds only while the object lives and its values
// stay unchanged.
const std::string* Arguments::Last(const std::string& option) const {
  const auto found = values.find(option);
  return found == values.end() || found->second.empty() ? nullptr : &found->second.back();
}

const std::vector<std::string>& Arguments::All(const std::string& option) const {
  // Shared and static, so that the reference returned outlives the call.
  static const std::vector<std::string> kNone;
  const auto found = values.find(option);
  return found == values.end() ? kNone : found->second;
}

Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                 std::initializer_list<std::string_view> flags,
                                 std::initializer_list<std::string_view> valued) {
  Arguments parsed;
  std::string error;  // the first thing wrong, if any
  bool options_end = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone - is too short to be an option and stays an operand; so does an empty word.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      parsed.help = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    if (Named(valued, name)) {
      if (equals != std::string::npos) {
        parsed.values[name].push_back(arg.substr(equals + 1));
      } else if (i + 1 < args.size()) {
        // Takes the next word whatever it looks like: in --top --json, --json becomes the value
        // and is not read again as a flag.
        parsed.values[name].push_back(args[++i]);
      } else if (error.empty()) {
        error = name + " needs a value";
      }
    } else if (Named(flags, arg)) {
      parsed.flags.insert(arg);
    } else if (error.empty()) {
      // A flag given a value, such as --json=1, ends here too, since flags are compared with the
      // whole word.
      error = "unknown option " + arg;
    }
  }
  if (!error.empty() && !parsed.help) return Failed(error);
  return parsed;
}

int UsageOrHelp(const std::string& command, const Result<Arguments>& parsed, const char* details) {
  if (parsed && parsed->help) {
    const Subcommand* subcommand = FindSubcommand(command);
    std::printf("usage: kestavon-lines %s %.*s\n%s", command.c_str(),
                static_cast<int>(subcommand->synopsis.size()), subcommand->synopsis.data(),
                details);
    return kStatusClean;
  }
  return Fail(command, (parsed ? std::string("wrong arguments") : parsed.cause()) +
                           " (kestavon-lines " + command + " --help tells the usage)");
}

bool ParseNumber(const std::string& text, unsigned long long max, unsigned long long& number) {
  uint64_t value = 0;
  if (!NumberOf(text.data(), text.size(), 10, max, LeadingZeros::kAllowed, &value)) return false;
  number = value;
  return true;
}
