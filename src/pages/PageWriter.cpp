#include "pages/PageWriter.h"

#include <array>

#include "base/AtomicFile.h"
#include "base/PictureFileNames.h"

namespace keldora {

namespace {

constexpr std::string_view kEol = "\r\n";

// Where a page's bytes go: all into `text` (RenderPage), or, for a page written to its
// file, to the file a piece at a time, so that no page is held whole (a name of a hundred
// megabytes is on the index three times). Text of a piece or more, such as a long name
// that needs no escaping, goes to the file straight from where it lies.
class PageOut {
public:
  explicit PageOut(std::string& text, const PieceSink* file = nullptr) : text_(text), file_(file) {}

  void Append(std::string_view s) {
    if (!file_ || text_.size() + s.size() <= kPiece) {
      text_ += s;
      return;
    }
    Flush();
    if (s.size() >= kPiece) (*file_)(s);
    else text_ += s;
  }

  // Hands what is held to the file.
  void Flush() {
    if (!file_ || text_.empty()) return;
    (*file_)(text_);
    text_.clear();
  }

private:
  static constexpr size_t kPiece = size_t{1} << 20;
  std::string& text_;
  const PieceSink* file_;
};

void Line(PageOut& out, std::string_view text) {
  out.Append(text);
  out.Append(kEol);
}

// The bytes an escaping replaces, as a table: a long text is scanned at the speed of
// one look-up a byte.
using ByteSet = std::array<bool, 256>;

template <typename Marks>
constexpr ByteSet MakeByteSet(Marks marks) {
  ByteSet set{};
  for (int c = 0; c < 256; ++c) set[c] = marks(static_cast<unsigned char>(c));
  return set;
}

constexpr bool IsHtmlSpecial(unsigned char c) { return c == '&' || c == '<' || c == '>' || c == '"'; }
constexpr bool IsPercentEncoded(unsigned char c) { return c == '%' || c == '#' || c == '?' || c < 0x20 || c >= 0x7F; }

constexpr ByteSet kTextSpecial = MakeByteSet(IsHtmlSpecial);
constexpr ByteSet kLinkSpecial = MakeByteSet([](unsigned char c) { return IsPercentEncoded(c) || IsHtmlSpecial(c); });
constexpr ByteSet kCaptionSpecial = MakeByteSet([](unsigned char c) { return c == '&' || c == '<'; });

size_t NextSpecial(std::string_view text, size_t from, const ByteSet& special) {
  while (from < text.size() && !special[static_cast<unsigned char>(text[from])]) ++from;
  return from;
}

bool HoldsSpecial(std::string_view text, const ByteSet& special) { return NextSpecial(text, 0, special) < text.size(); }

// Appends `text`, each byte of `special` replaced by `replace(out, byte)`; runs without
// such bytes, the usual case, go in one piece.
template <typename Replace>
void AppendReplacing(PageOut& out, std::string_view text, const ByteSet& special, Replace replace) {
  size_t run = 0;
  for (size_t i = NextSpecial(text, 0, special); i < text.size(); i = NextSpecial(text, run, special)) {
    out.Append(text.substr(run, i - run));
    replace(out, static_cast<unsigned char>(text[i]));
    run = i + 1;
  }
  out.Append(text.substr(run));
}

void AppendHtmlEntity(PageOut& out, unsigned char c) {
  switch (c) {
    case '&': out.Append("&amp;"); break;
    case '<': out.Append("&lt;"); break;
    case '>': out.Append("&gt;"); break;
    default: out.Append("&quot;"); break;
  }
}

void AppendEscapedText(PageOut& out, std::string_view text) {
  AppendReplacing(out, text, kTextSpecial, AppendHtmlEntity);
}

void AppendEscapedLink(PageOut& out, std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  AppendReplacing(out, target, kLinkSpecial, [](PageOut& o, unsigned char c) {
    if (!IsPercentEncoded(c)) return AppendHtmlEntity(o, c);
    const char code[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    o.Append(std::string_view(code, 3));
  });
}

// As the pages have always had it, "&" as "&amp;" and "<" as "&lt" without a semicolon:
// what two passes, "&" first, made of it, in one.
void AppendEscapedCaption(PageOut& out, std::string_view caption) {
  AppendReplacing(out, caption, kCaptionSpecial,
                  [](PageOut& o, unsigned char c) { o.Append(c == '&' ? "&amp;" : "&lt"); });
}

// The page file of a keyword whose page is not simply "key_" + keyword + ".html".
const std::string* RenamedPage(const PageSource& source, std::string_view keyword) {
  const auto* renamed = source.renamedKeywordPages;
  if (!renamed || renamed->empty()) return nullptr;
  auto it = renamed->find(std::string(keyword));
  return it == renamed->end() ? nullptr : &it->second;
}

void AppendCell(PageOut& out, const TEntry& e, std::string_view stem, std::string_view clip, const PageSource& source) {
  // The stem is in both links and usually needs no escaping: then it is looked at once.
  const bool plainStem = !HoldsSpecial(stem, kLinkSpecial);
  const auto appendStem = [&] {
    if (plainStem) out.Append(stem);
    else AppendEscapedLink(out, stem);
  };
  out.Append("<TD><CENTER><A HREF=\"");
  appendStem();
  out.Append(clip.empty() ? kPictureExtension : clip);
  out.Append("\"><IMG BORDER=0 SRC=\"");
  out.Append(kThumbnailPrefix);
  appendStem();
  out.Append(kPictureExtension);
  out.Append("\" WIDTH=240 HEIGHT=240><BR>");
  out.Append(kEol);

  // A stem that is the Name itself (a view of it) and needs no link escaping needs no
  // text escaping either: those bytes are among the link's.
  const std::string_view name = e.Name;
  if (plainStem && name.data() == stem.data() && name.size() == stem.size()) out.Append(name);
  else AppendEscapedText(out, name);
  Line(out, "</A></CENTER>");

  if (!e.Caption.empty()) {
    out.Append("<BR><I>");
    AppendEscapedCaption(out, e.Caption);
    Line(out, "</I>");
  }

  if (!e.Keywords.empty()) {
    Line(out, "<BR>Keywords:");
    for (std::string_view k : e.Keywords) {
      out.Append("<A HREF=\"");
      if (const std::string* file = RenamedPage(source, k)) {
        AppendEscapedLink(out, *file);
      } else {
        out.Append("key_");
        AppendEscapedLink(out, k);
        out.Append(".html");
      }
      out.Append("\">");
      AppendEscapedText(out, k);
      Line(out, "</A>");
    }
    Line(out, " &nbsp;&nbsp");
  }
  Line(out, "</TD>");
}

void Render(PageOut& out, const std::string& title, const PageSource& source, const std::vector<uint32_t>* shown) {
  const std::string shownTitle = EscapeText(title);
  if (source.declareUtf8)
    out.Append("<HTML><HEAD><META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\"><TITLE>");
  else
    out.Append("<HTML><HEAD><TITLE>");
  out.Append(shownTitle);
  Line(out, "</TITLE></HEAD>");
  Line(out, "<BODY BGCOLOR=#000000 TEXT=#FFFFFF LINK=#FF0000 ALINK=#FF0000 VLINK=#FF0000>");
  out.Append("<H1>");
  out.Append(shownTitle);
  Line(out, "</H1><HR>");
  Line(out, "<CENTER><TABLE BORDER=0><TR VALIGN=TOP>");

  int col = -1;
  size_t count = 0;
  auto show = [&](size_t i) {
    if (++col == 4) {
      Line(out, "</TR><TR VALIGN=TOP>");
      col = 0;
    }
    AppendCell(out, source.entries[i], source.stems[i], source.clips ? (*source.clips)[i] : std::string_view(), source);
    ++count;
  };
  if (shown) {
    for (uint32_t i : *shown) show(i);
  } else {
    for (size_t i = 0; i < source.entries.size(); ++i) show(i);
  }
  for (int c = col + 1; c <= 3; ++c) Line(out, "<TD>&nbsp;</TD>");
  out.Append("</TR></TABLE></CENTER><HR><B>");
  out.Append(std::to_string(count));
  Line(out, " images</B></BODY></HTML>");
}

}  // namespace

std::string EscapeText(std::string_view text) {
  std::string escaped;
  PageOut out(escaped);
  AppendEscapedText(out, text);
  return escaped;
}

std::string EscapeLink(std::string_view target) {
  std::string escaped;
  PageOut out(escaped);
  AppendEscapedLink(out, target);
  return escaped;
}

std::string EscapeCaption(std::string_view caption) {
  std::string escaped;
  PageOut out(escaped);
  AppendEscapedCaption(out, caption);
  return escaped;
}

void RenderPageInto(std::string& page, const std::string& title, const PageSource& source,
                    const std::vector<uint32_t>* shown) {
  page.clear();
  PageOut out(page);
  Render(out, title, source, shown);
}

std::string RenderPage(const std::string& title, const PageSource& source, const std::vector<uint32_t>* shown) {
  std::string page;
  RenderPageInto(page, title, source, shown);
  return page;
}

void WritePage(const std::string& Title, const std::string& PageFile, const PageSource& source,
               const std::vector<uint32_t>* shown, std::string& scratch) {
  WriteFileAtomicallyInPieces(PageFile, [&](const PieceSink& file) {
    scratch.clear();
    PageOut out(scratch, &file);
    Render(out, Title, source, shown);
    out.Flush();
  });
}

}  // namespace keldora
