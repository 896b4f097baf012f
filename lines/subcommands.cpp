/*
 * Holds the subcommands in one constant table, handed out whole for listing and searched by name
 * for dispatch.
 */
#include "lines/subcommands.h"

namespace {

// Row order is the order callers see; the two strings after the name are synopsis, then summary,
// and swapping them would still compile.
constexpr Subcommand kSubcommands[] = {
    {"check", "[--json] FILE...", "what the program makes of each file, and its problems",
     RunCheck},
    {"fix", "[--keep-empty] [--equal-odds] [--dry-run] [--break-links] [--from ENCODING] FILE",
     "repair the file, replacing it in one step", RunFix},
    {"odds", "FILE [--top N] [--json]", "each line's chance, greatest first", RunOdds},
    {"pick", "FILE --tick MS [--tick MS]...", "the line the program shows at a millisecond count",
     RunPick},
    {"doctor", "[PROGRAM] [--user NAME] [--json]",
     "check an installation as the server's user runs it", RunDoctor},
};

}  // namespace

std::span<const Subcommand> Subcommands() {
  return kSubcommands;
}

const Subcommand* FindSubcommand(std::string_view name) {
  for (const Subcommand& subcommand : kSubcommands)
    if (subcommand.name == name) return &subcommand;
  // Only an exact match counts, so "che" ends here too.
  return nullptr;
}
