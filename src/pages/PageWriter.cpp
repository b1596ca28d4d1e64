#include "pages/PageWriter.h"

#include "base/AtomicFile.h"

namespace keldora {

namespace {

constexpr std::string_view kEol = "\r\n";

void Line(std::string& page, std::string_view text) {
  page += text;
  page += kEol;
}

// Appends `text`, each byte that `special` marks replaced by `replace(byte)`; runs
// without such bytes, the usual case, go in one piece.
template <typename Special, typename Replace>
void AppendReplacing(std::string& out, std::string_view text, Special special, Replace replace) {
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!special(static_cast<unsigned char>(text[i]))) continue;
    out.append(text, run, i - run);
    replace(out, static_cast<unsigned char>(text[i]));
    run = i + 1;
  }
  out.append(text, run, text.size() - run);
}

bool IsHtmlSpecial(unsigned char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }

void AppendHtmlEntity(std::string& out, unsigned char c) {
  switch (c) {
    case '&': out += "&amp;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out += "&quot;"; break;
  }
}

void AppendEscapedText(std::string& out, std::string_view text) {
  AppendReplacing(out, text, IsHtmlSpecial, AppendHtmlEntity);
}

void AppendEscapedLink(std::string& out, std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto percent = [](unsigned char c) { return c == '%' || c == '#' || c == '?' || c < 0x20 || c >= 0x7F; };
  AppendReplacing(
      out, target, [&](unsigned char c) { return percent(c) || IsHtmlSpecial(c); },
      [&](std::string& o, unsigned char c) {
        if (!percent(c)) return AppendHtmlEntity(o, c);
        o += '%';
        o += kHex[c >> 4];
        o += kHex[c & 15];
      });
}

// The page file of a keyword whose page is not simply "key_" + keyword + ".html".
const std::string* RenamedPage(const PageSource& source, std::string_view keyword) {
  const auto* renamed = source.renamedKeywordPages;
  if (!renamed || renamed->empty()) return nullptr;
  auto it = renamed->find(std::string(keyword));
  return it == renamed->end() ? nullptr : &it->second;
}

void AppendCell(std::string& page, const TEntry& e, const std::string& stem, const PageSource& source) {
  std::string head = "<TD><CENTER><A HREF=\"";
  AppendEscapedLink(head, stem);
  head += ".jpg\"><IMG BORDER=0 SRC=\"tmb_";
  AppendEscapedLink(head, stem);
  head += ".jpg\" WIDTH=240 HEIGHT=240><BR>";
  Line(page, head);

  std::string name;
  AppendEscapedText(name, e.Name);
  Line(page, name + "</A></CENTER>");

  if (!e.Caption.empty()) Line(page, "<BR><I>" + EscapeCaption(e.Caption) + "</I>");

  if (!e.Keywords.empty()) {
    Line(page, "<BR>Keywords:");
    for (std::string_view k : e.Keywords) {
      std::string link = "<A HREF=\"";
      if (const std::string* file = RenamedPage(source, k)) {
        AppendEscapedLink(link, *file);
      } else {
        link += "key_";
        AppendEscapedLink(link, k);
        link += ".html";
      }
      link += "\">";
      AppendEscapedText(link, k);
      link += "</A>";
      Line(page, link);
    }
    Line(page, " &nbsp;&nbsp");
  }
  Line(page, "</TD>");
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string out;
  AppendEscapedText(out, text);
  return out;
}

std::string EscapeLink(std::string_view target) {
  std::string out;
  AppendEscapedLink(out, target);
  return out;
}

std::string EscapeCaption(std::string_view caption) {
  // Two passes, as the pages have always had it: "&" first, then "<" without a semicolon.
  std::string amp;
  AppendReplacing(amp, caption, [](unsigned char c) { return c == '&'; },
                  [](std::string& o, unsigned char) { o += "&amp;"; });
  std::string out;
  AppendReplacing(out, amp, [](unsigned char c) { return c == '<'; }, [](std::string& o, unsigned char) { o += "&lt"; });
  return out;
}

void RenderPageInto(std::string& page, const std::string& title, const PageSource& source,
                    const std::vector<uint32_t>* shown) {
  page.clear();
  const std::string shownTitle = EscapeText(title);
  if (source.declareUtf8)
    Line(page, "<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"><TITLE>" + shownTitle +
                   "</TITLE></HEAD>");
  else
    Line(page, "<HTML><HEAD><TITLE>" + shownTitle + "</TITLE></HEAD>");
  Line(page, "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>");
  Line(page, "<H1>" + shownTitle + "</H1><HR>");
  Line(page, "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>");

  int col = -1;
  size_t count = 0;
  auto show = [&](size_t i) {
    if (++col == 4) {
      Line(page, "</TR><TR VALIGN=TOP>");
      col = 0;
    }
    AppendCell(page, source.entries[i], source.stems[i], source);
    ++count;
  };
  if (shown) {
    for (uint32_t i : *shown) show(i);
  } else {
    for (size_t i = 0; i < source.entries.size(); ++i) show(i);
  }
  for (int c = col + 1; c <= 3; ++c) Line(page, "<TD>&nbsp;</TD>");
  Line(page, "</TR></TABLE></CENTER><HR><B>" + std::to_string(count) + " images</B></BODY></HTML>");
}

std::string RenderPage(const std::string& title, const PageSource& source, const std::vector<uint32_t>* shown) {
  std::string page;
  RenderPageInto(page, title, source, shown);
  return page;
}

void WritePage(const std::string& Title, const std::string& PageFile, const PageSource& source,
               const std::vector<uint32_t>* shown, std::string& scratch) {
  RenderPageInto(scratch, Title, source, shown);
  WriteFileAtomically(PageFile, scratch);
}

}  // namespace keldora
