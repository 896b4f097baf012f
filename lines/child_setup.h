// Setting a freshly forked child apart from the process that forked it.
#pragma once

/// In a child just forked, before it runs anything else: makes it the
/// leader of a new session and process group (no controlling terminal),
/// sets every signal to its default and unblocks it, makes standard input
/// /dev/null, standard output the handle `out` and standard error `err`,
/// and closes every other handle. Gives false when a step failed; the
/// child should then end at once.
bool HoldApart(int out, int err);
