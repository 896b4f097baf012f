#include "lines/page_fragment.h"

#include <gumbo.h>

#include <cstring>

#include "app/page_driver.h"

namespace {

// The page the fragment is included in, as a site's page would be, and the
// texts whose fate tells what the fragment did.
const char kPageBefore[] =
    "<!DOCTYPE html>\n<HTML>\n<HEAD><TITLE>Page</TITLE></HEAD>\n<BODY>\n<P>Before.</P>\n"
    "<FONT ID=\"tip\">";
const char kTipId[] = "tip";
const char kRestText[] = "kestavon-rest-of-page";
const char kPageAfter[] = "</FONT>\n<P>kestavon-rest-of-page</P>\n</BODY>\n</HTML>\n";
const char kBannerText[] = "Kestavon v0.1";

// Elements whose content a browser shows as no part of the page: text it
// does not render, or (plaintext) the page's own bytes. noscript is among
// them as in a browser that runs scripts, whatever the parser assumes.
const char* const kHidingElements[] = {"script",   "style",     "title",    "textarea",
                                       "xmp",      "noscript",  "iframe",   "noembed",
                                       "noframes", "plaintext", "template", "select"};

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

// Whether `element` is the page's element around the fragment, or a copy
// of it that the parser made, as a browser's #tip finds it.
bool Tip(const GumboNode* element) {
  const GumboAttribute* id = gumbo_get_attribute(&element->v.element.attributes, "id");
  return id != nullptr && std::strcmp(id->value, kTipId) == 0;
}

// The children of an element or of the document.
const GumboVector& ChildrenOf(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

// Looks for `text` below `node`, the elements so far in `elements`, the
// innermost of them `parent`, and whether one of them is the tip in `in_tip`.
void Find(const GumboNode* node, const char* text, std::vector<std::string>& elements,
          Placed& placed, bool in_tip = false, const GumboNode* parent = nullptr) {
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
      placed.in_tip = in_tip;
      if (node->type == GUMBO_NODE_COMMENT) placed.hidden_by = "comment";
      for (const std::string& name : elements)
        if (placed.hidden_by.empty() && Hiding(name)) placed.hidden_by = name;
      return;
    case GUMBO_NODE_DOCUMENT:
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const bool element = node->type != GUMBO_NODE_DOCUMENT;
      if (element) elements.push_back(NameOf(node));
      const GumboVector& children = ChildrenOf(node);
      for (unsigned i = 0; i < children.length; ++i)
        Find(static_cast<const GumboNode*>(children.data[i]), text, elements, placed,
             in_tip || (element && Tip(node)), element ? node : nullptr);
      if (element) elements.pop_back();
      return;
    }
  }
}

// The bytes of the page that make `node`, when it is a tag or a comment
// with bytes of the page.
GumboStringPiece SourceOf(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return node->v.element.original_tag;
    case GUMBO_NODE_COMMENT:
      return node->v.text.original_text;
    default:
      return {nullptr, 0};
  }
}

// Whether a tag or a comment below `node` begins in the page `page` before
// the byte `end` and ends after it.
bool MarkupAcross(const GumboNode* node, const std::string& page, size_t end) {
  const GumboStringPiece source = SourceOf(node);
  // A tag the parser made up has no bytes of the page.
  if (source.data >= page.data() && source.data < page.data() + page.size()) {
    const size_t from = static_cast<size_t>(source.data - page.data());
    if (from < end && from + source.length > end) return true;
  }
  if (node->type != GUMBO_NODE_DOCUMENT && node->type != GUMBO_NODE_ELEMENT &&
      node->type != GUMBO_NODE_TEMPLATE)
    return false;
  const GumboVector& children = ChildrenOf(node);
  for (unsigned i = 0; i < children.length; ++i)
    if (MarkupAcross(static_cast<const GumboNode*>(children.data[i]), page, end)) return true;
  return false;
}

}  // namespace

const char kChosenLineText[] = "kestavon-chosen-line";

std::string ShownLineOf(std::string_view text) {
  ShortString chosen;
  Clear(chosen);
  for (size_t at = 0; at < text.size() && chosen.length < kShortStringCapacity; ++at)
    if (text[at] != '\r' && text[at] != '\n') Append(chosen, text[at]);
  const ShortString shown = ShownLine(chosen);
  return std::string(shown.text, shown.length);
}

Fates ParsePage(std::string_view head, std::string_view shown) {
  std::string page = kPageBefore + std::string(head) + "\r\n" + kVersionBanner + "\r\n";
  page += shown;
  const size_t line_end = page.size();
  page += std::string("\r\n") + kPageEnd + "\r\n" + kPageAfter;
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  Fates fates;
  std::vector<std::string> elements;
  Find(output->document, kBannerText, elements, fates.banner);
  Find(output->document, kChosenLineText, elements, fates.line);
  Find(output->document, kRestText, elements, fates.rest);
  fates.markup_across_line_end = MarkupAcross(output->document, page, line_end);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return fates;
}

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

bool Hidden(const Placed& placed) {
  return !placed.found || !placed.hidden_by.empty();
}
