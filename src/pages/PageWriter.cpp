#include "pages/PageWriter.h"

#include "gallery/AtomicFile.h"

namespace keldora {

namespace {

constexpr std::string_view kEol = "\r\n";

void Line(std::string& page, std::string_view text) {
  page += text;
  page += kEol;
}

void AppendEscapedText(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

void AppendEscapedLink(std::string& out, std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : target) {
    auto c = static_cast<unsigned char>(ch);
    if (c == '%' || c == '#' || c == '?' || c < 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      AppendEscapedText(out, std::string_view(&ch, 1));
    }
  }
}

void AppendCell(std::string& page, const TEntry& e, const std::string& stem) {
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
    for (const std::string& k : e.Keywords) {
      std::string link = "<A HREF=\"key_";
      AppendEscapedLink(link, k);
      link += ".html\">";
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
  std::string amp;
  for (char c : caption) {
    if (c == '&') amp += "&amp;";
    else amp += c;
  }
  std::string out;
  for (char c : amp) {
    if (c == '<') out += "&lt";
    else out += c;
  }
  return out;
}

std::string RenderPage(const std::string& Title, const PageSource& source, const std::vector<uint32_t>* shown) {
  std::string page;
  const std::string title = EscapeText(Title);
  Line(page, "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD>");
  Line(page, "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>");
  Line(page, "<H1>" + title + "</H1><HR>");
  Line(page, "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>");

  int col = -1;
  size_t count = 0;
  auto show = [&](size_t i) {
    if (++col == 4) {
      Line(page, "</TR><TR VALIGN=TOP>");
      col = 0;
    }
    AppendCell(page, source.entries[i], source.stems[i]);
    ++count;
  };
  if (shown) {
    for (uint32_t i : *shown) show(i);
  } else {
    for (size_t i = 0; i < source.entries.size(); ++i) show(i);
  }
  for (int c = col + 1; c <= 3; ++c) Line(page, "<TD>&nbsp;</TD>");
  Line(page, "</TR></TABLE></CENTER><HR><B>" + std::to_string(count) + " images</B></BODY></HTML>");
  return page;
}

void WritePage(const std::string& Title, const std::string& PageFile, const PageSource& source,
               const std::vector<uint32_t>* shown) {
  WriteFileAtomically(PageFile, RenderPage(Title, source, shown));
}

}  // namespace keldora
