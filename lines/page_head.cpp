#include "lines/page_head.h"

#include <gumbo.h>

#include <cstring>
#include <vector>

#include "app/page_driver.h"

namespace {

// The page the fragment is included in, as a site's page would be, and the
// texts whose fate tells what the head did.
const char kPageBefore[] =
    "<!DOCTYPE html>\n<HTML>\n<HEAD><TITLE>Page</TITLE></HEAD>\n<BODY>\n<P>Before.</P>\n"
    "<FONT ID=\"tip\">";
const char kLineText[] = "kestavon-chosen-line";
const char kRestText[] = "kestavon-rest-of-page";
const char kPageAfter[] = "</FONT>\n<P>kestavon-rest-of-page</P>\n</BODY>\n</HTML>\n";
const char kBannerText[] = "Kestavon v0.1";

// Elements whose content a browser shows as no part of the page: text it
// does not render, or (plaintext) the page's own bytes. noscript is among
// them as in a browser that runs scripts, whatever the parser assumes.
const char* const kHidingElements[] = {"script",   "style",     "title",    "textarea",
                                       "xmp",      "noscript",  "iframe",   "noembed",
                                       "noframes", "plaintext", "template", "select"};

// Where a text ended up.
struct Placed {
  bool found = false;
  std::string hidden_by;              // "comment", an element's name, or ""
  std::vector<std::string> elements;  // the elements around it, outermost first
  bool grey = false;  // whether the innermost is the banner's own: COLOR="grey" alone
};

bool Hiding(const std::string& name) {
  for (const char* hiding : kHidingElements)
    if (name == hiding) return true;
  return false;
}

std::string NameOf(const GumboNode* node) {
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN)
    return gumbo_normalized_tagname(node->v.element.tag);
  GumboStringPiece original = node->v.element.original_tag;
  gumbo_tag_from_original_text(&original);
  return std::string(original.data, original.length);
}

// Whether `element` carries the banner's one attribute and no other: a tag
// left open takes the banner's tag into its own attributes.
bool Grey(const GumboNode* element) {
  const GumboVector& attributes = element->v.element.attributes;
  const GumboAttribute* color = gumbo_get_attribute(&attributes, "color");
  return attributes.length == 1 && color != nullptr && std::strcmp(color->value, "grey") == 0;
}

// Looks for `text` below `node`, the elements so far in `elements`, the
// innermost of them `parent`.
void Find(const GumboNode* node, const char* text, std::vector<std::string>& elements,
          Placed& placed, const GumboNode* parent = nullptr) {
  if (placed.found) return;
  switch (node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT:
      if (std::strstr(node->v.text.text, text) == nullptr) return;
      placed.found = true;
      placed.elements = elements;
      placed.grey = parent != nullptr && Grey(parent);
      if (node->type == GUMBO_NODE_COMMENT) placed.hidden_by = "comment";
      for (const std::string& name : elements)
        if (placed.hidden_by.empty() && Hiding(name)) placed.hidden_by = name;
      return;
    case GUMBO_NODE_DOCUMENT:
      for (unsigned i = 0; i < node->v.document.children.length; ++i)
        Find(static_cast<const GumboNode*>(node->v.document.children.data[i]), text, elements,
             placed);
      return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      elements.push_back(NameOf(node));
      for (unsigned i = 0; i < node->v.element.children.length; ++i)
        Find(static_cast<const GumboNode*>(node->v.element.children.data[i]), text, elements,
             placed, node);
      elements.pop_back();
      return;
  }
}

// Where the banner, the line and the rest of the page end up with `head`.
struct Fates {
  Placed banner, line, rest;
};

Fates Parse(std::string_view head) {
  const std::string page = kPageBefore + std::string(head) + "\r\n" + kVersionBanner + "\r\n" +
                           kShownLinePrefix + kLineText + "\r\n" + kPageEnd + "\r\n" + kPageAfter;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  Fates fates;
  std::vector<std::string> elements;
  Find(output->document, kBannerText, elements, fates.banner);
  Find(output->document, kLineText, elements, fates.line);
  Find(output->document, kRestText, elements, fates.rest);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return fates;
}

bool Hidden(const Placed& placed) {
  return !placed.found || !placed.hidden_by.empty();
}

