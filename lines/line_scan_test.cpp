/*
 * Runs ScanLines over small files held in memory and compares what it reports: where each finding
 * lies, how its message reads, how lines are sized and what the report keeps. FindingsOf reduces a
 * report to kind, line and byte, while MessageOf picks out one message, so a change of wording
 * does not upset the tests of position. The larger tests are tables of named cases. Expected
 * findings are listed in the order of the report, which is by byte offset.
 */
#include "lines/line_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lines/page_line.h"

namespace {

struct Seen {
  FindingKind kind;
  uint64_t line, offset;
  // EXPECT_EQ on two vectors of Seen compares them element by element with this operator.
  bool operator==(const Seen& other) const {
    return kind == other.kind && line == other.line && offset == other.offset;
  }
  // GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the kind,
  // line and byte in words rather than as raw bytes.
  friend void PrintTo(const Seen& seen, std::ostream* out) {
    *out << FindingName(seen.kind) << " line " << seen.line << " byte " << seen.offset;
  }
};

// Scans with the default arguments, so no markup is judged and the two markup kinds cannot appear
// in the result.
std::vector<Seen> FindingsOf(const std::string& bytes) {
  std::vector<Seen> seen;
  // The loop binds to a member of the temporary report, which keeps the whole report alive until
  // the loop ends.
  for (const Finding& f : ScanLines(bytes).findings) seen.push_back({f.kind, f.line, f.offset});
  return seen;
}

std::string Text(size_t count, char fill = 'a') {
  return std::string(count, fill);
}

TEST(LineScan, FindsEachKindAtItsLineAndByte) {
  using K = FindingKind;
  const struct {
    const char* name;
    // A case that holds a NUL passes its length as well, since a string built from the literal
    // alone would stop at the first NUL.
    std::string bytes;
    // Findings at the same byte keep the order in which they were made, as the sort is stable: at
    // byte 251 the long line comes before the cut character.
    std::vector<Seen> expected;
  } cases[] = {
      {"clean", "one\r\ntwo\r\n", {}},
      {"lf alone", "first\nsecond\r\n", {{K::kLfAlone, 1, 5}}},
      {"cr alone", "a\r\nb\rc\r\n", {{K::kCrAlone, 2, 4}}},
      {"cr before the pair", "a\r\r\n", {{K::kCrAlone, 1, 1}}},
      {"lf after the pair", "a\r\n\nb\r\n", {{K::kLfAlone, 2, 3}}},
      {"byte order mark", "\xEF\xBB\xBFx\r\n", {{K::kByteOrderMark, 1, 0}}},
      {"empty line", "a\r\n\r\nb\r\n", {{K::kEmptyLine, 2, 3}}},
      {"spaces alone", "a\r\n \t \r\n", {{K::kEmptyLine, 2, 3}}},
      {"nul, ctrl-z, bell",
       std::string("a\0b\r\n\x1A\r\nc\x07\r\n", 12),
       {{K::kNul, 1, 1}, {K::kCtrlZByte, 2, 5}, {K::kControl, 3, 9}}},
      {"tab is fine", "a\tb\r\n", {}},
      {"a line's findings in byte order",
       "\x07"
       "a\nb\xFF\x01\r\n",
       {{K::kControl, 1, 0}, {K::kLfAlone, 1, 2}, {K::kNotUtf8, 1, 4}}},
      {"no final end", "a\r\nb", {{K::kNoFinalEnd, 2, 4}}},
      // With no CR LF at all, the pieces are one line, that one finding.
      {"LF alone throughout", "a\nb\n", {{K::kNoCrLf, 1, 1}}},
      {"CR alone throughout", "a\rb", {{K::kNoCrLf, 1, 1}}},
      {"both alone throughout", "\na\rb", {{K::kNoCrLf, 1, 0}}},
      {"LF alone throughout, long", Text(300) + "\n" + "b\n", {{K::kNoCrLf, 1, 300}}},
      {"no CR LF, yet one piece", "a\n\n", {{K::kLfAlone, 1, 1}, {K::kNoFinalEnd, 1, 3}}},
      {"no CR LF, one line of a NUL",
       std::string("a\0\nb", 4),
       {{K::kNul, 1, 1}, {K::kNoCrLf, 1, 2}}},
      {"empty file", "", {{K::kEmptyFile, 0, 0}}},
      {"251 bytes are shown whole", Text(251) + "\r\n", {}},
      {"252 bytes are cut", Text(252) + "\r\n", {{K::kLongLine, 1, 251}}},
      // The cut counts the text's bytes: a lone LF is no byte of it.
      {"cut past a lone LF",
       "a\n" + Text(251) + "\r\n",
       {{K::kLfAlone, 1, 1}, {K::kLongLine, 1, 252}}},
      {"cut inside a character",
       Text(250) + "\xC3\xA9" + "\r\n",
       {{K::kLongLine, 1, 251}, {K::kCutInCharacter, 1, 251}}},
      {"cut before a character", Text(251) + "\xC3\xA9" + "\r\n", {{K::kLongLine, 1, 251}}},
      {"UTF-8 is fine", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\r\n", {}},
      {"bytes that are not UTF-8, once a line",
       "caf\xE9 na\xEFve\r\nok\r\n\xA9\r\n",
       {{K::kNotUtf8, 1, 3}, {K::kNotUtf8, 3, 16}}},
      {"a character the line's end cuts", "a\xE2\x82\r\nb\r\n", {{K::kNotUtf8, 1, 1}}},
      // Its bytes are no characters: the text is the one finding.
      {"UTF-16 with its mark",
       std::string("\xFF\xFE"
                   "a\0\n\0\r\0\n\0b\0",
                   12),
       {{K::kWideEncoding, 0, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FindingsOf(c.bytes), c.expected) << c.name;
}

TEST(LineScan, WeighsLinesWithTheirCrLfOverTheSize) {
  const ScanReport report = ScanLines("ab\r\nabcdef\r\nabc", true);
  EXPECT_EQ(report.lines, 3u);
  EXPECT_EQ(report.line_bytes, (std::vector<uint64_t>{4, 8, 3}));
  EXPECT_EQ(report.least_line, 3u);
  EXPECT_EQ(report.least_bytes, 3u);
  EXPECT_EQ(report.greatest_line, 2u);
  EXPECT_EQ(report.greatest_bytes, 8u);
}

TEST(LineScan, NamesTheLinesThatLfAloneGlues) {
  const ScanReport report = ScanLines("first\nsecond\nthird\r\n");
  // Stops the test here if the count is wrong, because the next check reads findings[0].
  ASSERT_EQ(report.findings.size(), 1u);
  EXPECT_NE(report.findings[0].message.find("\"first\", \"second\" and \"third\" show as one "
                                            "line \"firstsecondthird\""),
            std::string::npos)
      << report.findings[0].message;
}

// The message of the first finding of `kind` in `bytes`, or "" if none.
std::string MessageOf(const std::string& bytes, FindingKind kind) {
  // Findings are in byte order, so the first match is the one of that kind nearest the start of
  // the file.
  for (const Finding& f : ScanLines(bytes).findings)
    if (f.kind == kind) return f.message;
  return "";
}

// Pieces split at CR and LF alike, but each message counts only its own kind of end: three LF and
// one CR give "(3 in this line)" in one message and no count in the other. In the last case both
// limits apply: the piece of 21 bytes is cut at 20 and the glued text of 41 at 40.
TEST(LineScan, NamesFourPiecesAndFortyBytesOfWhatIsGlued) {
  using K = FindingKind;
  const std::string lf = "LF alone ends no line for the program";
  const std::string cr = "CR alone ends no line for the program";
  const struct {
    const char* name;
    std::string bytes;
    FindingKind kind;
    std::string expected;
  } cases[] = {
      {"four pieces", "a\nb\nc\nd\r\n", K::kLfAlone,
       lf + " (3 in this line): \"a\", \"b\", \"c\" and \"d\" show as one line \"abcd\""},
      {"five pieces, LF", "a\nb\rc\nd\ne\r\n", K::kLfAlone,
       lf + " (3 in this line): \"a\", \"b\", \"c\", \"d\" and 1 more show as one line \"abcde\""},
      {"five pieces, CR", "a\nb\rc\nd\ne\r\n", K::kCrAlone,
       cr + ": \"a\", \"b\", \"c\", \"d\" and 1 more show as one line \"abcde\""},
      {"ends alone are no pieces", "\n\na\n\nb\r\n", K::kLfAlone,
       lf + " (4 in this line): \"a\" and \"b\" show as one line \"ab\""},
      {"40 glued bytes show whole", Text(20) + "\n" + Text(20, 'b') + "\r\n", K::kLfAlone,
       lf + ": \"" + Text(20) + "\" and \"" + Text(20, 'b') + "\" show as one line \"" + Text(20) +
           Text(20, 'b') + "\""},
      {"41 glued bytes are cut", Text(20) + "\n" + Text(21, 'b') + "\r\n", K::kLfAlone,
       lf + ": \"" + Text(20) + "\" and \"" + Text(20, 'b') + "\"... show as one line \"" +
           Text(20) + Text(20, 'b') + "\"..."},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageOf(c.bytes, c.kind), c.expected) << c.name;
}

TEST(LineScan, NamesTheGluedPiecesOfAFileOfLfAloneAsOfAShortOne) {
  // One line of 100000 pieces, "0" to "99999", the last with no end.
  std::string bytes;
  for (int i = 0; i < 100000; ++i) bytes += (i > 0 ? "\n" : "") + std::to_string(i);
  // Four pieces are named, which leaves 99996. The glued text stops at 40 bytes: ten digits from 0
  // to 9, then the fifteen numbers from 10 to 24 at two bytes each.
  EXPECT_EQ(MessageOf(bytes, FindingKind::kNoCrLf),
            "no CR LF in the whole file: LF alone ends no line for the program, so it sees one "
            "line of " +
                std::to_string(bytes.size()) +
                " bytes, and every page shows its first 251 bytes of text: \"0\", \"1\", \"2\", "
                "\"3\" and 99996 more show as one line "
                "\"0123456789101112131415161718192021222324\"...");
}

// Walks the kinds in enum order, so a table row that is missing or out of place shows up as a
// shifted or wrong name. Scripts read these names, so renaming one changes what they see.
TEST(LineScan, NamesEachKindAndWhetherFixRepairsItAndItBreaksThePage) {
  std::string names, repaired, breaking;
  for (size_t k = 0; k < kFindingKinds; ++k) {
    const auto kind = static_cast<FindingKind>(k);
    names += std::string(FindingName(kind)) + ' ';
    if (FixRepairs(kind)) repaired += std::string(FindingName(kind)) + ' ';
    if (BreaksPage(kind)) breaking += std::string(FindingName(kind)) + ' ';
  }
  EXPECT_EQ(names,
            "not-regular empty-file wide-encoding byte-order-mark no-cr-lf lf-alone cr-alone "
            "long-line cut-in-character not-utf-8 empty-line nul ctrl-z control breaking-markup "
            "open-element no-final-end ");
  // Only no-cr-lf is in both this list and the next: it breaks the page and fix repairs it.
  EXPECT_EQ(repaired, "byte-order-mark no-cr-lf lf-alone cr-alone empty-line no-final-end ");
  EXPECT_EQ(breaking, "empty-file no-cr-lf breaking-markup ");
}

TEST(LineScan, KeepsTenOfAKindAndCountsThemAll) {
  std::string bytes;
  for (int i = 0; i < 25; ++i) bytes += "\r\n";
  const ScanReport report = ScanLines(bytes);
  EXPECT_EQ(report.counts[static_cast<size_t>(FindingKind::kEmptyLine)], 25u);
  EXPECT_EQ(report.findings.size(), kKeptFindings);
  EXPECT_EQ(report.findings.back().line, kKeptFindings);
  EXPECT_EQ(report.Total(), 25u);
  EXPECT_EQ(report.Repairable(), 25u);
}

}  // namespace

TEST(LineScan, FindsMarkupAtTheLinesFirstAngleBracketOnlyWhenJudged) {
  const std::string bytes = "plain\r\na <B>bold\r\n<!-- open\r\n3 < 4\r\n";
  // Without a judge the same bytes give nothing, so the findings below come from the markup alone.
  EXPECT_EQ(FindingsOf(bytes), std::vector<Seen>());
  const LineJudge judge(kExampleHead);
  const ScanReport report = ScanLines(bytes, false, nullptr, &judge);
  std::vector<Seen> seen;
  for (const Finding& f : report.findings) seen.push_back({f.kind, f.line, f.offset});
  EXPECT_EQ(seen, (std::vector<Seen>{{FindingKind::kOpenElement, 2, 9},
                                     {FindingKind::kBreakingMarkup, 3, 18}}));
}