// The elements around the rest of the page with `fates` that are not there
// with an empty head: those the head leaves open.
std::vector<std::string> LeftOpen(const Fates& fates, const Fates& plain) {
  std::vector<std::string> open;
  const std::vector<std::string>& around = fates.rest.elements;
  const std::vector<std::string>& usual = plain.rest.elements;
  size_t matched = 0;
  for (const std::string& name : around) {
    if (matched < usual.size() && usual[matched] == name)
      ++matched;
    else
      open.push_back(name);
  }
  return open;
}

// The verdict on `fates`, without a closer.
HeadVerdict Judge(const Fates& fates, const Fates& plain) {
  HeadVerdict verdict;
  const Placed* hidden = Hidden(fates.banner) ? &fates.banner
                         : Hidden(fates.line) ? &fates.line
                         : Hidden(fates.rest) ? &fates.rest
                                              : nullptr;
  if (hidden != nullptr) {
    const std::string parts = Hidden(fates.rest)   ? "the rest of the page"
                              : Hidden(fates.line) ? "the banner and the chosen line"
                                                   : "the banner";
    verdict.level = HeadVerdict::kError;
    if (hidden->hidden_by == "comment")
      verdict.what = "it opens a comment (<!--) that nothing closes: " + parts +
                     " is inside it and does not show";
    else if (hidden->hidden_by == "plaintext")
      verdict.what = "it opens <plaintext>, which no tag closes: " + parts +
                     " shows as bare text, tags and all";
    else if (!hidden->hidden_by.empty())
      verdict.what = "it opens <" + hidden->hidden_by + "> and leaves it open: " + parts +
                     " becomes its content, which does not show as the page";
    else
      verdict.what = "it leaves a tag open: " + parts +
                     ", up to the next >, is taken into the tag and does not show";
    return verdict;
  }
  if (!fates.banner.grey) {
    verdict.level = HeadVerdict::kError;
    verdict.what =
        "it leaves a tag open: the banner's own tag after it is taken into it, and what follows "
        "shows without the markup meant for it";
    return verdict;
  }
  const std::vector<std::string> open = LeftOpen(fates, plain);
  if (!open.empty()) {
    verdict.level = HeadVerdict::kWarning;
    std::string names;
    for (const std::string& name : open) names += (names.empty() ? "<" : ", <") + name + ">";
    verdict.what = "it leaves " + names + " open: the rest of the page is inside it";
  }
  return verdict;
}

// A step towards a sound head from the verdict on `fates`: what to write
// after the head; empty when none is known.
std::vector<std::string> NextClosers(const Fates& fates, const Fates& plain) {
  const Placed* hidden = Hidden(fates.banner) ? &fates.banner
                         : Hidden(fates.line) ? &fates.line
                         : Hidden(fates.rest) ? &fates.rest
                                              : nullptr;
  if (hidden == nullptr && !fates.banner.grey) return {">", "\">", "'>"};
  if (hidden == nullptr) {
    std::string closer;
    const std::vector<std::string> open = LeftOpen(fates, plain);
    for (auto name = open.rbegin(); name != open.rend(); ++name) closer += "</" + *name + ">";
    return {closer};
  }
  if (hidden->hidden_by == "comment") return {"-->"};
  if (hidden->hidden_by == "plaintext") return {};
  if (!hidden->hidden_by.empty()) return {"</" + hidden->hidden_by + ">"};
  return {">", "\">", "'>"};
}

}  // namespace

HeadVerdict JudgeHead(std::string_view head) {
  const Fates plain = Parse("");
  const Fates fates = Parse(head);
  HeadVerdict verdict = Judge(fates, plain);
  if (verdict.level == HeadVerdict::kSound) return verdict;
  // Closers added one step at a time, each the first that changes what
  // the browser does, until the head is sound.
  std::string closer;
  Fates now = fates;
  for (int step = 0; step < 4; ++step) {
    const HeadVerdict before = Judge(now, plain);
    if (before.level == HeadVerdict::kSound) {
      verdict.closer = closer;
      return verdict;
    }
    bool moved = false;
    for (const std::string& next : NextClosers(now, plain)) {
      if (next.empty()) continue;
      const Fates tried = Parse(std::string(head) + closer + next);
      const HeadVerdict after = Judge(tried, plain);
      if (after.level != before.level || after.what != before.what) {
        closer += next;
        now = tried;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  if (Judge(now, plain).level == HeadVerdict::kSound) verdict.closer = closer;
  return verdict;
}
